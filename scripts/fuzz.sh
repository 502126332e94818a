#!/usr/bin/env bash
# Builds the engine's fuzz target with clang into build-fuzz/ (or $BUILD_DIR) and runs
# it for FUZZ_SECONDS seconds (default 60), starting from the seeds in fuzz/corpus.
# New inputs collect in build-fuzz/corpus, so local runs build on each other. A finding
# is written to build-fuzz/findings/ (crash-*, leak-*, timeout-*, oom-*) and fails the
# script.
# Extra arguments go to the fuzzer, e.g. scripts/fuzz.sh -fork=8 for eight processes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DSHARDWEAVE_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target mosaic_fuzz -j "$(nproc)"
findings=$build/findings
rm -rf "$findings"
mkdir -p "$build/corpus" "$findings"
log=$build/fuzz.log
status=0
"$build/fuzz/mosaic_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "$build/corpus" "$root/fuzz/corpus" >"$log" 2>&1 || status=$?
# With -fork the fuzzer can end with 0 after a finding; the written input still counts.
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  tail -n 80 "$log" >&2
  echo "fuzz: mosaic_fuzz failed (exit $status); log in $log, inputs in $findings:" >&2
  ls "$findings" >&2
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "fuzz: ${seconds}s${runs:+, $runs inputs}, no finding"
