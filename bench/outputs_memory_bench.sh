#!/bin/bash
# What the JSON file and the Markdown report cost in memory: korvel check over 200,000 distinct
# URLs that all fail (404 from 20 loopback nginx hosts), written 200 files of 1,000 lines, with
# no output file, with --json-out and with --md-out, in turn, RUNS times. The anchor is the
# peak RSS of the run without an output file (it holds the same results); each file's run is
# set beside it. Each run is validated: exit status 1 (links failed), and every URL in the
# file (one JSON element, one report entry per URL).
#
#   bench/outputs_memory_bench.sh
#
# Environment: KORVEL (build/release/korvel), RUNS (3), URLS (200000), KEEP.
# Goal: the peak RSS of a run with either file at most 1.5x that of the run without.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

runs=${RUNS:-3}
urls=${URLS:-200000}
port=18680
for tool in /usr/bin/time curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps bench)" >&2; exit 1; }
done

bench_start outputs-memory
bench_korvel
bench_nginx "$port" 20 4 off 404
python3 - "$work/tree" "$urls" "$port" <<'EOF'
import os, sys
root, urls, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per_file = 1000
os.makedirs(root)
for f in range(0, urls, per_file):
    with open(os.path.join(root, "doc%04d.md" % (f // per_file)), "w") as out:
        for u in range(f, min(f + per_file, urls)):
            out.write("- see http://127.0.0.%d:%d/docs/section-%d/page-%07d.html\n" % (u % 20 + 1, port, u % 97, u))
EOF

# One korvel run with the output flags given: its peak RSS in KiB and the output file's size,
# as one line of JSON.
korvel_run() {
  local name=$1 rc
  shift
  rm -f "$work/out.json" "$work/out.md"
  set +e
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 \
    /usr/bin/time -v -o "$work/time.txt" "$korvel" check --concurrency 64 --timeout 10 "$@" tree \
    >"$work/out.txt" 2>&1)
  rc=$?
  set -e
  [[ $rc == 1 ]] || { tail -5 "$work/out.txt" >&2; echo "korvel exited $rc, not 1" >&2; exit 1; }
  python3 - "$name" "$work" "$urls" <<'EOF'
import json, os, sys
name, work, urls = sys.argv[1], sys.argv[2], int(sys.argv[3])
kib = next(int(l.split()[-1]) for l in open(work + "/time.txt") if "Maximum resident set size" in l)
size = 0
if name == "json":
    size = os.path.getsize(work + "/out.json")
    n = len(json.load(open(work + "/out.json")))
    if n != urls:
        sys.exit("the JSON file holds %d failures, not %d" % (n, urls))
elif name == "md":
    size = os.path.getsize(work + "/out.md")
    n = sum(1 for l in open(work + "/out.md") if l.startswith("- 404 "))
    if n != urls:
        sys.exit("the report holds %d entries, not %d" % (n, urls))
print(json.dumps({"name": name, "rss_kib": kib, "size": size}))
EOF
}

: >"$work/runs.jsonl"
for ((r = 1; r <= runs; r++)); do
  korvel_run none | tee -a "$work/runs.jsonl"
  korvel_run json --json-out out.json | tee -a "$work/runs.jsonl"
  korvel_run md --md-out out.md | tee -a "$work/runs.jsonl"
done

python3 - "$work/runs.jsonl" "$urls" <<'EOF' | bench_table
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
urls = int(sys.argv[2])
med = lambda name, key: statistics.median(r[key] for r in rows if r["name"] == name)
none = med("none", "rss_kib")
for name, flag in (("json", "--json-out"), ("md", "--md-out")):
    rss, size = med(name, "rss_kib"), med(name, "size")
    ratio = rss / none
    print(json.dumps({"figure": "peak RSS, %d failing URLs, %s (file %.0f MiB)" % (urls, flag, size / 2**20),
                      "anchor": "no file %.0f MiB" % (none / 1024), "korvel": "%.0f MiB" % (rss / 1024),
                      "ratio": "%.2fx" % ratio, "goal": "<= 1.5x", "met": ratio <= 1.5}))
EOF
