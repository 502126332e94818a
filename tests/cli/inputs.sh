#!/usr/bin/env bash
# What shardweave-cli makes of inputs that are not plain files of sRGB pixels: damaged
# files, refused every time although libvips' truncation check can race; other colour
# codings, converted to the sRGB a viewer shows; streams, FIFOs and endless devices;
# standard input and output; and signals, which leave no temporary file behind.
# usage: inputs.sh SHARDWEAVE_CLI
set -uo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
leftovers() { find . -name '.shardweave-*' | grep -q . && fail "$1: a temporary file is left: $(find . -name '.shardweave-*')"; }

# Damaged files, small and large, cut at several places: each one refused every time,
# and a good output of the same name stays as it was. The race shows in a few runs of
# six on a small PNG, so every small cut file runs ten times, a large one six.
convert -size 64x43 -seed 7 plasma:fractal -depth 8 small.png
convert -size 600x450 -seed 7 plasma:fractal -depth 8 large.png
for size in small large; do
  convert $size.png -interlace PNG $size-interlaced.png
  convert $size.png -quality 90 $size-baseline.jpg
  convert $size.png -quality 90 -interlace JPEG $size-progressive.jpg
done
"$tool" small.png good.png || exit 1
cp good.png good-before.png
for file in small.png small-interlaced.png small-baseline.jpg small-progressive.jpg \
            large.png large-interlaced.png large-baseline.jpg large-progressive.jpg; do
  bytes=$(stat -c %s "$file")
  runs=10
  [[ $file == large* ]] && runs=6
  for percent in 30 60 90; do
    cut=cut-$percent-$file
    head -c $((bytes * percent / 100)) "$file" > "$cut"
    for ((run = 1; run <= runs; ++run)); do
      "$tool" "$cut" good.png 2>stderr.txt
      rc=$?
      if [ "$rc" -ne 1 ] || ! grep -q "^shardweave-cli: $cut: damaged or truncated file" stderr.txt; then
        fail "$cut, run $run: exit code $rc, stderr '$(cat stderr.txt)'"
        break
      fi
    done
  done
done
cmp -s good.png good-before.png || fail "damaged: the good output was replaced"
leftovers damaged

# Other colour codings reach the mosaic as sRGB. CIELab in 16 bits converts back to
# the pixels it came from (to within rounding); a uniform Radiance image of sRGB 128
# stored as linear light is 128 again, not its packed RGBE bytes;
# the alpha of a CIELab file with alpha is kept. CMYK is refused.
convert small.png -depth 16 -colorspace Lab lab16.tif
convert small.png -alpha set -channel A -evaluate set 50% +channel -colorspace Lab lab-alpha.tif
convert -size 40x30 'xc:gray(50%)' -colorspace RGB grey.hdr
convert small.png -colorspace CMYK cmyk.jpg
"$tool" small.png expected.png
"$tool" lab16.tif lab16.png && [ "$(compare -metric AE -fuzz 3% expected.png lab16.png null: 2>&1)" = 0 ] ||
  fail "CIELab 16-bit: $(compare -metric AE -fuzz 3% expected.png lab16.png null: 2>&1) pixels differ by more than 3%"
"$tool" lab-alpha.tif lab-alpha.png &&
  [ "$(convert lab-alpha.png -alpha extract -format '%[fx:minima]:%[fx:maxima]' info:)" = "$(convert -size 1x1 'xc:gray(128)' -format '%[fx:minima]:%[fx:maxima]' info:)" ] ||
  fail "CIELab with alpha: alpha is $(convert lab-alpha.png -alpha extract -format %c histogram:info:- | head -2)"
"$tool" grey.hdr grey.png && colours=$(convert grey.png -format %c histogram:info:- | tr -s ' ') &&
  [[ $colours =~ ^\ ?1200:\ \(12[789],12[789],12[789],255\) ]] || fail "Radiance: colours $colours"
"$tool" cmyk.jpg cmyk.png 2>stderr.txt
[ $? -eq 1 ] && grep -q '^shardweave-cli: cmyk.jpg: CMYK images are not supported' stderr.txt ||
  fail "CMYK: $(cat stderr.txt)"

# Standard input and output, FIFOs and process substitution give the file's own result.
"$tool" -c 40 small.png expected.png
cat small.png | "$tool" -c 40 - stdin.png && cmp -s stdin.png expected.png || fail "stdin: not the file's result"
"$tool" -c 40 small.png - > stdout.png && cmp -s stdout.png expected.png || fail "stdout: not the file's result"
"$tool" -c 40 -f tif small.png - | head -c 2 | grep -q II || fail "stdout with --format tif: not a TIFF"
"$tool" -c 40 /dev/stdin fromdev.png < small.png && cmp -s fromdev.png expected.png || fail "/dev/stdin"
"$tool" -c 40 <(cat small.png) substituted.png && cmp -s substituted.png expected.png ||
  fail "process substitution"
mkfifo pipe.png
(cat small.png > pipe.png &)
timeout 60 "$tool" -c 40 pipe.png fifo.png && cmp -s fifo.png expected.png || fail "FIFO: exit code $?"

# A FIFO as OUTPUT is written into, never replaced by a file (the same path serves
# devices; the test leaves the system's own devices alone).
mkfifo out-pipe
(cat out-pipe > from-pipe.png &)
timeout 60 "$tool" -c 40 -f png small.png out-pipe && [ -p out-pipe ] || fail "FIFO output: exit code or the FIFO replaced"
for _ in 1 2 3 4 5 6 7 8 9 10; do cmp -s from-pipe.png expected.png && break; sleep 0.2; done
cmp -s from-pipe.png expected.png || fail "FIFO output: not the file's result"

# Streams that never end, or end in no image, are refused within a bound. libvips'
# ImageMagick loader claims any start, zeros too, so /dev/zero may run to the cap.
timeout 60 "$tool" /dev/zero r.png 2>stderr.txt
[ $? -eq 1 ] && grep -Eq '^shardweave-cli: /dev/zero: (not an image file|more than 1024 MiB read)' stderr.txt ||
  fail "/dev/zero: $(cat stderr.txt)"
{ cat small.png; cat /dev/zero; } | timeout 60 "$tool" - r.png 2>stderr.txt
[ $? -eq 1 ] && grep -q '^shardweave-cli: standard input: more than 1024 MiB read from a stream' stderr.txt ||
  fail "endless stream: $(cat stderr.txt)"
head -c 1000 small.png | "$tool" - r.png 2>stderr.txt
[ $? -eq 1 ] && grep -q '^shardweave-cli: standard input: damaged or truncated' stderr.txt ||
  fail "cut stream: $(cat stderr.txt)"
[ -e r.png ] && fail "streams: an output for a refused input"

# A signal at any moment ends the run with the signal's status and leaves the old
# output whole or the new one complete, never a temporary file. The delays spread
# over reading, the mosaic and the write of a large TIFF.
convert -size 1600x1200 plasma:fractal -depth 8 signal.png
"$tool" -c 5 small.png signal.tif && cp signal.tif signal-old.tif
"$tool" -c 3000 signal.png signal-new.tif
for sig in INT TERM HUP; do
  for delay in 0.03 0.12 0.25 0.4; do
    cp signal-old.tif signal.tif
    "$tool" -c 3000 signal.png signal.tif 2>/dev/null &
    pid=$!
    sleep "$delay"
    kill -s "$sig" "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rc=$?
    if [ "$rc" -ne 0 ] && [ "$rc" -ne $((128 + $(kill -l "$sig"))) ]; then
      fail "SIG$sig after $delay s: exit code $rc"
    fi
    cmp -s signal.tif signal-old.tif || cmp -s signal.tif signal-new.tif ||
      fail "SIG$sig after $delay s: the output is neither the old one nor the new one"
    leftovers "SIG$sig after $delay s"
  done
done

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all checks passed"
