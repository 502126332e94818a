#!/usr/bin/env bash
# Times one render of shardweave:mosaic inside GIMP 3: an 8000 x 6000 (48-megapixel)
# RGB u8 layer, 1,000 cells, the filter merged as OK merges it, on 8 cores (taskset and
# GIMP's own thread count). Prints the median and whether it is within the 0.3 s target.
# Runs in the Debian 13 chroot that scripts/gimp3-chroot.sh makes, from a build of the
# project there (build-gimp3, which scripts/test-gimp3.sh makes, by default).
# usage: bench/gegl_bench.sh [BUILD_DIR [ROUNDS]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build-gimp3}")
rounds=${2:-7}
if ! command -v gimp-console-3.0 >/dev/null; then
  exec bash "$here/../scripts/gimp3-chroot.sh" run "bash '$here/gegl_bench.sh' '$build' '$rounds'"
fi
module=$build/gegl-plug-ins/shardweave.so
[ -f "$module" ] || { echo "gegl_bench: no $module; build the project first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.local/share/gegl-0.4/plug-ins" "$work/profile"
cp "$module" "$work/.local/share/gegl-0.4/plug-ins/"
echo '(num-processors 8)' > "$work/profile/gimprc"
timeout 1200 taskset -c 0-7 env -u XDG_DATA_HOME GIMP3_DIRECTORY="$work/profile" HOME="$work" \
  gimp-console-3.0 -i --quit --batch-interpreter=python-fu-eval \
  -b "work = '$work/'; rounds = $rounds; exec(open('$here/gegl_bench.py').read())" \
  </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" || true
if ! grep -q '^done' "$work/results.txt" 2>/dev/null; then
  cat "$work/stderr.txt" >&2
  echo "gegl_bench: the GIMP run did not finish" >&2
  exit 1
fi
median=$(awk '/^render/ {print $2}' "$work/results.txt" | sort -g |
         awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
echo "one render inside GIMP 3, 8000 x 6000 RGB u8, 1000 cells, 8 cores, median of $rounds:"
awk -v m="$median" 'BEGIN {printf "  %.3f s: %s the 0.3 s target\n", m, m <= 0.3 ? "within" : "over"}'
