#!/bin/bash
# A simulated internet: korvel (with and without --http2) and linkinator over generated URL sets
# of real shapes, beside the ideal bound. Everything runs inside a network namespace this script
# creates (loopback only, no route out), with a DNS server of its own that every name of the set
# resolves through (a private mount namespace binds its resolv.conf over /etc/resolv.conf; the
# machine's files stay untouched), and web servers for every host over HTTP and HTTPS (a local
# authority made for the run, SNI, HTTP/2 on some hosts), with per-host round trips, page
# bodies, idle time-outs, hosts that close after each response, and faults. See README.md.
#
#   bench/simnet/simnet_bench.sh [--shape NAME|all] [--concurrency N] [--timeout S]
#                                [--no-peers] [--base KORVEL] [--workers N] [--seed N]
#                                [--max-wall S] [--keep]
#
# Shapes: long-list, cheat-sheets, api-list, awesome-list (default all). Needs root.
# KORVEL: the binary (default build/release/korvel). PEER_HARNESS: ../shared/bench beside the
# main checkout (linkinator; set up with its setup.sh before entering the namespace). --base
# runs a second korvel binary in the same namespace and load, for a before-and-after in one run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$repo/bench/lib.sh"
py=/usr/bin/python3  # Debian's, which has python3-h2
shapes="long-list cheat-sheets api-list awesome-list"
concurrency=64
timeout=10
peers=1
base=
workers=$(($(nproc) / 2 > 8 ? 8 : ($(nproc) / 2 < 2 ? 2 : $(nproc) / 2)))
seed=19
keep=0
max_wall=600
inside=0
while (($#)); do
  case $1 in
    --shape) [[ $2 == all ]] || shapes=${2//,/ }; shift ;;
    --concurrency) concurrency=$2; shift ;;
    --timeout) timeout=$2; shift ;;
    --no-peers) peers=0 ;;
    --base) base=$2; shift ;;
    --workers) workers=$2; shift ;;
    --seed) seed=$2; shift ;;
    --max-wall) max_wall=$2; shift ;;
    --keep) keep=1 ;;
    --inside) inside=1 ;;
    *) echo "usage: $0 [--shape NAME|all] [--concurrency N] [--timeout S] [--no-peers] [--base KORVEL] [--workers N] [--seed N] [--max-wall S] [--keep]" >&2; exit 2 ;;
  esac
  shift
done

# ---- inside the namespace: servers, runs, tables --------------------------------------------
if ((inside)); then
  work=$SIMNET_WORK
  printf 'nameserver 127.0.0.53\noptions timeout:2 attempts:2\n' >"$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  server=
  stop_server() {
    if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    server=
  }
  trap stop_server EXIT
  control=http://127.0.0.1:8999
  stats() { curl -s --noproxy '*' --max-time 5 "$control/$1"; }
  # Row name and binary of each korvel under test; a binary with --http2 runs once more with it.
  korvels=("korvel=$SIMNET_KORVEL")
  [[ -z $SIMNET_BASE ]] || korvels+=("base=$SIMNET_BASE")
  for k in "${korvels[@]}"; do
    "${k#*=}" check --help 2>&1 | grep -q -- '--http2' ||
      echo "note: ${k%%=*} ($("${k#*=}" --version | head -1)) has no --http2 flag: its --http2 row is skipped"
  done
  capacity_done=0
  for shape in $shapes; do
    dir=$work/$shape
    mkdir -p "$dir"
    "$py" "$here/plan.py" "$shape" "$dir" --seed "$seed" --timeout "$timeout" --concurrency "$concurrency" >/dev/null
    "$py" "$here/servers.py" "$dir" --workers "$workers" >"$dir/servers.log" 2>&1 &
    server=$!
    for _ in $(seq 300); do grep -q ready "$dir/servers.log" && break; sleep 0.1; done
    grep -q ready "$dir/servers.log" || { cat "$dir/servers.log" >&2; exit 1; }
    cat /etc/ssl/certs/ca-certificates.crt "$dir/ca.pem" >"$dir/bundle.pem"
    if ((!capacity_done)) && command -v wrk >/dev/null; then
      # What the servers can do with no round trip: 64 KiB pages on kept connections, and new
      # TLS connections of one request each.
      kept=$(wrk -t4 -c64 -d3s https://capacity.test/ok/65536/c | awk '/Requests\/sec/ {print $2}')
      fresh=$(wrk -t4 -c64 -d3s -H 'Connection: close' https://capacity.test/ok/65536/c | awk '/Requests\/sec/ {print $2}')
      echo "servers ($workers processes): ${kept:-?} requests/s of 64 KiB on kept HTTPS connections, ${fresh:-?} new TLS connections/s"
      capacity_done=1
    fi
    run() {  # NAME KIND COMMAND
      local name=$1 kind=$2 cmd=$3 s
      stats reset >/dev/null
      (cd "$dir" && env -i PATH="$PATH" HOME="$dir" SSL_CERT_FILE="$dir/bundle.pem" \
        NODE_EXTRA_CA_CERTS="$dir/ca.pem" /usr/bin/time -f "TIME %e %U %S %M" -o "$dir/time-$name.txt" \
        timeout -s KILL "$max_wall" bash -c "$cmd" >"$dir/out-$name.txt" 2>"$dir/err-$name.txt") || true
      for _ in $(seq 50); do  # the servers count a connection's bytes when it is closed
        s=$(stats stats)
        [[ $s == *'"open": 0,'* ]] && break
        sleep 0.1
      done
      echo "$s" >"$dir/stats-$name.json"
      "$py" "$here/report.py" record "$dir/plan.json" "$name" "$kind" "$dir/time-$name.txt" \
        "$dir/stats-$name.json" "$dir/out-$name.txt" "$dir/korvel-$name.json" >>"$work/rows.jsonl"
    }
    for k in "${korvels[@]}"; do
      name=${k%%=*} check="${k#*=} check --concurrency $concurrency --timeout $timeout"
      run "$name" korvel "$check --json-out $dir/korvel-$name.json tree"
      if "${k#*=}" check --help 2>&1 | grep -q -- '--http2'; then
        run "$name-http2" korvel "$check --http2 --json-out $dir/korvel-$name-http2.json tree"
      fi
    done
    if [[ -n $SIMNET_PEERS ]]; then
      run linkinator linkinator "$SIMNET_PEERS/linkinator 'tree/**/*.md' --markdown --concurrency $concurrency --timeout $((timeout * 1000)) --format json"
    fi
    stop_server
    "$py" "$here/report.py" table <(grep "\"shape\": \"$shape\"" "$work/rows.jsonl")
  done
  exit 0
fi

# ---- outside: checks, peers, the namespace --------------------------------------------------
if [[ $(id -u) -ne 0 ]]; then
  echo "simnet needs root: it creates a network namespace and a private mount namespace (run it as root)" >&2
  exit 1
fi
korvel=${KORVEL:-$repo/build/release/korvel}
[[ -x $korvel ]] || { echo "no korvel at $korvel: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
korvel=$(cd "$(dirname "$korvel")" && pwd)/$(basename "$korvel")
if [[ -n $base ]]; then
  [[ -x $base ]] || { echo "no korvel at $base (--base)" >&2; exit 1; }
  base=$(cd "$(dirname "$base")" && pwd)/$(basename "$base")
fi
for tool in ip unshare mount openssl curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps bench)" >&2; exit 1; }
done
"$py" -c 'import h2' 2>/dev/null || { echo "missing python3-h2 for $py (scripts/install-deps bench)" >&2; exit 1; }

work=$(mktemp -d /tmp/korvel-simnet.XXXXXX)
chmod 755 "$work"
ns=korvel-simnet-$$
cleanup() {
  ip netns pids "$ns" 2>/dev/null | while read -r pid; do kill "$pid" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  if ((keep)); then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

peer_bin=
if ((peers)); then bench_peers; fi

ip netns add "$ns"
ip -n "$ns" link set lo up
routes=$(ip -n "$ns" route show)
[[ -z $routes ]] || { echo "namespace $ns has a route out: $routes" >&2; exit 1; }
echo "simnet: namespace $ns (loopback only, no route out), korvel $("$korvel" --version | head -1)," \
  "${base:+base $("$base" --version | head -1),}" \
  "concurrency $concurrency, time-out $timeout s, $(nproc) cores, $(uptime | sed 's/.*load/load/')"
SIMNET_WORK=$work SIMNET_KORVEL=$korvel SIMNET_BASE=$base SIMNET_PEERS=$peer_bin \
  ip netns exec "$ns" unshare --mount --propagation private "$0" --inside --shape "${shapes// /,}" \
  --concurrency "$concurrency" --timeout "$timeout" --workers "$workers" --seed "$seed" --max-wall "$max_wall"
