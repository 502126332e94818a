#!/usr/bin/env bash
# The module in the gegl tool, found in a throwaway user's GEGL folder: the README's
# command writes the mosaic as a 16-bit PNG that holds its 8-bit colours exactly, and a png-save at the end of the chain
# writes it in 8 bits; both hold the engine's cells.
# usage: gegl_tool.sh MODULE MOSAIC_CHECK
set -euo pipefail
MODULE=$1 CHECK=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.local/share/gegl-0.4/plug-ins"
cp "$MODULE" "$work/.local/share/gegl-0.4/plug-ins/"
# ImageMagick 7 is `magick`, 6 (Debian 12) `convert` and `identify`.
if command -v magick >/dev/null; then magick=magick identify=(magick identify); else magick=convert identify=(identify); fi
fail() { echo "FAIL: $*" >&2; exit 1; }
gegl_tool() { env -u XDG_DATA_HOME -u GEGL_PATH HOME="$work" gegl "$@"; }

cd "$work"
$magick -size 97x61 -seed 4 plasma:fractal -depth 8 -type TrueColor PNG24:photo.png
$magick photo.png -depth 8 rgb:photo.raw

gegl_tool photo.png -o mosaic.png -- shardweave:mosaic nb-cell=500 min-size=2 2>gegl.err ||
  { cat gegl.err >&2; fail "the gegl tool exited with $?"; }
[ "$("${identify[@]}" -format '%z' mosaic.png)" = 16 ] || fail "mosaic.png is not a 16-bit PNG"
# Brought back to 8 bits, the 16-bit file holds the mosaic's colours exactly.
$magick mosaic.png -depth 8 rgb:mosaic.raw
"$CHECK" photo.raw mosaic.raw 97 61 3 3 500 2 || fail "mosaic.png is not the engine's mosaic"

gegl_tool photo.png -- shardweave:mosaic nb-cell=40 gegl:png-save path=mosaic8.png bitdepth=8 2>gegl.err ||
  { cat gegl.err >&2; fail "the gegl tool exited with $?"; }
[ "$("${identify[@]}" -format '%z' mosaic8.png)" = 8 ] || fail "mosaic8.png is not an 8-bit PNG"
$magick mosaic8.png -depth 8 rgb:mosaic8.raw
"$CHECK" photo.raw mosaic8.raw 97 61 3 3 40 3 || fail "mosaic8.png is not the engine's mosaic"
echo "gegl-tool-ok"
