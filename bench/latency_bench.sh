#!/bin/bash
# Link checking with real round trips, on loopback. 200 hosts (127.0.2.1 .. 127.0.2.200), each
# with its own round trip of 20-150 ms, one more for a new connection and one more for a TLS
# handshake (bench/latency_server.py). 5,000 URLs spread over the hosts by a Zipf law (the first
# host holds about a sixth), over HTTP and over HTTPS; the HTTPS hosts show a certificate of a
# local authority that reaches the checkers only through the environment set here
# (SSL_CERT_FILE: the authority beside the platform's bundle, so that the trust store is the
# platform's size; NODE_EXTRA_CA_CERTS). korvel runs at --concurrency 16, 64 and 100 beside the
# ideal bound (the sum of the per-URL round trips plus one connection set-up per host, divided
# by the concurrency) and beside linkinator and markdown-link-check at the same values and at
# their defaults. For each run: wall time, CPU time, connections opened, name lookups (none:
# the hosts are addresses) and peak RSS.
#
#   bench/latency_bench.sh [build-dir]      (default build/release)
#
# Environment: URLS (5000), HOSTS (200), CONCURRENCY ("16 64 100"), PEERS (1: run the peers),
# PEER_HARNESS (../shared/bench beside the main checkout; copied, set up with its setup.sh),
# MLC_DEFAULT (0: markdown-link-check's default, one process with 2 links in flight, takes
# minutes; 1 runs it), WORKERS (4 server processes), SEED (7).
# Traffic goes to 127.0.0.0/8 only, to the servers this script starts and stops by PID.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/bench/lib.sh"
build=${1:-build/release}
korvel=$(cd "$build" && pwd)/korvel
urls=${URLS:-5000}
hosts=${HOSTS:-200}
concurrencies=${CONCURRENCY:-"16 64 100"}
run_peers=${PEERS:-1}
mlc_default=${MLC_DEFAULT:-0}
workers=${WORKERS:-4}
seed=${SEED:-7}
http_port=18780
https_port=18743
control=18790
platform_bundle=/etc/ssl/certs/ca-certificates.crt

[[ -x $korvel ]] || { echo "no $korvel: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
for tool in /usr/bin/time openssl python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
(( hosts >= 1 && hosts <= 254 )) || { echo "HOSTS must be 1..254" >&2; exit 1; }

work=$(mktemp -d /tmp/korvel-latency-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

peer_bin=
if [[ $run_peers == 1 ]]; then bench_peers; fi

# The local authority and one certificate for every host address.
san=$(for ((i = 1; i <= hosts; i++)); do printf 'IP:127.0.2.%d,' "$i"; done)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=korvel bench authority" \
  -keyout "$work/ca.key" -out "$work/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=bench hosts" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "${san%,}" >"$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null
cat "$platform_bundle" "$work/ca.pem" >"$work/bundle.pem"

# Hosts with their round trips, the corpora (HTTP and HTTPS, 50 files each) and the bounds.
python3 - "$work" "$urls" "$hosts" "$seed" "$http_port" "$https_port" "$concurrencies" <<'PY'
import json, os, random, sys
work, urls, hosts, seed, http_port, https_port = sys.argv[1], *map(int, sys.argv[2:7])
concurrencies = [int(c) for c in sys.argv[7].split()]
rng = random.Random(seed)
rtt = [rng.uniform(20, 150) for _ in range(hosts)]
with open(f"{work}/hosts.txt", "w") as f:
    for i in range(hosts):
        f.write(f"127.0.2.{i + 1} {rtt[i]:.1f}\n")
# Zipf with exponent 1, every host at least once, shuffled over the files like real documents.
weights = [1 / (k + 1) for k in range(hosts)]
host_of = list(range(hosts)) + rng.choices(range(hosts), weights, k=urls - hosts)
rng.shuffle(host_of)
counts = [host_of.count(h) for h in range(hosts)]
files = 50
bounds = {}
for scheme, port, setups in (("http", http_port, 1), ("https", https_port, 2)):
    corpus = f"{work}/corpus-{scheme}"
    os.makedirs(corpus)
    lines = [[] for _ in range(files)]
    for i, h in enumerate(host_of):
        lines[i % files].append(f"- [link {i}]({scheme}://127.0.2.{h + 1}:{port}/page/{i})")
    for n, block in enumerate(lines):
        with open(f"{corpus}/doc{n:02d}.md", "w") as f:
            f.write("# Links\n\n" + "\n".join(block) + "\n")
    total = sum(counts[h] * rtt[h] for h in range(hosts)) + setups * sum(rtt)
    bounds[scheme] = {str(c): total / c / 1000 for c in concurrencies}
    bounds[scheme]["setup_s"] = setups * sum(rtt) / 1000
with open(f"{work}/bounds.json", "w") as f:
    json.dump({"bounds": bounds, "top_host_share": max(counts) / urls,
               "hosts_with_at_most_two": sum(1 for c in counts if c <= 2),
               "mean_rtt_ms": sum(rtt) / hosts}, f)
PY

for ((w = 0; w < workers; w++)); do
  python3 "$repo/bench/latency_server.py" --hosts "$work/hosts.txt" --http-port $http_port \
    --https-port $https_port --cert "$work/server.pem" --key "$work/server.key" \
    --control $((control + w)) --worker $w --workers "$workers" >"$work/server-$w.log" 2>&1 &
  pids+=($!)
done
for ((w = 0; w < workers; w++)); do
  for _ in $(seq 100); do grep -q ready "$work/server-$w.log" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$work/server-$w.log" || { echo "server $w did not start" >&2; cat "$work/server-$w.log" >&2; exit 1; }
done

server_stats() {  # reset | stats -> "connections tls requests" summed over the workers
  local c=0 t=0 r=0 json
  for ((w = 0; w < workers; w++)); do
    json=$(curl -s --noproxy '*' "http://127.0.0.1:$((control + w))/$1")
    read -r a b d < <(python3 -c 'import json,sys; s=json.loads(sys.argv[1]); print(s["connections"], s["tls_connections"], s["requests"])' "$json")
    c=$((c + a)); t=$((t + b)); r=$((r + d))
  done
  echo "$c $t $r"
}

results=$work/results.txt
: >"$results"
# run NAME SCHEME CONCURRENCY COMMAND, in the work directory (linkinator serves the files it
# reads from there, so it is given a relative glob).
run() {
  local name=$1 scheme=$2 conc=$3 cmd=$4
  server_stats reset >/dev/null
  local out=$work/run.out
  (cd "$work" && env -i PATH="$PATH" HOME="$work" SSL_CERT_FILE="$work/bundle.pem" \
     NODE_EXTRA_CA_CERTS="$work/ca.pem" /usr/bin/time -f "TIME %e %U %S %M" -o "$work/time.txt" \
     bash -c "$cmd" >"$out" 2>&1) || true
  read -r _ wall user sys rss < <(grep '^TIME ' "$work/time.txt")
  local failed
  failed=$(grep -c '^Command exited' "$work/time.txt" || true)
  [[ $failed == 0 ]] || name="$name(exit!=0)"
  read -r conns tls reqs < <(server_stats stats)
  printf '%s %s %s %s %s %s %s %s\n' "$name" "$scheme" "$conc" "$wall" \
    "$(python3 -c "print(round($user + $sys, 2))")" "$conns" "$reqs" "$rss" >>"$results"
  printf '  %-28s %-5s c=%-4s wall %6ss  cpu %6ss  connections %5s  requests %5s  rss %6s KiB\n' \
    "$name" "$scheme" "$conc" "$wall" "$(python3 -c "print(round($user + $sys, 2))")" "$conns" "$reqs" "$rss"
  cp "$out" "$work/out-$name-$scheme-$conc.txt"
}

echo "latency benchmark: $urls URLs on $hosts hosts, $(nproc) cores, $(uptime | sed 's/.*load/load/')"
python3 -c 'import json,sys; b=json.load(open(sys.argv[1])); print("top host holds %.0f%% of the URLs, %d hosts have at most two, mean round trip %.0f ms" % (100*b["top_host_share"], b["hosts_with_at_most_two"], b["mean_rtt_ms"]))' "$work/bounds.json"
for scheme in http https; do
  corpus=$work/corpus-$scheme
  for conc in $concurrencies; do
    run korvel "$scheme" "$conc" "$korvel check --concurrency $conc --timeout 30 $corpus"
    if [[ -n $peer_bin ]]; then
      run linkinator "$scheme" "$conc" "$peer_bin/linkinator 'corpus-$scheme/*.md' --markdown --concurrency $conc --timeout 30000"
      echo "{\"timeout\": \"30s\"}" >"$work/mlc.json"
      # markdown-link-check has no concurrency flag: conc/2 processes with 2 links each.
      run markdown-link-check-par "$scheme" "$conc" \
        "ls $corpus/*.md | xargs -P $((conc / 2)) -n 1 $peer_bin/markdown-link-check -q -c $work/mlc.json"
    fi
  done
  if [[ -n $peer_bin ]]; then
    run linkinator-default "$scheme" default "$peer_bin/linkinator 'corpus-$scheme/*.md' --markdown --timeout 30000"
    if [[ $mlc_default == 1 ]]; then
      run markdown-link-check-default "$scheme" default "$peer_bin/markdown-link-check -q -c $work/mlc.json $corpus"
    fi
  fi
done

python3 - "$work/bounds.json" "$results" "$hosts" "$urls" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))
hosts, urls = int(sys.argv[3]), int(sys.argv[4])
rows = [line.split() for line in open(sys.argv[2])]
print()
print("| checker | scheme | concurrency | wall s | x bound | CPU s | connections | requests | lookups | peak RSS MiB |")
print("|---|---|---|---|---|---|---|---|---|---|")
for name, scheme, conc, wall, cpu, conns, reqs, rss in rows:
    bound = b["bounds"][scheme].get(conc)
    ratio = f"{float(wall) / bound:.2f}" if bound else ""
    print(f"| {name} | {scheme} | {conc} | {wall} | {ratio} | {cpu} | {conns} | {reqs} | 0 | {int(rss) / 1024:.1f} |")
for scheme in ("http", "https"):
    line = [f"{c}: {v:.2f} s" for c, v in b["bounds"][scheme].items() if c != "setup_s"]
    print(f"bound {scheme}: " + ", ".join(line))
print()
print("Where korvel's gap to the bound is:")
mean = b["mean_rtt_ms"] / 1000
for name, scheme, conc, wall, cpu, conns, reqs, rss in rows:
    if name != "korvel":
        continue
    bound = b["bounds"][scheme][conc]
    c = int(conc)
    setups = 2 if scheme == "https" else 1
    extra = max(0, int(conns) - hosts)
    print(f"  {scheme} c={conc}: {float(wall) - bound:+.2f} s over the bound; {extra} connections beyond "
          f"one per host (about {extra * setups * mean / c:.2f} s of set-up and handshakes at this "
          f"concurrency); {float(cpu):.2f} s CPU; no name lookups (addresses); the rest is slots "
          f"waiting on the last hosts (the largest holds {b['top_host_share'] * urls:.0f} URLs)")
PY
