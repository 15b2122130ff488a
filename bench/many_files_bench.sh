#!/bin/bash
# korvel's collection over many small files beside rg finding the same references, in one
# run: 100,000 Markdown files of 40 lines, 10 links each, 1,000,000 references to 10,000
# distinct URLs on 20 loopback nginx hosts (bench/gen_many_files.py), warm page cache.
# The anchor: rg -o on every CPU, checked to find every reference, run in turn with korvel;
# the ratios are medians of the pairs' ratios.
# korvel: check --concurrency 64 over the tree, RUNS times. Collection is measured on the
# real binary as the time from just before its start to the first request nginx sees (the
# request's start in nginx's log: $msec - $request_time): korvel collects and merges every
# reference before it sends anything, so this covers the walk, extraction, merge and sort,
# plus the process start and the set-up of the HTTP engine; a one-file tree measured the same
# way shows that fixed part. The last answer nginx logged shows when the checking ended; total
# is the wall time of the whole check. Each run is validated:
# exit 0 and nginx's log holding every URL, all answered 200.
#
#   bench/many_files_bench.sh
#
# Environment: KORVEL (build/release/korvel), RUNS (5), FILES (100000), URLS (10000), KEEP.
# Goals: collection within 1.5x of rg's time; peak RSS under 64 bytes per reference beyond
# one file buffer (the largest file) per CPU.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

runs=${RUNS:-5}
files=${FILES:-100000}
urls=${URLS:-10000}
port=18580
for tool in rg /usr/bin/time curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps bench)" >&2; exit 1; }
done

bench_start many-files
bench_korvel
log=$work/access.log
bench_nginx "$port" 20 4 "$log"
python3 "$(dirname "$0")/gen_many_files.py" "$work/tree" --files "$files" --urls "$urls" \
  --port "$port" >"$work/tree.json"
python3 "$(dirname "$0")/gen_many_files.py" "$work/one" --files 1 --urls 1 --per-file 1 \
  --port "$port" >/dev/null
refs=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["references"])' "$work/tree.json")
largest=$(find "$work/tree" -type f -printf '%s\n' | sort -n | tail -1)
echo "tree: $(cat "$work/tree.json")"
find "$work/tree" -type f -exec cat {} + >/dev/null

rg_cmd=$(bench_rg_command tree)
found=$(cd "$work" && bash -c "$rg_cmd")
[[ $found == "$refs" ]] || { echo "rg found $found references, expected $refs" >&2; exit 1; }

# One korvel run over DIR: its start, its first request and its end (epoch seconds), its peak
# RSS in KiB, and the distinct URLs nginx answered 200 in the run, as one line of JSON.
korvel_run() {
  local dir=$1 before start end rc
  before=$(stat -c %s "$log")
  start=$(date +%s.%N)
  set +e
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 \
    /usr/bin/time -v -o "$work/time.txt" "$korvel" check --concurrency 64 --timeout 10 "$dir" \
    >"$work/out.txt" 2>&1)
  rc=$?
  set -e
  end=$(date +%s.%N)
  [[ $rc == 0 ]] || { tail -5 "$work/out.txt" >&2; echo "korvel exited $rc" >&2; exit 1; }
  python3 - "$log" "$before" "$start" "$end" "$work/time.txt" <<'EOF'
import json, sys
log, before, start, end, timing = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
with open(log) as fh:
    fh.seek(before)
    lines = [l.split() for l in fh if l.strip()]
if not lines:
    sys.exit("nginx logged no request of this run")
first = min(float(l[0]) - float(l[1]) for l in lines)
last = max(float(l[0]) for l in lines)
ok = {l[3] for l in lines if l[2] == "200"}
kib = next(int(l.split()[-1]) for l in open(timing) if "Maximum resident set size" in l)
print(json.dumps({"collect_s": first - start, "last_answer_s": last - start, "total_s": end - start, "rss_kib": kib,
                  "ok_urls": len(ok), "non200": sum(1 for l in lines if l[2] != "200")}))
EOF
}

: >"$work/one.jsonl"
: >"$work/tree.jsonl"
# rg and korvel in turn: the ratios are taken pair by pair, so that a change in the shared
# machine's load reaches both sides of each.
: >"$work/rg.txt"
for ((r = 1; r <= runs; r++)); do
  (cd "$work" && bench_elapsed bash -c "$rg_cmd") >>"$work/rg.txt"
  korvel_run one >>"$work/one.jsonl"
  korvel_run tree | tee -a "$work/tree.jsonl"
done

python3 - "$work" "$urls" "$refs" "$largest" "$(nproc)" <<'EOF' | bench_table
import json, statistics, sys
work, urls, refs, largest, cpus = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
def load(name):
    return [json.loads(l) for l in open("%s/%s.jsonl" % (work, name))]
tree, one = load("tree"), load("one")
bad = [r for r in tree if r["ok_urls"] != urls or r["non200"]] + [r for r in one if r["ok_urls"] != 1]
if bad:
    sys.exit("invalid korvel runs (nginx did not see every URL answered 200): %s" % bad)
med = lambda rs, key: statistics.median(r[key] for r in rs)
rgs = [float(l) for l in open(work + "/rg.txt")]
rg = statistics.median(rgs)
collect, total, fixed = med(tree, "collect_s"), med(tree, "total_s"), med(one, "collect_s")
last = med(tree, "last_answer_s")
paired = lambda key: statistics.median(r[key] / t for r, t in zip(tree, rgs))
rows = [
    ("collection (to the first request)", "rg -o %.3f s" % rg, "%.3f s" % collect, "%.2fx rg" % paired("collect_s"), "<= 1.5x", paired("collect_s") <= 1.5),
    ("of which fixed (one-file tree)", "", "%.3f s" % fixed, "", "", None),
    ("last answer", "", "%.3f s" % last, "", "", None),
    ("total, %d URLs checked" % urls, "rg -o %.3f s" % rg, "%.3f s" % total, "%.2fx rg" % paired("total_s"), "", None),
]
rss = max(r["rss_kib"] for r in tree) * 1024
per_ref = (rss - cpus * largest) / refs
rows.append(("peak RSS (largest run)", "%d CPUs x %d B buffer" % (cpus, largest), "%.0f MiB" % (rss / 2**20),
             "%.0f B/reference" % per_ref, "< 64 B/reference", per_ref < 64))
for f, a, k, ratio, goal, met in rows:
    print(json.dumps({"figure": f, "anchor": a, "korvel": k, "ratio": ratio, "goal": goal, "met": met}))
EOF
