#!/bin/bash
# Check engine benchmark: CheckURLs over 10,000 distinct URLs spread over 20 local hosts
# (127.0.0.1 .. 127.0.0.20, one nginx farm started and stopped here by its PID), at
# concurrency 64, against the farm's own capacity measured by wrk at the same concurrency
# with and without keep-alive, in the same run. Reports the engine's URLs per second, its
# peak RSS and the ratio engine / wrk.
#
#   bench/check_bench.sh [build-dir]     (default build/release)
#
# Environment: PORT (18480), URLS (10000), HOSTS (20), CONCURRENCY (64), RUNS (3),
# NGINX_WORKERS (4), WRK_THREADS (4), WRK_DURATION (5s).
# Traffic goes to 127.0.0.0/8 only, to the servers this script starts.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:-build/release}
driver=$build/bench/check_engine_bench
port=${PORT:-18480}
urls=${URLS:-10000}
hosts=${HOSTS:-20}
conc=${CONCURRENCY:-64}
runs=${RUNS:-3}
workers=${NGINX_WORKERS:-4}
wrk_threads=${WRK_THREADS:-4}
wrk_duration=${WRK_DURATION:-5s}

if [[ ! -x $driver ]]; then
  echo "no $driver: cmake --preset release && cmake --build --preset release --target check_engine_bench" >&2
  exit 1
fi
for tool in /usr/sbin/nginx /usr/bin/wrk /usr/bin/time; do
  [[ -x $tool ]] || { echo "missing $tool (scripts/install-deps)" >&2; exit 1; }
done

bench_start check-engine
bench_nginx "$port" "$hosts" "$workers" off

# Distinct URLs, spread over the hosts in turn.
for ((i = 0; i < urls; i++)); do
  echo "http://127.0.0.$((i % hosts + 1)):$port/page/$i"
done >"$work/urls.txt"

clean_env=(env -u HTTP_PROXY -u http_proxy -u HTTPS_PROXY -u https_proxy -u NO_PROXY -u no_proxy)

# The engine, RUNS times: the median rate and the largest peak RSS.
rates=()
peak_kib=0
for ((r = 1; r <= runs; r++)); do
  "${clean_env[@]}" /usr/bin/time -v -o "$work/time.txt" "$driver" "$work/urls.txt" "$conc" \
    >"$work/engine.txt"
  line=$(tail -1 "$work/engine.txt")
  rate=$(sed -n 's/.*urls_per_second=\([0-9]*\).*/\1/p' <<<"$line")
  failed=$(sed -n 's/.*failed=\([0-9]*\).*/\1/p' <<<"$line")
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$work/time.txt")
  echo "engine run $r: $line peak_rss_kib=$kib"
  [[ $failed == 0 ]] || { echo "engine reported $failed failed URLs" >&2; exit 1; }
  rates+=("$rate")
  ((kib > peak_kib)) && peak_kib=$kib
  sleep 1
done

wrk_rate() {
  "${clean_env[@]}" wrk -t"$wrk_threads" -c"$conc" -d"$wrk_duration" "$@" \
    "http://127.0.0.1:$port/wrk" | sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p'
}
keepalive=$(wrk_rate)
sleep 1
close=$(wrk_rate -H "Connection: close")

python3 - "${rates[*]}" "$peak_kib" "$keepalive" "$close" "$urls" "$conc" <<'EOF'
import statistics, sys
rates = [int(r) for r in sys.argv[1].split()]
rate = statistics.median(rates)
kib, keep, close = int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
urls, conc = sys.argv[5], sys.argv[6]
mib = kib / 1024
print(f"engine, {urls} URLs at concurrency {conc}: median {rate:.0f} URLs/s "
      f"(best {max(rates)} of {len(rates)}), peak RSS {mib:.1f} MiB")
print(f"wrk, keep-alive:        {keep:.0f} requests/s  (engine {rate / keep:.2f}x)")
print(f"wrk, Connection: close: {close:.0f} requests/s  (engine {rate / close:.2f}x, goal >= 0.50)")
print(f"peak RSS goal < 64 MiB: {'met' if mib < 64 else 'missed'}; "
      f"rate goal: {'met' if rate >= 0.5 * close else 'missed'}")
EOF
