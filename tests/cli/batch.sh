#!/usr/bin/env bash
# The batch form with several jobs: every file gets its own generator in its initial
# state, so each result equals the file's run on its own and, for PNG inputs, the
# engine's result with a fresh generator. Also the progress line, under a terminal.
# usage: batch.sh SHARDWEAVE_CLI MOSAIC_COMPARE SAMPLE_PNG RGBA_PNG
set -uo pipefail
tool=$1 compare_tool=$2 sample=$3 rgba=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir in out single
cp "$sample" in/sample.png
cp "$rgba" in/rgba.png
"$tool" -c 500 -m 0 "$sample" in/shards.tif && "$tool" -c 9 "$rgba" in/small.tif || exit 1
inputs=(in/sample.png in/rgba.png in/shards.tif in/small.tif)

for jobs in 1 3 8; do
  rm -f out/*
  "$tool" --cells 60 --min-size 2 --jobs "$jobs" -o out "${inputs[@]}" 2>stderr.txt ||
    fail "jobs $jobs: exit code $?: $(cat stderr.txt)"
  [ -s stderr.txt ] && fail "jobs $jobs: stderr is not a terminal, yet: $(cat stderr.txt)"
  for input in "${inputs[@]}"; do
    name=$(basename "${input%.*}")
    [ -f "single/$name.png" ] || "$tool" -c 60 -m 2 "$input" "single/$name.png"
    cmp -s "out/$name.png" "single/$name.png" || fail "jobs $jobs: $name differs from its run alone"
  done
done
for name in sample rgba; do
  "$compare_tool" "in/$name.png" "out/$name.png" 60 2 >/dev/null || fail "$name: not the engine's result"
done

# The progress line goes to a terminal: stages, files done, 100% at the end.
script -qec "'$tool' -c 60 -j 2 -o out ${inputs[*]}" /dev/null >terminal.txt
grep -q '4/4 files' terminal.txt && grep -q '100%' terminal.txt && grep -Eq 'growing|filling' terminal.txt ||
  fail "progress: $(tr '\r' '\n' < terminal.txt | tail -3)"
script -qec "'$tool' -c 60 in/sample.png out/one.png" /dev/null >terminal.txt
grep -q 'sample.png: fill' terminal.txt || fail "progress of one file: $(tr '\r' '\n' < terminal.txt | tail -3)"
script -qec "'$tool' --quiet -c 60 -j 2 -o out ${inputs[*]}" /dev/null >terminal.txt
[ -s terminal.txt ] && fail "--quiet still drew: $(cat terminal.txt)"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all checks passed"
