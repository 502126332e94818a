#!/usr/bin/env bash
# Non-interactive runs in the real GIMP 3, headless (render.py), checked against the
# engine byte for byte. Leaves the 8-bit results as PNGs in ARTIFACT_DIR with a list of
# them (gimp2-cases.txt) for the comparison with the GIMP 2.10 face (gimp2_identity.sh).
# usage: render.sh PLUGIN_DIR PROFILE BUFFER_COMPARE ARTIFACT_DIR
PLUGIN_DIR=$1 PROFILE=$2 compare_tool=$3 artifacts=$4
TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"

# The plug-in processes of this test's GIMP, known by the profile in their environment.
our_plug_ins() {
  local p
  for p in $(pgrep -x shardweave || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "GIMP3_DIRECTORY=$work/profile" && echo "$p"
  done
  return 0
}

# What GIMP does when the user cancels the progress: it kills the plug-in. render.py
# asks for it by creating kill-request right before the call.
kill_when_asked() {
  local pid='' _
  for _ in $(seq 3000); do [ -f "$work/kill-request" ] && break; sleep 0.2; done
  for _ in $(seq 300); do
    pid=$(our_plug_ins | head -1)
    [ -n "$pid" ] && break
    sleep 0.05
  done
  [ -n "$pid" ] || { echo "no plug-in process to cancel" >"$work/kill.txt"; return; }
  sleep 0.5
  kill -KILL "$pid" 2>/dev/null && echo "killed $pid" >"$work/kill.txt"
}
kill_when_asked &
watcher=$!
trap 'kill "$watcher" 2>/dev/null || true; rm -rf "$work"' EXIT

gimp3 python-fu-eval "$(python_prelude render.py)" || fail "gimp-console-3.0 failed"
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
check_results
# The sensitivity, which the procedural database does not hand to scripts, as GIMP
# keeps it: the line after the image types in the procedure's record, 1 for exactly one
# drawable (GIMP_PROCEDURE_SENSITIVE_DRAWABLE).
sensitivity=$(awk '/\(proc-def "plug-in-shardweave"/ { p = 1 } p && prev ~ /"RGB\*, GRAY\*"/ { print $1; exit } { prev = $0 }' \
  "$work/profile/pluginrc")
[ "$sensitivity" = 1 ] || fail "sensitivity in pluginrc: '$sensitivity', expected 1 (exactly one drawable)"
grep -q '^killed' "$work/kill.txt" 2>/dev/null || fail "the cancelled case: $(cat "$work/kill.txt" 2>/dev/null)"
compare_buffers "$compare_tool"
# A refusal must not crash the plug-in or trip a libgimp assertion.
if grep -E "CRITICAL|leaked" "$work/stderr.txt" >&2; then fail "GIMP reported trouble"; fi

mkdir -p "$artifacts"
: >"$artifacts/gimp2-cases.txt"
while read -r _ label file nb ms; do
  cp "$work/$label.png" "$artifacts/$label.png"
  echo "$label $(realpath "$file") $nb $ms" >>"$artifacts/gimp2-cases.txt"
done < <(grep '^gimp2 ' "$work/results.txt")
echo "host-ok"
