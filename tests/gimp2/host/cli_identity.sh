#!/usr/bin/env bash
# shardweave-cli against the plug-in: GIMP opens each file, runs the procedure and saves
# the layer; the tool runs on the same file; every pixel must match. PNG and TIFF only:
# GIMP's JPEG loader decodes a few percent of pixels one to three levels away from
# libjpeg's default decoding that libvips uses, so JPEG results differ.
# usage: cli_identity.sh PLUGIN_DIR SHARDWEAVE_CLI
PLUGIN_DIR=$1 tool=$2 TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"
sample=$TEST_DIR/../../../samples/sample.png rgba=$TEST_DIR/rgba64x48.png

# Files of the kinds the tool reads, made with ImageMagick.
convert "$sample" PNG24:"$work/rgb.png"
cp "$rgba" "$work/rgba.png"
convert "$rgba" -depth 16 -evaluate multiply 0.997 PNG64:"$work/rgba16.png"  # not multiples of 257
convert "$sample" -compress lzw "$work/rgb.tif"
convert "$rgba" "$work/rgba.tif"                                           # unassociated alpha
convert "$sample" -orient RightTop "$work/turned.tif"                       # shown 320 x 480
convert "$rgba" -depth 16 "$work/rgba16.tif"

# label file nb_cell min_size
cat > "$work/cases.scm" <<'CASES'
("rgb-png" "rgb.png" 100 3)
("rgb-png-many" "rgb.png" 3000 0)
("rgb-png-dissolved" "rgb.png" 400 40)
("rgba-png" "rgba.png" 100 3)
("rgba16-png" "rgba16.png" 150 1)
("rgb-tiff" "rgb.tif" 100 3)
("rgba-tiff" "rgba.tif" 60 2)
("turned-tiff" "turned.tif" 100 3)
("rgba16-tiff" "rgba16.tif" 100 3)
CASES
run_batch "$TEST_DIR/cli_identity.scm"

failed=0
while read -r line; do
  read -r label file nb ms <<<"$(tr -d '()"' <<<"$line")"
  "$tool" -q --cells "$nb" --min-size "$ms" "$work/$file" "$work/$label-cli.png" ||
    { echo "FAIL $label: the tool failed"; failed=1; continue; }
  # GIMP saves the layer of a 16-bit image in 16 bits: compare at 8.
  if ! cmp -s <(convert "$work/$label-gimp.png" -depth 8 rgba:-) <(convert "$work/$label-cli.png" -depth 8 rgba:-); then
    echo "FAIL $label: $(compare -metric AE "$work/$label-gimp.png" "$work/$label-cli.png" null: 2>&1) pixels differ"
    failed=1
  else
    echo "ok $label: every pixel matches"
  fi
done < "$work/cases.scm"
[ "$failed" -eq 0 ] || fail "the tool and the plug-in differ"
echo "host-ok"
