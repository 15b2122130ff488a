#!/bin/bash
# korvel check end to end beside the fastest other link checker, in one run: 10,000 distinct
# URLs written 3 times each in 1,000 Markdown files, on 20 loopback nginx hosts, concurrency
# 64, timeout 10 s. The anchor is the fastest peer (markdown-link-check sharded over 32
# processes, and linkinator). Every run is validated by the harness: exit 0, the checker's own
# count, and nginx's access log holding every URL, all answered 200. The checkers run in turn,
# RUNS rounds of one run each; the goal is judged on the median of the rounds' ratios.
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
# Rounds of one run of each checker in turn: the ratio is taken round by round, so that a
# change in the shared machine's load reaches both sides of each.
for ((r = 1; r <= runs; r++)); do
  KORVEL_VERSION=$("$korvel" --version | head -1 | cut -d" " -f2-) RESULTS_DIR=$work/results/round-$r \
    "$harness/run_peers.sh" --runs 1 --concurrency 64 --timeout 10 --peers "$peers korvel" \
    --korvel "$korvel" | grep -E '^  \[|^== '
done

python3 - "$work" "$runs" <<'EOF' | bench_table
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
rounds = []
for r in range(1, runs + 1):
    peers = {e["peer"]: e for e in json.load(open("%s/results/round-%d/links.json" % (work, r)))["peers"]}
    bad = ["%s: %s" % (p, "; ".join(e["problems"])) for p, e in peers.items() if not e["valid_runs"]]
    if bad:
        sys.exit("round %d: invalid runs, no figure: %s" % (r, " / ".join(bad)))
    rounds.append(peers)
k = lambda key: [rd["korvel"][key] for rd in rounds]
others = [p for p in rounds[0] if p != "korvel"]
for p in others + ["korvel"]:
    print("%-12s wall median %.2f s, peak RSS median %.0f MiB" % (
        p, statistics.median(rd[p]["wall_median_s"] for rd in rounds),
        statistics.median(rd[p]["max_rss_kib_median"] for rd in rounds) / 1024), file=sys.stderr)
fastest = min(others, key=lambda p: statistics.median(rd[p]["wall_median_s"] for rd in rounds))
speed = statistics.median(rd[fastest]["wall_median_s"] / rd["korvel"]["wall_median_s"] for rd in rounds)
anchor = lambda key: statistics.median(rd[fastest][key] for rd in rounds)
rss = statistics.median(k("max_rss_kib_median")) / 1024
print(json.dumps({"figure": "wall, 10,000 URLs, %d rounds" % runs,
                  "anchor": "%s %.2f s" % (fastest, anchor("wall_median_s")),
                  "korvel": "%.2f s" % statistics.median(k("wall_median_s")),
                  "ratio": "%.1fx faster" % speed, "goal": ">= 20x", "met": speed >= 20}))
print(json.dumps({"figure": "peak RSS", "anchor": "%s %.0f MiB" % (fastest, anchor("max_rss_kib_median") / 1024),
                  "korvel": "%.1f MiB" % rss, "ratio": "", "goal": "< 32 MiB", "met": rss < 32}))
EOF
