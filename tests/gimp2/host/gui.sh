#!/usr/bin/env bash
# The plug-in in the real GIMP GUI under a window manager (openbox on a private Xvfb):
# the progress window's Cancel pressed during a run and at the moment the layer appears,
# the same two presses on the Cancel of the image window's status bar, for runs started
# from that window, then the parameter dialog opened from the image window's Search
# Actions, which must stay above the image window when that window takes the focus.
# gui.scm makes the calls and checks the images; this script presses the buttons. Every
# wait is bounded and everything started here is stopped on exit.
# usage: gui.sh PLUGIN_DIR MOSAIC_COMPARE ARTIFACT_DIR
PLUGIN_DIR=$1 compare_tool=$2 artifacts=$3
TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"

xvfb_pid='' wm_pid='' gimp_pid=''
cleanup() {
  # GIMP runs in a session of its own: the group takes D-Bus and the plug-ins with it.
  [ -n "$gimp_pid" ] && kill -- "-$gimp_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/results.txt" ] && cat "$work/results.txt" >&2
  if [ -s "$work/stderr.txt" ]; then echo "--- GIMP stderr" >&2; cat "$work/stderr.txt" >&2; fi
  exit 1
}

mkdir -p "$artifacts"
rm -f "$artifacts"/gui-*.png

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.txt" >&2; fail "waiting for Xvfb to report its display"; }
export DISPLAY=":$(head -1 "$work/display")"
openbox --sm-disable >"$work/openbox.txt" 2>&1 &
wm_pid=$!

# On one core, so that the pass, which shares its work among the cores, lasts long
# enough for the progress window to be caught.
setsid timeout 300 taskset -c 0 env GIMP2_DIRECTORY="$work/profile" HOME="$work" \
  dbus-run-session -- gimp-2.10 -g "$work/gimprc" -d -f \
  -b "(begin (define result-file \"$work/results.txt\") (define work-dir \"$work/\") (define test-dir \"$TEST_DIR/\") (load \"$TEST_DIR/gui.scm\"))" \
  </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" &
gimp_pid=$!

# xdotool search takes a case-blind regular expression: anchor it.
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }

# wait_for LABEL SECONDS COMMAND...: runs COMMAND every 20 ms until it succeeds.
wait_for() {
  local label=$1 limit=$2
  shift 2
  for _ in $(seq $((limit * 50))); do
    "$@" && return 0
    kill -0 "$gimp_pid" 2>/dev/null || fail "$label: GIMP ended"
    sleep 0.02
  done
  fail "$label: still waiting after $limit s"
}
progress_open() { [ -n "$(window '^Progress$')" ]; }
two_layers() { xdotool search --onlyvisible --name '^\*?\[Untitled\]-1\.0 .*2 layers' >/dev/null 2>&1; }
results_done() { grep -q '^done' "$work/results.txt" 2>/dev/null; }

cancel_progress() {
  local w
  w=$(window '^Progress$')
  [ -n "$w" ] || return 0
  xdotool windowactivate --sync "$w" key alt+c 2>/dev/null || true
}

# 1. Cancel as soon as the progress shows: the pass of a million cells on 48 megapixels.
wait_for "first progress window" 120 progress_open
cancel_progress
wait_for "first progress window to close" 30 bash -c "! xdotool search --onlyvisible --name '^Progress$' >/dev/null 2>&1"

# 2. Cancel the moment the layer is in the image. The window that may still be open then
# is the second call's; the first one's is gone.
wait_for "the second call's layer" 60 two_layers
cancel_progress
import -window root "$artifacts/gui-layer-added.png" || true

# The filter started the way a user finds any command: the image window's Search Actions,
# then its name, which opens the dialog. Sets $dialog.
open_dialog() {
  xdotool windowactivate --sync "$1"
  xdotool key slash
  wait_for "the Search Actions window" 30 bash -c "xdotool search --onlyvisible --name '^Search Actions$' >/dev/null 2>&1"
  sleep 0.5
  xdotool type --delay 20 Shardweave
  sleep 0.5
  xdotool key Return
  wait_for "the dialog" 30 bash -c "xdotool search --onlyvisible --name '^Shardweave$' >/dev/null 2>&1"
  dialog=$(window '^Shardweave$')
}

# 3. The status bar of the image window. gui.scm hands over the image's id through one
# pipe and waits on the other until the driver is done.
mkfifo "$work/to-driver" "$work/from-driver"
take_turn() { image=$(timeout 200 cat "$work/to-driver") || fail "waiting for gui.scm's turn"; }
give_turn() { timeout 30 bash -c 'echo done >"$1"' _ "$work/from-driver" || fail "handing back to gui.scm"; }
# The status bar's Cancel sits at its right end, left of the layer dock's bottom row: its
# centre 251 px from the window's right edge and 18 px from its bottom (in the window
# GIMP opens on a fresh profile, on this screen).
geometry() { eval "$(xdotool getwindowgeometry --shell "$main")"; }
cancel_shown() {
  # Light text and icon on the button; the status bar's label is dark there otherwise.
  local lit
  lit=$(import -window "$main" -crop "64x20+$((WIDTH - 283))+$((HEIGHT - 28))" +repage png:- 2>/dev/null |
    convert png:- -colorspace gray -threshold 60% -format '%[fx:mean]' info: 2>/dev/null) || return 1
  awk -v m="$lit" 'BEGIN { exit !(m > 0.05) }'
}
press_cancel() {
  xdotool mousemove --window "$main" $((WIDTH - 251)) $((HEIGHT - 18))
  sleep 0.1
  xdotool click 1
}
plug_in_gone() { ! pgrep -s "$gimp_pid" -x shardweave >/dev/null; }
no_message() { [ -z "$(window '^GIMP Message$')" ]; }
statusbar_run() {   # starts the run from the image window, with the stored values
  open_dialog "$main"
  xdotool windowactivate --sync "$dialog" key alt+o
}

# 3a. Cancel as soon as the button shows, with a million cells: the pass is under way, so
# the plug-in ends with no layer added (gui.scm checks the image; a missed press lets the
# pass finish and add one).
take_turn
clean_window() { main=$(window "^\\[Untitled\\]-$image\\.0 .*, 1 layer\\) "); [ -n "$main" ]; }
wait_for "a clean window for image $image" 30 clean_window
geometry
statusbar_run
wait_for "the status bar's Cancel" 120 cancel_shown
import -window "$main" -crop "${WIDTH}x60+0+$((HEIGHT - 60))" +repage "$artifacts/gui-statusbar-cancel.png" || true
press_cancel
wait_for "the cancelled run to end" 30 plug_in_gone
no_message || fail "a message after the status bar's Cancel"
give_turn

# 3b. Press the same spot the moment the layer is in the image: by then the button must
# be gone, or the press kills the plug-in with the layer still unfilled.
take_turn
statusbar_run
wait_for "the status-bar run's layer" 120 bash -c "xdotool search --onlyvisible --name '^\\*\\[Untitled\\]-$image\\.0 .*2 layers' >/dev/null 2>&1"
press_cancel
import -window root "$artifacts/gui-statusbar-layer-added.png" || true
wait_for "the status-bar run to end" 60 plug_in_gone
give_turn

# 4 and 5 run on their own; the script ends with the dialog's image in the window.
wait_for "gui.scm to finish" 120 results_done

# 5. The dialog, opened from the window of the image gui.scm leaves there.
dialog_image() { [ -n "$(window '^\*?\[Untitled\]-[0-9]+\.0 .* 300x200 ')" ]; }
wait_for "the dialog's image in the image window" 30 dialog_image
main=$(window '^\*?\[Untitled\]-[0-9]+\.0 .* 300x200 ')
open_dialog "$main"
sleep 0.5
# The user clicks into the image window: it takes the focus, and the window manager
# raises it as far as its transients allow.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowactivate "$main"
sleep 0.5
import -window root "$artifacts/gui-dialog-over-image.png" || true

# The X server's stacking order: the root's children are the window manager's frames,
# each holding one client window, and xwininfo lists them from the top down.
frame_of() {
  local w=$1 parent
  while :; do
    parent=$(xwininfo -id "$w" -children | awk '/Parent window id:/ {print $4}')
    [ "$parent" = "$(xwininfo -root | awk '/Window id:/ {print $4}')" ] && { printf '%d\n' "$w"; return; }
    w=$parent
  done
}
stack=$(xwininfo -root -children | awk '/^     0x/ {print $1}' | while read -r id; do printf '%d\n' "$id"; done)
position() { grep -n -x "$1" <<<"$stack" | cut -d: -f1; }
dialog_at=$(position "$(frame_of "$dialog")") main_at=$(position "$(frame_of "$main")")
failures=0
if [ -n "$dialog_at" ] && [ -n "$main_at" ] && [ "$dialog_at" -lt "$main_at" ]; then
  echo "ok dialog stays above the focused image window ($dialog_at over $main_at)"
else
  echo "FAIL the dialog is not above the focused image window (dialog ${dialog_at:-?}, image ${main_at:-?} from the top)"
  echo "     WM_TRANSIENT_FOR of the dialog: $(xprop -id "$dialog" WM_TRANSIENT_FOR 2>&1)"
  failures=$((failures + 1))
fi
xdotool windowactivate --sync "$dialog" key Escape 2>/dev/null || true

cat "$work/results.txt"
failures=$((failures + $(grep -c '^FAIL' "$work/results.txt" || true)))
while read -r _ label nb ms; do
  label=${label//\"/}
  "$compare_tool" "$work/$label-src.png" "$work/$label.png" "$nb" "$ms" || {
    echo "FAIL $label: pixels differ from the engine's result with $nb cells, minimum size $ms"
    failures=$((failures + 1))
  }
done < <(grep '^compare' "$work/results.txt")
[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "host-ok"
