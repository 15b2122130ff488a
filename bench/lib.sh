# shellcheck shell=bash
# Shared parts of the benchmark scripts that set a figure beside an anchor (sourced by bash).
#
# bench_start NAME          a fresh working directory $work under /tmp, removed on exit with
#                           every server started through bench_track; prints uptime
# bench_korvel              $korvel: $KORVEL or build/release/korvel, made absolute, checked
# bench_harness             $harness: a copy of the shared peer harness ($KORVEL_PEER_HARNESS,
#                           default ../shared/bench beside the main checkout) under $work, with
#                           BENCH_WORK=$work/data; its nginx farm is stopped on exit
# bench_peers               $peer_bin: the npm peers' programs, from a copy of the shared peer
#                           harness ($PEER_HARNESS, default as bench_harness's) set up under
#                           $work/peers; empty, with one line on stderr, where there is none
# bench_track PID           one more process to end (by this PID) on exit
# bench_port_free PORT      fails when something listens on 127.0.0.X:PORT already
# bench_nginx PORT HOSTS WORKERS LOG [STATUS]
#                           an nginx farm of our own on 127.0.0.1..127.0.0.HOSTS:PORT that
#                           answers STATUS (200) "ok" on every path; LOG is "off" or a file that
#                           gets one unbuffered line per request: $msec $request_time $status $uri
# bench_elapsed CMD...      runs CMD (output discarded) and prints its wall time in seconds;
#                           fails when CMD fails
# bench_rg_command DIR      the rg -o command line (all CPUs) that counts the URLs under DIR
# bench_table               reads one JSON object per line on stdin and prints the table of
#                           figures: anchor, korvel, ratio, goal, met (true, false, or null
#                           for a row that only informs)
#
# Traffic goes only to 127.0.0.0/8, to servers these scripts start and stop by PID.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_pids=()
bench_farm=

bench_cleanup() {
  local pid
  if [[ -n $bench_farm ]]; then "$bench_farm" stop >/dev/null || true; fi
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n ${KEEP:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}

bench_start() {
  work=$(mktemp -d "/tmp/korvel-$1.XXXXXX")
  chmod 755 "$work"  # nginx workers run as nobody when we are root
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
  echo "== $1: load before: $(uptime)"
}

bench_track() { bench_pids+=("$1"); }

bench_korvel() {
  korvel=${KORVEL:-$bench_repo/build/release/korvel}
  [[ -x $korvel ]] || {
    echo "no korvel at $korvel: cmake --preset release && cmake --build --preset release --target korvel (or KORVEL=path)" >&2
    exit 1
  }
  korvel=$(cd "$(dirname "$korvel")" && pwd)/$(basename "$korvel")
  echo "korvel: $korvel ($("$korvel" --version 2>/dev/null | head -1))"
}

# The shared harness, copied (it is read-only where it is laid out) and, when the peers are
# needed, set up (Debian tools and the pinned npm peers). Its servers listen on the hosts of
# the corpora generated under $BENCH_WORK.
bench_harness() {
  local with_peers=$1 src=${KORVEL_PEER_HARNESS:-$(bench_shared_harness)}
  [[ -f $src/run_peers.sh && -f $src/benchlib.py ]] || {
    echo "no peer harness at $src (set KORVEL_PEER_HARNESS to its directory)" >&2
    exit 1
  }
  bench_port_free 18080
  harness=$work/harness
  mkdir "$harness"
  tar -C "$src" --exclude=./node_modules --exclude=./results --exclude=./RESULTS.md -cf - . |
    tar -C "$harness" -xf -
  chmod -R u+w "$harness"
  export BENCH_WORK=$work/data RESULTS_DIR=$work/results
  mkdir -p "$BENCH_WORK"
  chmod 755 "$BENCH_WORK"
  if [[ $with_peers == peers ]]; then
    "$harness/setup.sh" >"$work/setup.log" 2>&1 || {
      cat "$work/setup.log" >&2
      exit 1
    }
  fi
  bench_farm=$harness/servers.sh
}

# The shared harness beside the main checkout, also when this one is a worktree of it.
bench_shared_harness() {
  local checkout
  checkout=$(dirname "$(git -C "$bench_repo" rev-parse --path-format=absolute --git-common-dir 2>/dev/null ||
    echo "$bench_repo/.git")")
  echo "$checkout/../shared/bench"
}

# shellcheck disable=SC2034 # peer_bin is read by the script that sources this
bench_peers() {
  local src=${PEER_HARNESS:-$(bench_shared_harness)}
  peer_bin=
  if [[ ! -d $src ]]; then
    echo "no peer harness at $src: korvel alone" >&2
    return 0
  fi
  cp -r "$src" "$work/peers"
  (cd "$work/peers" && ./setup.sh >"$work/peers-setup.log" 2>&1) ||
    { echo "peer setup failed, see $work/peers-setup.log" >&2; exit 1; }
  peer_bin=$work/peers/node_modules/.bin
}

# Another farm on the port (nginx listens with reuseport, so a second one binds beside the
# first) would take part of the connections and mix its traffic into the logs that validate
# every run. grep reads all its input: one that stopped at the first match would kill the
# writer, and under pipefail the pipeline would then fail, as if nothing listened.
bench_port_free() {
  if ss -Hltn 2>/dev/null | awk '{print $4}' | grep -E "^127\.0\.0\.[0-9]+:$1\$" >/dev/null; then
    echo "something already listens on 127.0.0.X:$1 (another benchmark farm?); stop it first" >&2
    exit 1
  fi
}

bench_nginx() {
  local port=$1 hosts=$2 workers=$3 log=$4 status=${5:-200} dir=$work/nginx h
  ((hosts >= 1 && hosts <= 254)) || { echo "HOSTS must be 1..254" >&2; exit 1; }
  bench_port_free "$port"
  mkdir -p "$dir/tmp"
  {
    echo "daemon off;"
    echo "master_process on;"
    [[ $EUID -eq 0 ]] && echo "user nobody nogroup;"
    echo "worker_processes $workers;"
    echo "worker_rlimit_nofile 65536;"
    echo "pid $dir/nginx.pid;"
    echo "error_log $dir/error.log warn;"
    echo "events { worker_connections 16384; multi_accept on; }"
    echo "http {"
    echo "  log_format timed '\$msec \$request_time \$status \$request_uri';"
    if [[ $log == off ]]; then echo "  access_log off;"; else echo "  access_log $log timed;"; fi
    echo "  client_body_temp_path $dir/tmp/body;"
    echo "  proxy_temp_path $dir/tmp/proxy;"
    echo "  fastcgi_temp_path $dir/tmp/fastcgi;"
    echo "  uwsgi_temp_path $dir/tmp/uwsgi;"
    echo "  scgi_temp_path $dir/tmp/scgi;"
    echo "  keepalive_timeout 65s;"
    echo "  keepalive_requests 1000000;"
    echo "  default_type text/plain;"
    echo "  server {"
    for ((h = 1; h <= hosts; h++)); do
      echo "    listen 127.0.0.$h:$port backlog=4096 reuseport;"
    done
    echo "    location / { return $status \"ok\\n\"; }"
    echo "  }"
    echo "}"
  } >"$dir/nginx.conf"
  [[ $log == off ]] || { : >"$log"; chmod 666 "$log"; }
  /usr/sbin/nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  bench_track $!
  for _ in $(seq 1 50); do
    curl --noproxy '*' -s -o /dev/null --max-time 1 "http://127.0.0.$hosts:$port/ready" && break
    sleep 0.1
  done
  kill -0 "$!" 2>/dev/null || { cat "$dir/error.log" >&2; exit 1; }
  [[ $log == off ]] || : >"$log"
}

bench_elapsed() {
  python3 -c '
import subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(time.monotonic() - start)' "$@"
}

# The pattern of the harness's extraction references: a scheme, then no white space, quotes,
# brackets or angle brackets.
bench_rg_command() {
  echo "rg --no-ignore --hidden -o -N --no-filename -e 'https?://[^\\]\\[<>\"(){}\\s]+' $1 | wc -l"
}

bench_table() {
  python3 -c '
import json, sys
rows = [json.loads(line) for line in sys.stdin if line.strip()]
head = ("figure", "anchor", "korvel", "ratio", "goal", "")
verdict = {True: "met", False: "NOT met", None: ""}
table = [head] + [(r["figure"], r["anchor"], r["korvel"], r["ratio"], r["goal"],
                   verdict[r["met"]]) for r in rows]
widths = [max(len(str(row[i])) for row in table) for i in range(len(head))]
for n, row in enumerate(table):
    print("| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |")
    if n == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
'
  echo "load after: $(uptime)"
}
