#!/bin/bash
# korvel check over a large text corpus beside the fastest way to find the same URLs, in one
# run: 200 MB of Markdown and HTML in 195 files of 1 MiB, 852,511 references to 2,000
# distinct URLs on 20 loopback nginx hosts (the harness's gen_corpus.py --big). The anchors,
# timed by hyperfine with a warm page cache, each checked to find every reference: rg -o on
# every CPU (the one the goal is set against), rg -o on one CPU, LC_ALL=C grep -oE, and cat
# of every file. korvel: check --concurrency 64 end to end (walk, extraction, merge, the
# 2,000 requests, the report), validated by exit status and nginx's log; and the same 2,000
# URLs checked from one file of their own, which shows what the requests alone take.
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

# What the requests alone cost: the same distinct URLs, one a line in one file, checked the
# same way; the rest of the figure above is the walk, extraction and merge.
mkdir "$work/urls-only"
rg --no-ignore -o -N --no-filename -e 'https?://[^\]\[<>"(){}\s]+' "$BENCH_WORK/big" | sort -u \
  >"$work/urls-only/urls.md"
distinct=$(python3 "$harness/benchlib.py" manifest "$BENCH_WORK/big.json" distinct_urls)
[[ $(wc -l <"$work/urls-only/urls.md") == "$distinct" ]] || { echo "not $distinct distinct URLs" >&2; exit 1; }
: >"$work/urls-only.txt"
for ((r = 1; r <= ${RUNS:-5}; r++)); do
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 python3 -c '
import subprocess, sys, time
t = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(time.monotonic() - t)' "$korvel" check --concurrency 64 --timeout 10 urls-only >>"$work/urls-only.txt")
done

largest=$(find "$BENCH_WORK/big" -type f -printf '%s\n' | sort -n | tail -1)
python3 - "$RESULTS_DIR/extract.json" "$largest" "$(nproc)" "$work/urls-only.txt" <<'EOF' | bench_table
import json, statistics, sys
d = json.load(open(sys.argv[1]))
requests_only = statistics.median(float(l) for l in open(sys.argv[4]))
largest, cpus = int(sys.argv[2]), int(sys.argv[3])
refs = d["corpus"]["occurrences"]
runs = {r["name"]: r for r in d["runs"]}
k = next(r for name, r in runs.items() if name.startswith("korvel"))
for r in d["runs"]:
    if not r["valid"]:
        sys.exit("%s: invalid run (%s)" % (r["name"], "; ".join(r.get("problems", [])) or "count mismatch"))
rg = runs["rg"]["median_s"]
print(json.dumps({"figure": "wall, %d references" % refs, "anchor": "rg -o %.3f s" % rg,
                  "korvel": "%.3f s" % k["median_s"], "ratio": "%.1fx rg" % (k["median_s"] / rg),
                  "goal": "<= 2x", "met": k["median_s"] <= 2 * rg}))
print(json.dumps({"figure": "of which the requests", "anchor": "", "korvel": "%.3f s" % requests_only,
                  "ratio": "", "goal": "", "met": None}))
for name, label in (("rg-j1", "rg -o -j1"), ("grep", "grep -oE"), ("read", "cat")):
    t = runs[name]["median_s"]
    print(json.dumps({"figure": "wall", "anchor": "%s %.3f s" % (label, t), "korvel": "%.3f s" % k["median_s"],
                      "ratio": "%.2fx" % (k["median_s"] / t), "goal": "", "met": None}))
rss = k["max_rss_kib_median"] * 1024
per_ref = (rss - cpus * largest) / refs
print(json.dumps({"figure": "peak RSS", "anchor": "%d CPUs x %.1f MiB buffer" % (cpus, largest / 2**20),
                  "korvel": "%.0f MiB" % (rss / 2**20), "ratio": "%.0f B/reference" % per_ref,
                  "goal": "< 64 B/reference", "met": per_ref < 64}))
EOF
