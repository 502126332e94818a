#!/usr/bin/env bash
# usage: refusals.sh PLUGIN_DIR
PLUGIN_DIR=$1 TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"
# 8 GiB of address space: plenty for GIMP, too little for 2^31 - 1 cells.
ulimit -v 8388608
run_batch "$TEST_DIR/refusals.scm"
# A refusal must not crash the plug-in, trip a libgimp assertion or leave a layer to leak.
if grep -E "Plug-in crashed|CRITICAL|leaked" "$work/stderr.txt" >&2; then
  fail "GIMP reported trouble"
fi
echo "host-ok"
