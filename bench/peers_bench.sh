#!/bin/bash
# korvel check end to end beside the fastest other link checker, in one run: 10,000 distinct
# URLs written 3 times each in 1,000 Markdown files, on 20 loopback nginx hosts, concurrency
# 64, timeout 10 s. The anchor is the fastest valid peer of the run (markdown-link-check
# sharded over 32 processes, and linkinator). Every run is validated by the harness: exit 0,
# the checker's own count, and nginx's access log holding every URL, all answered 200.
#
#   bench/peers_bench.sh
#
# Environment: KORVEL (build/release/korvel), RUNS (3), PEERS ("mlc-par linkinator"),
# KORVEL_PEER_HARNESS (../shared/bench beside the main checkout), KEEP (keep the working
# directory). Goals: at least 20x faster than the fastest peer; korvel's peak RSS under 32 MiB.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

runs=${RUNS:-3}
peers=${PEERS:-"mlc-par linkinator"}

bench_start peers
bench_korvel
bench_harness peers
python3 "$harness/gen_corpus.py" >"$work/gen.log"
"$harness/servers.sh" start
KORVEL_VERSION=$("$korvel" --version | head -1) "$harness/run_peers.sh" --runs "$runs" \
  --concurrency 64 --timeout 10 --peers "$peers korvel" --korvel "$korvel"

python3 - "$RESULTS_DIR/links.json" <<'EOF' | bench_table
import json, sys
peers = {e["peer"]: e for e in json.load(open(sys.argv[1]))["peers"]}
for e in peers.values():
    rss = e["max_rss_kib_median"]
    print("%-12s valid %d of %d, wall median %s, peak RSS %s%s" % (
        e["peer"], e["valid_runs"], e["runs"],
        "%.2f s" % e["wall_median_s"] if e["wall_median_s"] else "-",
        "%.0f MiB" % (rss / 1024) if rss else "-",
        "" if not e["problems"] else "; problems: " + "; ".join(e["problems"])), file=sys.stderr)
k = peers.pop("korvel")
others = [e for e in peers.values() if e["valid_runs"] and e["wall_median_s"]]
if not k["valid_runs"] or not others:
    sys.exit("no valid korvel run or no valid peer run: no figure")
fastest = min(others, key=lambda e: e["wall_median_s"])
speed = fastest["wall_median_s"] / k["wall_median_s"]
rss = k["max_rss_kib_median"] / 1024
print(json.dumps({"figure": "wall, 10,000 URLs", "anchor": "%s %.2f s" % (fastest["peer"], fastest["wall_median_s"]),
                  "korvel": "%.2f s" % k["wall_median_s"], "ratio": "%.1fx faster" % speed,
                  "goal": ">= 20x", "met": speed >= 20}))
print(json.dumps({"figure": "peak RSS", "anchor": "%s %.0f MiB" % (fastest["peer"], fastest["max_rss_kib_median"] / 1024),
                  "korvel": "%.1f MiB" % rss, "ratio": "-", "goal": "< 32 MiB", "met": rss < 32}))
EOF
