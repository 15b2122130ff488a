#!/usr/bin/env bash
# One short, repeatable fuzzing run of one harness, as `make test` runs it: a fixed seed and a
# fixed number of runs from the committed corpus, on one core. New inputs and a crash go to the
# work directory, never into the repository; a crash, a broken invariant, a leak or a hang
# makes the exit status non-zero.
#   tests/fuzz/short_run.sh HARNESS CORPUS WORK_DIR RUNS
set -euo pipefail

harness=$1
corpus=$2
work=$3
runs=$4

rm -rf "$work"
mkdir -p "$work/corpus" "$work/crashes"
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}${symbolizer:+:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$harness" -seed=1 -runs="$runs" -timeout=120 -report_slow_units=1000000 -close_fd_mask=1 \
  -artifact_prefix="$work/crashes/" "$work/corpus" "$corpus"
