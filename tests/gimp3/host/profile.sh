#!/usr/bin/env bash
# Makes the warm GIMP 3 profile that the other tests copy: the first start on a fresh
# profile queries every plug-in (about 12 s), later starts take about 2.4 s.
# usage: profile.sh PLUGIN_DIR PROFILE
PLUGIN_DIR=$1 PROFILE=$2 TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"
gimp3 plug-in-script-fu-eval '(display "profile-ready")' || fail "gimp-console-3.0 did not start"
grep -q '"plug-in-shardweave"' "$work/profile/pluginrc" || fail "GIMP did not register plug-in-shardweave"
rm -rf "$PROFILE"
mv "$work/profile" "$PROFILE"
echo "host-ok"
