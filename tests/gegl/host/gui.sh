#!/usr/bin/env bash
# The filter in the real GIMP 3 GUI under a private Xvfb, driven with xdotool:
# Filters > Blur > Shardweave... opens GIMP's filter dialog, the canvas at 100 % shows
# the mosaic before OK and follows a typed value, OK keeps it as an effect, Ctrl+F
# repeats it on another layer. gui.py, beside it in the same GIMP, makes the image and
# checks each step. Keeps a screenshot of the dialog over its preview.
# usage: gui.sh MODULE PLUGIN_DIR MOSAIC_CHECK ARTIFACT_DIR
MODULE=$1 PLUGIN_DIR=$2 CHECK=$3 artifacts=$4 TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"

xvfb_pid='' gimp_pid='' wm_pid=''
cleanup() {
  local status=$?
  [ "$status" -ne 0 ] && [ -n "${DISPLAY:-}" ] && import -window root "$artifacts/filter-failure.png" 2>/dev/null
  # GIMP runs in a session of its own: the group takes D-Bus and the plug-ins with it.
  [ -n "$gimp_pid" ] && kill -- "-$gimp_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$artifacts" "$work/profile"
rm -f "$artifacts"/filter-*.png

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "waiting for Xvfb to report its display"
export DISPLAY=":$(head -1 "$work/display")"
# A window manager, so that focus and maximising work as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!

setsid timeout 300 env -u XDG_DATA_HOME GIMP3_DIRECTORY="$work/profile" HOME="$work" \
  dbus-run-session -- gimp-3.0 --no-splash -g "$work/gimprc" --batch-interpreter=python-fu-eval \
  -b "work = '$work/'; test_dir = '$TEST_DIR/'; exec(open(test_dir + 'gui.py').read())" \
  </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" &
gimp_pid=$!

# wait_for WHAT SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds.
wait_for() {
  local what=$1 limit=$2
  shift 2
  for _ in $(seq $((limit * 10))); do
    "$@" && return 0
    kill -0 "$gimp_pid" 2>/dev/null || fail "GIMP ended while waiting for $what"
    sleep 0.1
  done
  fail "waiting for $what ($limit s)"
}
ready() { grep -q "^ready $1\$" "$work/results.txt" 2>/dev/null; }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window "$1")" ]; }
no_window() { [ -z "$(window "$1")" ]; }
IMAGE_WINDOW=' – GIMP$'
DIALOG='^Shardweave \(shardweave:mosaic\)$'

shoot() { import -window root -depth 8 "rgb:$work/$1.rgb"; }
# canvas_shows LABEL NB_CELL: the image on the screen is the mosaic of the top layer.
canvas_shows() {
  shoot "$1"
  python3 "$TEST_DIR/canvas.py" "$work/$1.rgb" 1280 $image_x $image_y 240 180 "$work/$1.raw"
  "$CHECK" "$work/top-src.raw" "$work/$1.raw" 240 180 3 3 "$2" 3 inset=2 >/dev/null 2>&1
}

wait_for "GIMP to make the image" 120 ready 1
wait_for "the image window" 30 has_window "$IMAGE_WINDOW"
# A fresh profile greets with a dialog first.
if has_window '^Welcome to GIMP'; then xdotool windowclose "$(window '^Welcome to GIMP')"; fi
image_window=$(window "$IMAGE_WINDOW")
wmctrl -i -r "$image_window" -b add,maximized_vert,maximized_horz
xdotool windowfocus --sync "$image_window"
# Away from the canvas, where the brush outline would follow the pointer.
xdotool mousemove 600 1010
xdotool key 1  # View > Zoom > 1:1
sleep 1
shoot before
read -r image_x image_y < <(python3 "$TEST_DIR/canvas.py" "$work/before.rgb" 1280 "$work/top-src.raw" 240 180) ||
  fail "the top layer is not on the canvas at 100 %"

# Filters > Blur > Shardweave...: after Selective Gaussian Blur, the second item of
# the Blur menu whose mnemonic is S.
xdotool key alt+r
sleep 0.5
xdotool key b
sleep 0.5
xdotool key s
sleep 0.2
xdotool key s Return
wait_for "the filter dialog" 30 has_window "$DIALOG"
dialog=$(window "$DIALOG")
xdotool windowmove "$dialog" 840 300
wait_for "the canvas to show the mosaic with 100 cells before OK" 30 canvas_shows preview-100 100
# Tab reaches the cell count, after the presets.
xdotool windowfocus --sync "$dialog" key Tab Tab
xdotool type 40
xdotool key Tab
wait_for "the canvas to follow the typed count, 40 cells" 30 canvas_shows preview-40 40
import -window root "$artifacts/filter-dialog.png"
xdotool windowfocus --sync "$dialog" key alt+o
wait_for "the dialog to close on OK" 30 no_window "$DIALOG"
touch "$work/go-2"

wait_for "GIMP to show the other layer" 60 ready 2
xdotool windowfocus --sync "$image_window" key ctrl+f
sleep 1
touch "$work/go-3"
wait_for "the checks of the repeat" 60 grep -q '^done' "$work/results.txt"

check_results "$CHECK"
if grep -E 'CRITICAL|Shardweave-WARNING' "$work/stderr.txt"; then fail "GIMP's stderr holds warnings"; fi
echo "gegl-gui-ok"
