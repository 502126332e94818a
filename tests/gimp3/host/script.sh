#!/usr/bin/env bash
# Calls from Script-Fu in the real GIMP 3, headless (script.scm), checked against the
# engine pixel by pixel. The last values come from a settings file written here, as
# GIMP writes it after an interactive run.
# usage: script.sh PLUGIN_DIR PROFILE MOSAIC_COMPARE
PLUGIN_DIR=$1 PROFILE=$2 compare_tool=$3
TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"

mkdir -p "$work/profile/plug-in-settings"
printf '# settings\n\n(nb-cell 77)\n(min-size 9)\n\n# end of settings\n' \
  >"$work/profile/plug-in-settings/GimpProcedureConfigRun-plug-in-shardweave.last"
# 8 GiB of address space: plenty for GIMP, too little for 2^31 - 1 cells.
ulimit -v 8388608
gimp3 plug-in-script-fu-eval "$(scheme_prelude script.scm)" || fail "gimp-console-3.0 failed"
check_results
while read -r _ label nb ms; do
  label=${label//\"/}
  "$compare_tool" "$work/$label-src.png" "$work/$label.png" "$nb" "$ms" || fail "$label: pixels differ"
done < <(grep '^compare' "$work/results.txt")
if grep -E "Plug-in crashed|CRITICAL|leaked" "$work/stderr.txt" >&2; then fail "GIMP reported trouble"; fi
echo "host-ok"
