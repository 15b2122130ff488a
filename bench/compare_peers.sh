#!/usr/bin/env bash
# compare_peers.sh - `korvel check` end to end beside the link checkers people
# use today, in one run, on this machine, against a local nginx farm.
#
#   bench/compare_peers.sh [--runs N] [--lc-runs N] [--no-build] [--no-linkchecker]
#                          [--out DIR] [--keep-tmp]
#
# It copies the shared benchmark harness (default: ../shared/bench beside the
# repository root, or $KORVEL_PEER_HARNESS) to a temporary directory, runs its
# setup.sh (Debian tools, pinned npm peers), builds the release korvel
# (cmake --preset release; target korvel) and runs the harness's run_all.sh
# with that binary in its korvel slot: markdown-link-check (one process and
# sharded over CONC/2 processes), linkinator and korvel over the same links
# corpus, every run validated by the checker's own count and by nginx's access
# log.  The harness has no slot for LinkChecker (Debian package linkchecker),
# so this script runs it next, under the same conditions (same corpus, same
# servers, GNU time, threads = CONC, same timeout, clean environment), validates
# it the same way and merges it into the harness's results before report.py
# writes RESULTS.md.
#
# Results: RESULTS.md, results/*.json and the raw run files (no corpus) are
# copied to --out (default bench/results/peers, git-ignored); a short table is
# printed at the end.  Working files go to a fresh temporary directory (removed
# at the end unless --keep-tmp), or to $BENCH_WORK when set.
#
# Knobs passed through to the harness: RUNS (3), CONC (64), TIMEOUT_S (10),
# EXTRACT_RUNS (5), NGINX_WORKERS.  LC_RUNS (1): LinkChecker runs, about 12 minutes
# each (it waits 0.1-0.6 s before each request, under one lock for all hosts);
# LC_LIMIT (1800): cap per LinkChecker run in seconds.
#
# Network: the harness refuses to run unless every corpus URL is in
# 127.0.0.0/8; nginx listens only there and is stopped by its pid at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SRC=${KORVEL_PEER_HARNESS:-$ROOT/../shared/bench}
OUT=$ROOT/bench/results/peers
BUILD=1
WITH_LC=1
KEEP_TMP=0
export RUNS=${RUNS:-3} CONC=${CONC:-64} TIMEOUT_S=${TIMEOUT_S:-10}
LC_RUNS=${LC_RUNS:-1}
LC_LIMIT=${LC_LIMIT:-1800}    # cap per LinkChecker run, seconds

while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) RUNS=$2; shift 2 ;;
        --lc-runs) LC_RUNS=$2; shift 2 ;;
        --no-build) BUILD=0; shift ;;
        --no-linkchecker) WITH_LC=0; shift ;;
        --out) OUT=$2; shift 2 ;;
        --keep-tmp) KEEP_TMP=1; shift ;;
        -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done

[[ -f $SRC/run_all.sh && -f $SRC/benchlib.py ]] || {
    echo "no harness at $SRC (set KORVEL_PEER_HARNESS to its directory)" >&2; exit 1; }
SRC=$(cd "$SRC" && pwd)

# The farm listens on 127.0.0.X:18080; another farm already there would mix
# its traffic into the access logs that validate every run.
if ss -Hltn 2>/dev/null | awk '{print $4}' | grep -E '^127\.0\.0\.[0-9]+:18080$' >/dev/null; then
    echo "something already listens on 127.0.0.X:18080 (another benchmark farm?); stop it first" >&2
    exit 1
fi

"$ROOT/scripts/install-deps"

KORVEL=$ROOT/build/release/korvel
if (( BUILD )); then
    (cd "$ROOT" && { [[ -f build/release/build.ninja ]] || cmake --preset release >/dev/null; } \
        && cmake --build --preset release --target korvel)
fi
[[ -x $KORVEL ]] || { echo "no release build at $KORVEL" >&2; exit 1; }
KORVEL_VERSION="$(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo unknown)"
export KORVEL KORVEL_VERSION

TMP=$(mktemp -d /tmp/korvel-compare.XXXXXX)
chmod 755 "$TMP"    # LinkChecker, run as root, drops to "nobody", which must read the corpus
H=$TMP/harness
mkdir "$H"
tar -C "$SRC" --exclude=./node_modules --exclude=./results --exclude=./RESULTS.md -cf - . | tar -C "$H" -xf -
chmod -R u+w "$H"
export BENCH_WORK=${BENCH_WORK:-$TMP/work}
mkdir -p "$BENCH_WORK"
chmod 755 "$BENCH_WORK"

started=0
cleanup() {
    if (( started )); then "$H/servers.sh" stop || true; fi
    if (( KEEP_TMP )); then echo "kept $TMP"; else rm -rf "$TMP"; fi
}
trap cleanup EXIT

echo "== harness $SRC copied to $H; work dir $BENCH_WORK; korvel $KORVEL ($KORVEL_VERSION)"
echo "== load before: $(uptime)"
"$H/setup.sh"
# The corpora first: servers.sh takes its listen addresses from their manifests.
[[ -f $BENCH_WORK/corpus.json ]] || python3 "$H/gen_corpus.py"
[[ -f $BENCH_WORK/big.json ]] || python3 "$H/gen_corpus.py" --big
"$H/servers.sh" start
started=1

SKIP_SETUP=1 "$H/run_all.sh"

RUNDIR=$(ls -d "$BENCH_WORK"/runs/links-* | sort | tail -1)
if (( WITH_LC )) && ! command -v linkchecker >/dev/null; then
    echo "== LinkChecker: not installed (apt-cache policy linkchecker: $(apt-cache policy linkchecker | sed -n 3p | xargs))"
    WITH_LC=0
fi
if (( WITH_LC )); then
    LCDIR=$RUNDIR/linkchecker
    mkdir -p "$LCDIR"
    LCRC=$BENCH_WORK/linkcheckerrc
    # threads and timeout as the other checkers; the Markdown plugin on (it is off by default).
    printf '[checking]\nthreads=%s\ntimeout=%s\n\n[MarkdownCheck]\n' "$CONC" "$TIMEOUT_S" > "$LCRC"
    chmod 644 "$LCRC"
    lc_cmd="linkchecker -f $LCRC --check-extern --verbose --no-status -o csv -t $CONC --timeout $TIMEOUT_S corpus"
    lc_version=$(linkchecker --version 2>/dev/null | head -1 | awk '{print $1" "$2}')
    CLEAN_ENV=(env -i "PATH=/usr/local/bin:/usr/bin:/bin" "HOME=${HOME:-/root}" "LANG=C.UTF-8" "TERM=dumb" "NO_COLOR=1")
    echo "== linkchecker ($lc_version)"
    echo "   cd $BENCH_WORK && $lc_cmd"
    : > "$LCDIR/runs.jsonl"
    for i in $(seq 1 "$LC_RUNS"); do
        "$H/servers.sh" rotate-access-log "$LCDIR/pre$i.log"; rm -f "$LCDIR/pre$i.log"
        set +e
        (cd "$BENCH_WORK" && /usr/bin/time -v -o "$LCDIR/run$i.time" \
            timeout -k 10 "$LC_LIMIT" "${CLEAN_ENV[@]}" bash -c "$lc_cmd" \
            > "$LCDIR/run$i.out" 2> "$LCDIR/run$i.err")
        rc=$?
        set -e
        sleep 1.1
        "$H/servers.sh" rotate-access-log "$LCDIR/run$i.access.log"
        python3 - "$H" "$BENCH_WORK/corpus.json" "$LCDIR" "$i" "$rc" <<'EOF'
# Record one LinkChecker run in the harness's format, validated as the harness
# validates the others: exit 0, its own count equal to the expectation, every
# link valid, and nginx's log of the run holding every expected URL, all 200.
import csv, glob, gzip, json, os, re, sys
h, manifest, d, i, rc = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
sys.path.insert(0, h)
import benchlib
man = json.load(open(manifest))
# Its Markdown plugin takes inline links, <autolinks> and reference definitions,
# not bare URLs: the URLs it can find are those written at least once so.
seen = set()
for p in glob.glob(os.path.join(man["dir"], "**", "*.md"), recursive=True):
    t = open(p, encoding="ascii").read()
    seen.update(re.findall(r"\]\((https?://[^)\s]+)\)", t))
    seen.update(re.findall(r"<(https?://[^>\s]+)>", t))
expected = len(seen)
urls = {}
pages = 0
with open(os.path.join(d, "run%d.out" % i), encoding="utf-8", errors="replace") as fh:
    rows = csv.reader((l for l in fh if not l.startswith("#")), delimiter=";")
    header = next(rows, None) or []
    col = {k: n for n, k in enumerate(header)}
    for r in rows:
        if len(r) < len(header):
            continue
        u = r[col["url"]]
        m = benchlib.URL_HOST.match(u.encode())
        if m and benchlib.is_loopback(benchlib.host_of(m.group(1))):
            ok = r[col["valid"]] == "True"
            urls[u] = urls.get(u, True) and ok
        else:
            pages += 1
reported, alive = len(urls), sum(1 for v in urls.values() if v)
log = os.path.join(d, "run%d.access.log" % i)
flt = log + ".corpus"       # robots.txt, fetched once per host, is not a corpus URL
robots = 0
with open(log) as src, open(flt, "w") as dst:
    for line in src:
        f = line.split()
        if len(f) >= 4 and f[3] == "/robots.txt":
            robots += 1
        else:
            dst.write(line)
srv = benchlib.access_stats(flt)
os.remove(flt)
with open(log, "rb") as src, gzip.open(log + ".gz", "wb") as dst:
    dst.write(src.read())
os.remove(log)
srv["robots_txt"] = robots
wall, rss = benchlib.parse_time_v(os.path.join(d, "run%d.time" % i))
user, sys_ = benchlib.parse_time_cpu(os.path.join(d, "run%d.time" % i))
problems = []
if rc != 0:
    problems.append("exit status %d" % rc)
if reported != expected:
    problems.append("reported %d links, expected %d" % (reported, expected))
if alive != reported:
    problems.append("%d of %d reported links not OK" % (reported - alive, reported))
if srv["distinct_targets"] != expected:
    problems.append("server saw %d distinct URLs, expected %d" % (srv["distinct_targets"], expected))
if srv["non200"]:
    problems.append("%d non-200 responses" % srv["non200"])
note = ("found %d of the %d distinct URLs: the %d others stand only as bare URLs, which its "
        "Markdown plugin does not take; %d local rows; %d robots.txt requests not counted"
        % (reported, man["distinct_urls"], man["distinct_urls"] - expected, pages, robots))
rec = {"peer": "linkchecker", "run": i, "kind": "linkchecker", "wall_s": wall, "max_rss_kib": rss,
       "user_s": user, "sys_s": sys_, "rc": rc, "reported": reported, "alive": alive,
       "expected": expected, "expect_key": "markdown_link_urls", "note": note, "server": srv,
       "valid": not problems, "problems": problems}
with open(os.path.join(d, "runs.jsonl"), "a") as fh:
    fh.write(json.dumps(rec) + "\n")
print("  [%s] linkchecker run %d: wall %.2fs, maxRSS %d MiB, reported %d/%d, server %d req, "
      "%d distinct%s" % ("OK " if not problems else "BAD", i, wall or -1, (rss or 0) // 1024,
      reported, expected, srv["requests"], srv["distinct_targets"],
      "" if not problems else "  PROBLEMS: " + "; ".join(problems)))
EOF
    done
    python3 - "$LCDIR/meta.jsonl" "$lc_version" "$lc_cmd" "$BENCH_WORK" "$CONC" <<'EOF'
import json, sys
meta, version, cmd, cwd, conc = sys.argv[1:]
json.dump({"peer": "linkchecker", "version": version, "command": cmd, "cwd": cwd,
           "notes": "1 process, %s threads; dedups globally; waits 0.1-0.6 s between two requests "
                    "to one host (its built-in limit, lifted only for servers that send a "
                    "LinkChecker header); fetches robots.txt per host" % conc}, open(meta, "w"))
open(meta, "a").write("\n")
EOF
    python3 "$H/benchlib.py" summarize "$LCDIR/runs.jsonl" "$H/results/links.json" \
        --meta "$LCDIR/meta.jsonl" --context "$RUNDIR/context.json" --merge-from "$H/results/links.json"
    cat >> "$H/peer_notes.md" <<EOF

**LinkChecker** (added by korvel's bench/compare_peers.sh; the harness has no slot for it).
$lc_version from Debian, \`$lc_cmd\` (threads = $CONC, timeout $TIMEOUT_S s, the MarkdownCheck
plugin enabled in its config file; the directory is walked through its own file:// listings).
Its Markdown plugin takes \`[text](url)\`, \`<url>\` and reference definitions but not bare URLs, so it
can find only the distinct URLs written at least once in one of those forms; that is its
expectation (run validated against it and against nginx's log). It waits a random 0.1-0.6 s
between two requests to the same host (20 hosts here) unless the server sends a "LinkChecker"
header, which this farm does not: that, not the thread count, sets its pace. It fetches
/robots.txt once per host (not counted as corpus URLs). It runs $LC_RUNS time(s), not $RUNS, because each
run takes minutes.
EOF
fi

python3 "$H/report.py"
echo "== load after: $(uptime)"

# The short table: one row per checker, and the goal.
python3 - "$H/results/links.json" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
distinct = d.get("context", {}).get("corpus", {}).get("distinct_urls")
rows = []
for e in d["peers"]:
    if e["peer"] == "linkinator-timeout":
        continue            # the harness's own proof that linkinator skips work with --timeout
    wall = e.get("wall_median_s")
    checked = (e.get("server") or {}).get("distinct_targets")   # distinct URLs nginx saw
    rows.append((e["peer"], e.get("valid_runs", 0), e.get("runs", 0), e.get("reported"),
                 e.get("expected"), wall, (checked / wall) if (wall and checked) else None,
                 e.get("max_rss_kib_median")))
print()
print("| checker | valid runs | URLs found / expected | wall (median) | URLs/s | peak RSS |")
print("|---|---|---:|---:|---:|---:|")
for p, v, n, f, x, w, u, r in rows:
    print("| %s | %d of %d | %s / %s | %s | %s | %s |" % (
        p, v, n, f, x, "%.2f s" % w if w else "—", "{:,.0f}".format(u) if u else "—",
        "%.0f MiB" % (r / 1024) if r else "—"))
k = next((r for r in rows if r[0] == "korvel"), None)
others = [r for r in rows if r[0] != "korvel" and r[1] > 0 and r[5]]
if k and k[1] > 0 and others:
    fastest = min(others, key=lambda r: r[5])
    speed = fastest[5] / k[5]
    least = min(r[7] for r in others if r[7])
    print()
    print("korvel: %.1fx faster than the fastest peer (%s, %.2f s); peak RSS %.0f MiB against "
          "the least of the peers %.0f MiB; goal (>= 10x faster, less memory than any): %s" % (
              speed, fastest[0], fastest[5], k[7] / 1024, least / 1024,
              "met" if speed >= 10 and k[7] < least else "NOT met"))
elif k:
    print("\nkorvel: no valid run - see RESULTS.md")
print("\nwall = median wall time of the valid runs; URLs/s = distinct URLs checked (as nginx saw them) / wall; peak RSS = "
      "GNU time's maximum resident set size of the largest single process (per process for mlc-par)."
      " distinct corpus URLs: %s" % distinct)
EOF

mkdir -p "$OUT"
cp "$H/RESULTS.md" "$OUT/"
cp -r "$H/results" "$OUT/"
rm -rf "$OUT/runs"
mkdir -p "$OUT/runs"
cp -r "$RUNDIR" "$OUT/runs/"
echo "results: $OUT/RESULTS.md (raw runs in $OUT/runs)"
