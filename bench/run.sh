#!/bin/sh
# Runs every benchmark of the release build, one after another. Each prints its own figures.
# All traffic goes to servers the benchmarks start on 127.0.0.0/8.
set -eu
build=${1:-build/release}
"$build/bench/extract_bench"
"$build/bench/ignore_bench"
"$build/bench/tui_loop_bench"
bench/discovery_bench.sh "$build"
bench/check_bench.sh "$build"
export KORVEL="$build/korvel"
bench/peers_bench.sh
bench/capacity_bench.sh
bench/big_corpus_bench.sh
bench/many_files_bench.sh
bench/outputs_memory_bench.sh
bench/simnet/simnet_bench.sh
