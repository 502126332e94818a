#!/usr/bin/env bash
# Times whole calls in one headless GIMP run on RGB images of 12 and 48 megapixels: the
# bare transfer plug-in (read the drawable through pixel regions, write a new layer
# through shadow tiles), the lean transfer (the same through tiles, nothing fetched for
# writing), the filter with 100 cells, and GIMP's plug-in-mosaic, taking turns round
# after round. Prints the medians, each target with its measured ratio, and which are met.
# usage: bench/gimp_bench.sh [BUILD_DIR [ROUNDS]]   (build with scripts/build.sh first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
rounds=${2:-9}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for p in shardweave:plug-ins/shardweave bare_transfer:bench/plug-ins/bare_transfer \
         lean_transfer:bench/plug-ins/lean_transfer; do
  name=${p%%:*} dir=${p#*:}
  mkdir -p "$work/plug-ins/$name"
  install -m 755 "$build/$dir/$name" "$work/plug-ins/$name/"
done
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$work/plug-ins" > "$work/gimprc"

timeout 3600 env GIMP2_DIRECTORY="$work/profile" HOME="$work" \
  gimp-console-2.10 -g "$work/gimprc" -i -d -f \
  -b "(begin (define result-file \"$work/results.txt\") (define rounds $rounds) (load \"$here/gimp_bench.scm\"))" \
  -b '(gimp-quit 0)' </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" || true
if ! grep -q '^done' "$work/results.txt" 2>/dev/null; then
  cat "$work/stderr.txt" >&2
  echo "gimp_bench: the GIMP run did not finish" >&2
  exit 1
fi

median() { awk -v s="$1" -v n="\"$2\"" '$1 == s && $2 == n {print $3}' "$work/results.txt" | sort -g |
           awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
met=0 missed=0
# target LABEL RATIO KIND LIMIT: prints the ratio, its target ("at most" or "below" the
# limit) and whether it is met.
target() {
  if awk -v v="$2" -v k="$3" -v l="$4" 'BEGIN {exit !(k == "below" ? v < l : v <= l)}'; then
    printf '  %-30s %.2f   target %s %s: met\n' "$1" "$2" "$3" "$4"; met=$((met + 1))
  else
    printf '  %-30s %.2f   target %s %s: NOT met\n' "$1" "$2" "$3" "$4"; missed=$((missed + 1))
  fi
}
for size in 12MP 48MP; do
  transfer=$(median $size transfer) lean=$(median $size lean)
  filter=$(median $size shardweave) mosaic=$(median $size mosaic)
  case $size in 12MP) dims="4000 x 3000" ;; *) dims="8000 x 6000" ;; esac
  echo "one call on $dims RGB, median of $rounds rounds:"
  printf '  bare transfer (pixel regions)  %.3f s\n' "$transfer"
  printf '  lean transfer (tiles)          %.3f s\n' "$lean"
  printf '  shardweave (100, 3)            %.3f s\n' "$filter"
  printf '  plug-in-mosaic (15)            %.3f s\n' "$mosaic"
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }
  target "shardweave / lean transfer" "$(ratio "$filter" "$lean")" "at most" 1.4
  target "shardweave / bare transfer" "$(ratio "$filter" "$transfer")" "at most" 1.4
  target "shardweave / plug-in-mosaic" "$(ratio "$filter" "$mosaic")" below 1
done
echo "targets met: $met of $((met + missed))"
