#!/usr/bin/env bash
# The operation in the real GIMP 3, loaded from the user's GEGL folder, applied as a
# script applies a filter; three GIMP starts: every precision, the plug-in, a selection
# and an effect saved to XCF; the XCF file reloaded; a memory refusal under a limit.
# usage: filters.sh MODULE PLUGIN_DIR MOSAIC_CHECK
MODULE=$1 PLUGIN_DIR=$2 CHECK=$3 TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"

gimp3 filters.py || fail "GIMP exited with $?"
check_results "$CHECK"

gimp3 reload.py || fail "GIMP exited with $? on reloading the XCF file"
check_results "$CHECK"

# 12 GiB of address space: GIMP runs, and two billion cells need about 15.
(ulimit -v 12582912 && gimp3 memory.py) || fail "GIMP exited with $? under the memory limit"
check_results "$CHECK"
grep -q 'Shardweave.*needs about .* of memory for a 40 x 30 image with 2000000000 cells' "$work/stderr.txt" ||
  fail "no warning of the refusal"
grep 'Shardweave' "$work/stderr.txt"
echo "gegl-gimp-ok"
