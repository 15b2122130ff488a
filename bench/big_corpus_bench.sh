#!/bin/bash
# korvel check over a large text corpus beside the fastest way to find the same URLs, in one
# run: 200 MB of Markdown and HTML in 195 files of 1 MiB, 852,511 references to 2,000
# distinct URLs on 20 loopback nginx hosts (the harness's gen_corpus.py --big). The anchors,
# timed by hyperfine with a warm page cache, each checked to find every reference: rg -o on
# every CPU (the one the goal is set against), rg -o on one CPU, LC_ALL=C grep -oE, and cat
# of every file. korvel: check --concurrency 64 end to end (walk, extraction, merge, the
# 2,000 requests, the report), validated by exit status and nginx's log. The goal is judged
# on the median ratio of paired runs (rg, then korvel, in turn), which a shared machine's
# changing load disturbs least; the same 2,000 URLs checked from one file of their own show
# what the requests alone take.
#
#   bench/big_corpus_bench.sh
#
# Environment: KORVEL (build/release/korvel), RUNS (5), KORVEL_PEER_HARNESS, KEEP.
# Goals: korvel within 2x of rg's time; peak RSS under 64 bytes per reference beyond one file
# buffer (the largest file) per CPU.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

for tool in rg hyperfine grep /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps bench)" >&2; exit 1; }
done

bench_start big-corpus
bench_korvel
bench_harness no-peers
python3 "$harness/gen_corpus.py" --big >"$work/gen.log"
"$harness/servers.sh" start
EXTRACT_RUNS=${RUNS:-5} "$harness/run_extract.sh" --korvel "$korvel"

# The goal's ratio from paired runs: rg, korvel over the corpus and korvel over the same
# distinct URLs written one a line in one file of their own (what the requests alone take), in
# turn, RUNS times, so that a change in the machine's load reaches both sides of each pair.
mkdir "$work/urls-only"
rg --no-ignore -o -N --no-filename -e 'https?://[^\]\[<>"(){}\s]+' "$BENCH_WORK/big" | sort -u \
  >"$work/urls-only/urls.md"
distinct=$(python3 "$harness/benchlib.py" manifest "$BENCH_WORK/big.json" distinct_urls)
[[ $(wc -l <"$work/urls-only/urls.md") == "$distinct" ]] || { echo "not $distinct distinct URLs" >&2; exit 1; }
check=(env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 "$korvel" check --concurrency 64 --timeout 10)
: >"$work/paired.txt"
for ((r = 1; r <= ${RUNS:-5}; r++)); do
  (cd "$BENCH_WORK" && echo "$(bench_elapsed bash -c "$(bench_rg_command big)")" \
    "$(bench_elapsed "${check[@]}" big)" "$(bench_elapsed "${check[@]}" "$work/urls-only")") \
    >>"$work/paired.txt"
done

largest=$(find "$BENCH_WORK/big" -type f -printf '%s\n' | sort -n | tail -1)
python3 - "$RESULTS_DIR/extract.json" "$largest" "$(nproc)" "$work/paired.txt" <<'EOF' | bench_table
import json, statistics, sys
d = json.load(open(sys.argv[1]))
largest, cpus = int(sys.argv[2]), int(sys.argv[3])
pairs = [[float(x) for x in l.split()] for l in open(sys.argv[4])]
refs = d["corpus"]["occurrences"]
runs = {r["name"]: r for r in d["runs"]}
k = next(r for name, r in runs.items() if name.startswith("korvel"))
for r in d["runs"]:
    if not r["valid"]:
        sys.exit("%s: invalid run (%s)" % (r["name"], "; ".join(r.get("problems", [])) or "count mismatch"))
med = lambda i: statistics.median(p[i] for p in pairs)
ratio = statistics.median(p[1] / p[0] for p in pairs)
row = lambda f, a, k, r, g="", m=None: print(json.dumps(
    {"figure": f, "anchor": a, "korvel": k, "ratio": r, "goal": g, "met": m}))
row("wall, %d references, paired" % refs, "rg -o %.3f s" % med(0), "%.3f s" % med(1),
    "%.2fx rg" % ratio, "<= 2x", ratio <= 2)
row("of which the requests", "", "%.3f s" % med(2), "")
row("wall, validated runs", "rg -o %.3f s" % runs["rg"]["median_s"], "%.3f s" % k["median_s"],
    "%.2fx" % (k["median_s"] / runs["rg"]["median_s"]))
for name, label in (("rg-j1", "rg -o -j1"), ("grep", "grep -oE"), ("read", "cat")):
    t = runs[name]["median_s"]
    row("wall, validated runs", "%s %.3f s" % (label, t), "%.3f s" % k["median_s"], "%.2fx" % (k["median_s"] / t))
rss = k["max_rss_kib_median"] * 1024
per_ref = (rss - cpus * largest) / refs
row("peak RSS", "%d CPUs x %.1f MiB buffer" % (cpus, largest / 2**20), "%.0f MiB" % (rss / 2**20),
    "%.0f B/reference" % per_ref, "< 64 B/reference", per_ref < 64)
EOF
