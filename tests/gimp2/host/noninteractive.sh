#!/usr/bin/env bash
# usage: noninteractive.sh PLUGIN_DIR MOSAIC_COMPARE
PLUGIN_DIR=$1 compare_tool=$2 TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"
run_batch "$TEST_DIR/noninteractive.scm"
while read -r _ label nb ms; do
  label=${label//\"/}
  cmp -s <(convert "$work/$label-src.png" rgba:-) <(convert "$work/$label-src-after.png" rgba:-) ||
    fail "$label: the source layer changed"
  "$compare_tool" "$work/$label-src.png" "$work/$label.png" "$nb" "$ms" || fail "$label: pixels differ"
done < <(grep '^compare' "$work/results.txt")
echo "host-ok"
