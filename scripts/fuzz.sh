#!/usr/bin/env bash
# Builds the engine's fuzz target with clang into build-fuzz/ (or $BUILD_DIR) and runs
# it for FUZZ_SECONDS seconds (default 60), starting from the seeds in fuzz/corpus.
# New inputs collect in build-fuzz/corpus, so local runs build on each other. A finding
# is written to build-fuzz/crash-* (or leak-*, timeout-*) and fails the script.
# Extra arguments go to the fuzzer, e.g. scripts/fuzz.sh -jobs=8.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DSHARDWEAVE_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target mosaic_fuzz -j "$(nproc)"
mkdir -p "$build/corpus"
log=$build/fuzz.log
status=0
"$build/fuzz/mosaic_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$build/" "$@" "$build/corpus" "$root/fuzz/corpus" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log" >&2
  echo "fuzz: mosaic_fuzz failed (exit $status); full log in $log" >&2
  exit "$status"
fi
echo "fuzz: $(grep -m1 '^stat::number_of_executed_units' "$log" | cut -d: -f4 | tr -d ' ') inputs in ${seconds}s, no finding"
