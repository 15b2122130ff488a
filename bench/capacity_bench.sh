#!/bin/bash
# korvel check end to end against the capacity of the servers it checks, in one run. The
# corpus and farm of bench/peers_bench.sh (10,000 distinct URLs in 1,000 files, 20 loopback
# nginx hosts). The anchor: wrk with a new connection per request (Connection: close), 64
# connections, 5 s, on 4 threads and on half the CPUs, the higher rate of the two. korvel:
# check --concurrency 64 over the corpus, end to end (walk, extraction, every request, the
# report), as distinct URLs per second of wall time; each run validated by the harness
# (exit 0, 10,000 URLs found, nginx's log holding every URL, all 200).
#
#   bench/capacity_bench.sh
#
# Environment: KORVEL (build/release/korvel), RUNS (5), WRK_DURATION (5s),
# KORVEL_PEER_HARNESS (../shared/bench beside the main checkout), KEEP.
# Goal: korvel's URLs/s at least 50 % of wrk's new-connection rate.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

runs=${RUNS:-5}
duration=${WRK_DURATION:-5s}
command -v wrk >/dev/null || { echo "missing wrk (scripts/install-deps bench)" >&2; exit 1; }

bench_start capacity
bench_korvel
bench_harness no-peers
python3 "$harness/gen_corpus.py" >"$work/gen.log"
"$harness/servers.sh" start
target=$(head -1 "$BENCH_WORK/nginx/listen.txt")

best=0
for threads in 4 $(($(nproc) / 2)); do
  rate=$(env -i PATH=/usr/bin:/bin wrk -t"$threads" -c64 -d"$duration" --timeout 10s \
    -H "Connection: close" "http://$target/wrk/close" |
    sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p')
  echo "wrk -t$threads -c64 -d$duration, Connection: close: $rate requests/s"
  best=$(python3 -c "import sys; print(max(float(a) for a in sys.argv[1:]))" "$best" "$rate")
  sleep 1
done

KORVEL_VERSION=$("$korvel" --version | head -1) "$harness/run_peers.sh" --runs "$runs" \
  --concurrency 64 --timeout 10 --peers korvel --korvel "$korvel"

python3 - "$RESULTS_DIR/links.json" "$best" <<'EOF' | bench_table
import json, sys
k = next(e for e in json.load(open(sys.argv[1]))["peers"] if e["peer"] == "korvel")
wrk = float(sys.argv[2])
if not k["valid_runs"]:
    sys.exit("no valid korvel run: %s" % "; ".join(k["problems"]))
rate = k["server"]["distinct_targets"] / k["wall_median_s"]
print(json.dumps({"figure": "URLs/s, concurrency 64", "anchor": "wrk %.0f req/s" % wrk,
                  "korvel": "%.0f URLs/s (%.2f s, %d of %d runs valid)" % (
                      rate, k["wall_median_s"], k["valid_runs"], k["runs"]),
                  "ratio": "%.0f %%" % (100 * rate / wrk), "goal": ">= 50 %", "met": rate >= 0.5 * wrk}))
EOF
