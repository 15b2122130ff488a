#!/usr/bin/env bash
# Fuzzes every harness at once for FUZZ_SECONDS on all cores, from the committed corpus, and
# prints what each run did. New inputs and crashes go to the work directory, never into the
# repository; a crash makes the exit status 1.
#   tests/fuzz/run.sh BUILD_DIR WORK_DIR SECONDS
set -euo pipefail

build=$1
work=$2
seconds=$3
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus

harnesses=()
for dir in "$corpus"/*/; do harnesses+=("$(basename "$dir")"); done
cores=$(nproc)
count=${#harnesses[@]}

symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}${symbolizer:+:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The coverage that the committed corpus alone reaches.
seed_coverage() {
  "$build/fuzz_$1" -runs=0 -close_fd_mask=1 "$corpus/$1" 2>&1 |
    sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -1
}

declare -A jobs seeds
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  # Every core gets a job: the first harnesses take the cores that do not divide evenly.
  jobs[$h]=$(( cores / count + (i < cores % count ? 1 : 0) ))
  (( jobs[$h] > 0 )) || jobs[$h]=1
  rm -rf "${work:?}/$h"
  mkdir -p "$work/$h/corpus" "$work/$h/crashes"
  seeds[$h]=$(seed_coverage "$h")
done

echo "Fuzzing ${count} harnesses for ${seconds}s on ${cores} cores; work in $work"
pids=()
for h in "${harnesses[@]}"; do
  # An input that runs for two minutes counts as a hang; slow inputs below that are no fault
  # (a loaded machine makes any input slow), so none is kept.
  "$build/fuzz_$h" -fork="${jobs[$h]}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=120 -report_slow_units=1000000 \
    -close_fd_mask=1 -artifact_prefix="$work/$h/crashes/" \
    "$work/$h/corpus" "$corpus/$h" >"$work/$h/log" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

status=0
printf '%-14s %12s %16s %12s %8s\n' harness executions "coverage" "new inputs" crashes
for h in "${harnesses[@]}"; do
  last=$(grep -E '^#[0-9]+: cov:' "$work/$h/log" | tail -1 || true)
  execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$last")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  inputs=$(find "$work/$h/corpus" -type f | wc -l)
  crashes=$(find "$work/$h/crashes" -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-14s %12s %16s %12s %8s\n' "$h" "${execs:-0}" "${seeds[$h]:-?} -> ${cov:-?}" \
    "$inputs" "$crashes"
  (( crashes == 0 )) || status=1
done
if (( status != 0 )); then
  echo "Crashes are in $work/*/crashes; the logs beside them say what broke."
  echo "tests/fuzz/README.md says how to minimise one and keep it in the corpus."
fi
exit $status
