#!/usr/bin/env bash
# The module in the gegl tool, found in a throwaway user's GEGL folder: the README's
# command writes the mosaic as a 16-bit PNG, and a png-save at the end of the chain
# writes it in 8 bits; the samples of both hold the engine's cells.
# usage: gegl_tool.sh MODULE MOSAIC_CHECK PNG_RAW
set -euo pipefail
MODULE=$1 CHECK=$2 PNG_RAW=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.local/share/gegl-0.4/plug-ins"
cp "$MODULE" "$work/.local/share/gegl-0.4/plug-ins/"
fail() { echo "FAIL: $*" >&2; exit 1; }
gegl_tool() {
  env -u XDG_DATA_HOME -u GEGL_PATH HOME="$work" gegl "$@" 2>"$work/gegl.err" ||
    { cat "$work/gegl.err" >&2; fail "gegl $* exited with $?"; }
}
# png_raw FILE SHAPE: FILE's samples in FILE.raw, which must have that width, height,
# channel count and bit depth.
png_raw() {
  local shape
  shape=$("$PNG_RAW" "$1" "$1.raw") || fail "cannot read $1"
  [ "$shape" = "$2" ] || fail "$1 is $shape (width, height, channels, bits), expected $2"
}

cd "$work"
# ImageMagick 7 is `magick`, 6 (Debian 12) `convert`.
magick=$(command -v magick || command -v convert)
"$magick" -size 97x61 -seed 4 plasma:fractal -depth 8 -type TrueColor PNG24:photo.png
png_raw photo.png '97 61 3 8'

gegl_tool photo.png -o mosaic.png -- shardweave:mosaic nb-cell=500 min-size=2
png_raw mosaic.png '97 61 3 16'
# The mosaic of the photo as the tool widens it to 16 bits without the operation.
gegl_tool photo.png -o plain.png
png_raw plain.png '97 61 3 16'
"$CHECK" plain.png.raw mosaic.png.raw 97 61 6 6 500 2 || fail "mosaic.png is not the engine's mosaic"

gegl_tool photo.png -- shardweave:mosaic nb-cell=40 gegl:png-save path=mosaic8.png bitdepth=8
png_raw mosaic8.png '97 61 3 8'
"$CHECK" photo.png.raw mosaic8.png.raw 97 61 3 3 40 3 || fail "mosaic8.png is not the engine's mosaic"
echo "gegl-tool-ok"
