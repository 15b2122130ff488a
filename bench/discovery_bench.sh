#!/bin/sh
# Discovery benchmark: CollectURLsWithIgnoreConfig over a generated tree (about 209 MiB in
# 20,000 Markdown and HTML files, nested directories, a .gitignore and a .korvelignore of a
# dozen rules each) on one CPU and on every CPU, against grep and ripgrep reading the same
# tree in the same run, with a warm page cache.
#
#   bench/discovery_bench.sh [build-dir]     (default build/release)
#
# The tree is generated once under /tmp (KORVEL_DISCOVERY_TREE overrides the place).
set -eu

build=${1:-build/release}
bench=$build/bench/collect_bench
tree=${KORVEL_DISCOVERY_TREE:-/tmp/korvel-discovery-tree}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

if [ ! -x "$bench" ]; then
  echo "no $bench: cmake --preset release && cmake --build --preset release --target collect_bench" >&2
  exit 1
fi
[ -d "$tree" ] || "$bench" --generate "$tree"
export KORVEL_DISCOVERY_TREE="$tree"

# Warm the page cache.
find "$tree" -type f -exec cat {} + >/dev/null

# One CPU of those this process may use; the one-CPU runs share it.
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')

regex='https?://[^ ]+'
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/tools.json" \
  -n "grep -rIoE (LC_ALL=C, 1 CPU)" \
  "cd '$tree' && LC_ALL=C taskset -c $cpu grep -rIoE '$regex' . | wc -l" \
  -n "rg -o (all CPUs)" "cd '$tree' && rg -o '$regex' . | wc -l" >/dev/null

"$bench" --benchmark_min_time=3 --benchmark_format=json >"$work/all.json"
taskset -c "$cpu" "$bench" --benchmark_min_time=3 --benchmark_format=json >"$work/one.json"

python3 - "$work" "$(nproc)" <<'EOF'
import json, sys
work, cpus = sys.argv[1], sys.argv[2]
def collect(name):
    b = json.load(open(f"{work}/{name}.json"))["benchmarks"][0]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return b["real_time"] * scale, b["tree_MiB"]
one, mib = collect("one")
allcpu, _ = collect("all")
tools = {r["command"]: r["mean"] for r in json.load(open(f"{work}/tools.json"))["results"]}
rows = [("CollectURLsWithIgnoreConfig, 1 CPU", one),
        (f"CollectURLsWithIgnoreConfig, {cpus} CPUs", allcpu)] + list(tools.items())
print(f"tree: {mib:.1f} MiB")
for name, secs in rows:
    print(f"{name:42} {secs * 1000:8.0f} ms {mib / secs:8.0f} MiB/s")
grep = tools["grep -rIoE (LC_ALL=C, 1 CPU)"]
rg = tools["rg -o (all CPUs)"]
print(f"1 CPU vs grep: {grep / one:.2f}x grep's speed (goal >= 1)")
print(f"all CPUs vs rg: {allcpu / rg:.2f}x rg's time (goal <= 2)")
EOF
