#!/bin/bash
# korvel check end to end against the capacity of the servers it checks, in one run. The
# corpus and farm of bench/peers_bench.sh (10,000 distinct URLs in 1,000 files, 20 loopback
# nginx hosts). The anchor: wrk with a new connection per request (Connection: close), 64
# connections, 3 s, on 4 threads and on half the CPUs, the higher rate of the two. korvel:
# check --concurrency 64 over the corpus, end to end (walk, extraction, every request, the
# report), as distinct URLs per second of wall time; each run validated by the harness
# (exit 0, 10,000 URLs found, nginx's log holding every URL, all 200). wrk and korvel run in
# turn, RUNS rounds; the goal is judged on the median of the rounds' ratios.
#
#   bench/capacity_bench.sh
#
# Environment: KORVEL (build/release/korvel), RUNS (5), WRK_DURATION (3s),
# KORVEL_PEER_HARNESS (../shared/bench beside the main checkout), KEEP.
# Goal: korvel's URLs/s at least 50 % of wrk's new-connection rate.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

runs=${RUNS:-5}
duration=${WRK_DURATION:-3s}
command -v wrk >/dev/null || { echo "missing wrk (scripts/install-deps bench)" >&2; exit 1; }

bench_start capacity
bench_korvel
bench_harness no-peers
python3 "$harness/gen_corpus.py" >"$work/gen.log"
"$harness/servers.sh" start
target=$(head -1 "$BENCH_WORK/nginx/listen.txt")

# Rounds of wrk and korvel in turn: the ratio is taken round by round, so that a change in the
# shared machine's load reaches both sides of each.
: >"$work/wrk.txt"
for ((r = 1; r <= runs; r++)); do
  best=0
  for threads in 4 $(($(nproc) / 2)); do
    rate=$(env -i PATH=/usr/bin:/bin wrk -t"$threads" -c64 -d"$duration" --timeout 10s \
      -H "Connection: close" "http://$target/wrk/close" |
      sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p')
    echo "round $r: wrk -t$threads -c64 -d$duration, Connection: close: $rate requests/s"
    best=$(python3 -c "import sys; print(max(float(a) for a in sys.argv[1:]))" "$best" "$rate")
    sleep 1
  done
  echo "$best" >>"$work/wrk.txt"
  KORVEL_VERSION=$("$korvel" --version | head -1 | cut -d" " -f2-) RESULTS_DIR=$work/results/round-$r \
    "$harness/run_peers.sh" --runs 1 --concurrency 64 --timeout 10 --peers korvel \
    --korvel "$korvel" | grep 'korvel run'
done

python3 - "$work" "$runs" <<'EOF' | bench_table
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
wrk = [float(l) for l in open(work + "/wrk.txt")]
rates = []
for r in range(1, runs + 1):
    k = next(e for e in json.load(open("%s/results/round-%d/links.json" % (work, r)))["peers"]
             if e["peer"] == "korvel")
    if not k["valid_runs"]:
        sys.exit("round %d: no valid korvel run: %s" % (r, "; ".join(k["problems"])))
    rates.append(k["server"]["distinct_targets"] / k["wall_median_s"])
ratio = statistics.median(k / w for k, w in zip(rates, wrk))
print(json.dumps({"figure": "URLs/s, concurrency 64, %d rounds" % runs,
                  "anchor": "wrk %.0f req/s" % statistics.median(wrk),
                  "korvel": "%.0f URLs/s" % statistics.median(rates),
                  "ratio": "%.0f %%" % (100 * ratio), "goal": ">= 50 %", "met": ratio >= 0.5}))
EOF
