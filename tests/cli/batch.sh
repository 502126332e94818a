#!/usr/bin/env bash
# The batch form with several jobs: every file gets its own generator in its initial
# state, so each result equals the file's run on its own and, for PNG inputs, the
# engine's result with a fresh generator. Output names and formats, alpha kept, files
# really worked on at once, --no-clobber, the same batch through GNU parallel, and the
# progress line under a terminal.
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

# Under load: many files at once, good and damaged mixed, with no lock around the
# codecs. Every good result is its run alone, every damaged file is named once, with
# its own reason, three times over.
mkdir load load-out
for i in $(seq 1 24); do cp "${inputs[$((i % 4))]}" "load/good-$i.${inputs[$((i % 4))]##*.}"; done
for i in $(seq 1 8); do
  source=${inputs[$((i % 2))]}
  head -c $(($(stat -c %s "$source") * (20 + 8 * i) / 100)) "$source" > "load/cut-$i.png"
done
for round in 1 2 3; do
  rm -f load-out/*
  "$tool" -q -c 60 -m 2 -j 16 -o load-out load/* 2>stderr.txt
  rc=$?
  [ "$rc" -eq 1 ] || fail "load $round: exit code $rc"
  for i in $(seq 1 8); do
    [ "$(grep -c "^shardweave-cli: load/cut-$i.png: damaged or truncated file" stderr.txt)" -eq 1 ] ||
      fail "load $round: cut-$i.png not refused once: $(grep "cut-$i.png" stderr.txt)"
  done
  [ "$(wc -l < stderr.txt)" -eq 8 ] || fail "load $round: messages $(cat stderr.txt)"
  for i in $(seq 1 24); do
    name=$(basename "${inputs[$((i % 4))]%.*}")
    cmp -s "load-out/good-$i.png" "single/$name.png" || fail "load $round: good-$i differs from its run alone"
  done
  [ -z "$(ls load-out | grep cut)" ] || fail "load $round: outputs for damaged files"
done

# Names: the last extension goes, the format's comes; -f takes a leading dot too.
mkdir names
cp "$sample" a.v1.png && cp "$rgba" a.v2.png
"$tool" -q -c 30 -o names a.v1.png a.v2.png && "$tool" -q -c 30 -f jpg -o names a.v1.png &&
  "$tool" -q -c 30 -f .tif -o names a.v2.png || fail "names: exit code"
[ "$(ls names | tr '\n' ' ')" = "a.v1.jpg a.v1.png a.v2.png a.v2.tif " ] || fail "names: $(ls names)"
[ "$(head -c 3 names/a.v1.jpg | od -An -tx1 | tr -d ' ')" = ffd8ff ] || fail "names: a.v1.jpg is not a JPEG"
[ "$(head -c 2 names/a.v2.tif)" = II ] || [ "$(head -c 2 names/a.v2.tif)" = MM ] || fail "names: a.v2.tif is not a TIFF"
"$tool" -c 30 a.v1.png a1.png && cmp -s names/a.v1.png a1.png ||
  fail "names: a.v1.png is not the file's own result"

# Grey with alpha keeps its alpha; grey is repeated into R, G and B.
convert -size 40x30 gradient:black-white -alpha set -channel A -evaluate set 25% +channel grey-alpha.png
"$tool" -c 20 grey-alpha.png ga.png || fail "grey+alpha: exit code"
[ "$(convert ga.png -alpha extract -format %c histogram:info:- | tr -s ' ' | cut -d' ' -f2-3)" = "1200: (64,64,64)" ] ||
  fail "grey+alpha: alpha $(convert ga.png -alpha extract -format %c histogram:info:- | head -3)"
[ "$(convert ga.png -format '%[fx:maxima.r-minima.r > 0 && mean.r == mean.g && mean.g == mean.b]' info:)" = 1 ] ||
  fail "grey+alpha: colours are not grey"

# -j works on files at once: the second input, a FIFO, is fed before the first, which
# a single job would wait on for ever.
mkfifo first.png second.png
"$tool" -q -c 20 -j 2 -o names first.png second.png &
pid=$!
if timeout 30 sh -c 'cat "$1" > second.png' sh "$sample"; then
  cat "$sample" > first.png
else
  fail "jobs: the second file was not read while the first waited"
  kill "$pid"; cat "$sample" > first.png 2>/dev/null &
fi
wait "$pid" || fail "jobs: exit code"
rm -f first.png second.png

# --no-clobber leaves outputs that exist, so a batch cut short resumes where it stopped.
rm -f out/*
"$tool" -q -c 60 -m 2 -o out "${inputs[@]}" || fail "no-clobber: first run"
cp -p out/rgba.png rgba-kept.png
echo stand-in > out/sample.png
rm out/small.png
"$tool" -q -n -c 60 -m 2 -o out "${inputs[@]}" || fail "no-clobber: exit code"
[ "$(cat out/sample.png)" = stand-in ] || fail "no-clobber: an existing output was replaced"
cmp -s out/small.png single/small.png || fail "no-clobber: the missing output was not made as before"
[ out/rgba.png -ot rgba-kept.png ] || [ "$(stat -c %Y out/rgba.png)" = "$(stat -c %Y rgba-kept.png)" ] ||
  fail "no-clobber: an existing output was written again"

# The same batch through GNU parallel, one file a call, gives the same bytes.
if command -v parallel >/dev/null; then
  rm -f out/*
  "$tool" -q -c 60 -m 2 -o out "${inputs[@]}" || fail "parallel: the plain batch"
  mkdir spread
  parallel --will-cite -j 3 "$tool" -q -c 60 -m 2 -o spread {} ::: "${inputs[@]}" || fail "parallel: exit code"
  for input in "${inputs[@]}"; do
    name=$(basename "${input%.*}")
    cmp -s "spread/$name.png" "out/$name.png" || fail "parallel: $name differs from the plain batch"
  done
else
  echo "GNU parallel is not installed (scripts/setup.sh installs it): its check is skipped"
fi

# The bar counts pixels: two tiny files done of three is still near the start, and
# reading and writing show as stages of their own.
convert -size 1600x1200 -seed 3 plasma:fractal -depth 8 big.png
script -qec "'$tool' -c 60 -o out in/small.tif in/rgba.png big.png" /dev/null >terminal.txt
at_two=$(tr '\r' '\n' < terminal.txt | grep -m1 '2/3 files' | grep -o '[0-9]*%' | tr -d %)
[ -n "$at_two" ] && [ "$at_two" -lt 10 ] || fail "progress by pixels: at 2/3 files it shows ${at_two:-nothing}%"
script -qec "'$tool' -c 60 big.png out/big-one.png" /dev/null >terminal.txt
grep -q 'big.png: reading' terminal.txt && grep -q 'big.png: writing' terminal.txt ||
  fail "progress of reading and writing: $(tr '\r' '\n' < terminal.txt | tail -3)"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all checks passed"
