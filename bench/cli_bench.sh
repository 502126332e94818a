#!/usr/bin/env bash
# The batch row of the benchmark: shardweave-cli -j N on a folder of PNG photos against
# the libvips floor, N processes side by side decoding the same inputs and encoding the
# same results (kept uncompressed beforehand), for N = 4 and N = all cores; the two take turns round
# after round, so a slow spell of the machine weighs on both. Then the tool's work
# between decode and encode against OpenCV's labels plus fill on the same decoded buffer.
# The files are made here and removed afterwards.
# usage: bench/cli_bench.sh [BUILD_DIR]   (default build/; env: FILES=24 MP=12 ROUNDS=3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tool=$build/cli/shardweave-cli
files=${FILES:-24} mp=${MP:-12} rounds=${ROUNDS:-3}
cores=$(nproc)
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
core_lib=$(find "$build" -name libshardweave_core.a | head -1)
opencv=()
if pkg-config --exists opencv4; then
  opencv=(-DSHARDWEAVE_HAVE_OPENCV $(pkg-config --cflags --libs opencv4))
fi
# shellcheck disable=SC2046
c++ -O2 -std=c++17 -I"$root" "$root/bench/cli_bench.cpp" "$core_lib" $(pkg-config --cflags --libs vips) \
  "${opencv[@]}" -o "$work/cli_bench"

# Photo-like content: smooth plasma with fine grain, 4:3, one file copied under many names.
height=$(awk -v mp="$mp" 'BEGIN { printf "%d", sqrt(mp * 1e6 * 3 / 4) + 0.5 }')
width=$(awk -v mp="$mp" -v h="$height" 'BEGIN { printf "%d", mp * 1e6 / h + 0.5 }')
mkdir "$work/in"
convert -size "${width}x${height}" -seed 11 plasma:fractal -blur 0x2 -attenuate 0.3 +noise Gaussian \
  -depth 8 PNG24:"$work/in/photo-1.png"
for ((i = 2; i <= files; ++i)); do cp "$work/in/photo-1.png" "$work/in/photo-$i.png"; done
inputs=("$work"/in/*.png)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Batch: $files PNG files of ${width}x${height}, --cells 100, medians of $rounds rounds taking turns"
mkdir "$work/one" "$work/raw"
start=$(now)
"$tool" -q -c 100 -j 1 -o "$work/one" "${inputs[@]}"
echo "-j 1, once: $(elapsed "$start") s"
"$work/cli_bench" raw "$work/raw" "$work"/one/*.png
echo
echo "| N | floor s | shardweave-cli -j N s | ratio | target | met | outputs as -j 1 |"
echo "|---|---|---|---|---|---|---|"
for n in 4 "$cores"; do
  floor=() ours=()
  identical=yes
  for ((r = 0; r < rounds; ++r)); do
    rm -rf "$work/floor" "$work/out" && mkdir "$work/floor" "$work/out"
    start=$(now)
    printf '%s\0' "${inputs[@]}" | xargs -0 -P "$n" -n $(((files + n - 1) / n)) "$work/cli_bench" floor "$work/floor" "$work/raw"
    floor+=("$(elapsed "$start")")
    start=$(now)
    "$tool" -q -c 100 -j "$n" -o "$work/out" "${inputs[@]}"
    ours+=("$(elapsed "$start")")
    for f in "$work"/one/*.png; do cmp -s "$f" "$work/out/${f##*/}" || identical=no; done
  done
  f=$(median "${floor[@]}") o=$(median "${ours[@]}")
  awk -v n="$n" -v f="$f" -v o="$o" -v same="$identical" 'BEGIN {
    r = o / f; printf "| %d | %.2f | %.2f | %.2f | 1.5 | %s | %s |\n", n, f, o, r, (r <= 1.5 ? "yes" : "no"), same }'
done

echo
echo "Between decode and encode, one ${width}x${height} file, one thread each, medians of 7 turns:"
echo
"$work/cli_bench" work "${inputs[0]}" 100 1000000
