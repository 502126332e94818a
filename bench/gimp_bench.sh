#!/usr/bin/env bash
# Times whole calls in one headless GIMP run on a 4000 x 3000 image: the bare transfer
# plug-in (read the drawable, write a new layer), the filter with 100 cells, and GIMP's
# plug-in-mosaic. Prints the medians and the filter's ratios to the other two.
# usage: bench/gimp_bench.sh [BUILD_DIR [ROUNDS]]   (build with scripts/build.sh first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build}")
rounds=${2:-7}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plug-ins/shardweave" "$work/plug-ins/bare_transfer"
install -m 755 "$build/plug-ins/shardweave/shardweave" "$work/plug-ins/shardweave/"
install -m 755 "$build/bench/plug-ins/bare_transfer/bare_transfer" "$work/plug-ins/bare_transfer/"
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$work/plug-ins" > "$work/gimprc"

timeout 1200 env GIMP2_DIRECTORY="$work/profile" HOME="$work" \
  gimp-console-2.10 -g "$work/gimprc" -i -d -f \
  -b "(begin (define result-file \"$work/results.txt\") (define rounds $rounds) (load \"$here/gimp_bench.scm\"))" \
  -b '(gimp-quit 0)' </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" || true
if ! grep -q '^done' "$work/results.txt" 2>/dev/null; then
  cat "$work/stderr.txt" >&2
  echo "gimp_bench: the GIMP run did not finish" >&2
  exit 1
fi

median() { grep "^\"$1\"" "$work/results.txt" | awk '{print $2}' | sort -g |
           awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
transfer=$(median transfer) filter=$(median shardweave) mosaic=$(median mosaic)
echo "one call on 4000 x 3000 RGB, median of $rounds:"
printf '  bare transfer        %.3f s\n' "$transfer"
printf '  shardweave (100, 3)  %.3f s\n' "$filter"
printf '  plug-in-mosaic (15)  %.3f s\n' "$mosaic"
awk -v f="$filter" -v t="$transfer" -v m="$mosaic" \
  'BEGIN {printf "  shardweave / transfer = %.2f (target at most 1.8)\n  shardweave / plug-in-mosaic = %.2f (target below 1)\n", f / t, f / m}'
