#!/usr/bin/env bash
# The parameter dialog in the real GIMP GUI: starts a private Xvfb, D-Bus and GIMP
# profile, runs dialog.scm in one GIMP and answers each dialog it opens with xdotool.
# Every wait is bounded; everything started here is stopped on exit, pass or fail.
# usage: dialog.sh PLUGIN_DIR MOSAIC_COMPARE CLOSE_WINDOW ARTIFACT_DIR
PLUGIN_DIR=$1 compare_tool=$2 close_window=$3 artifacts=$4
TEST_DIR=$(cd "$(dirname "$0")" && pwd)
source "$TEST_DIR/common.sh"

xvfb_pid='' gimp_pid=''
cleanup() {
  # GIMP runs in a session of its own: the group takes D-Bus and the plug-ins with it.
  [ -n "$gimp_pid" ] && kill -- "-$gimp_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/stderr.txt" ]; then echo "--- GIMP stderr" >&2; cat "$work/stderr.txt" >&2; fi
  exit 1
}

mkdir -p "$artifacts"
rm -f "$artifacts"/dialog*.png

# Xvfb picks a free display number itself and writes it to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.txt" >&2; fail "waiting for Xvfb to report its display"; }
export DISPLAY=":$(head -1 "$work/display")"

setsid timeout 300 env GIMP2_DIRECTORY="$work/profile" HOME="$work" \
  dbus-run-session -- gimp-2.10 -g "$work/gimprc" -s -d -f \
  -b "(begin (define result-file \"$work/results.txt\") (define work-dir \"$work/\") (define test-dir \"$TEST_DIR/\") (load \"$TEST_DIR/dialog.scm\"))" \
  </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" &
gimp_pid=$!

# xdotool search takes a case-blind regular expression: anchor it.
dialog_id() { xdotool search --onlyvisible --name '^Shardweave$' 2>/dev/null | head -1 || true; }

# next_dialog CASE [SECONDS]: waits for the case's dialog, gives it the focus and keeps
# a picture of it.
next_dialog() {
  local w='' limit=${2:-30}
  for _ in $(seq $((limit * 10))); do
    w=$(dialog_id)
    [ -n "$w" ] && break
    kill -0 "$gimp_pid" 2>/dev/null || fail "$1: GIMP ended while waiting for the window 'Shardweave'"
    sleep 0.1
  done
  [ -n "$w" ] || fail "$1: waiting for the window 'Shardweave' to appear ($limit s)"
  xdotool windowfocus --sync "$w" || fail "$1: could not focus the window 'Shardweave' ($w)"
  import -window "$w" "$artifacts/dialog-$1.png" || fail "$1: screenshot of the dialog"
  echo "$w"
}

# dialog_gone CASE: consecutive dialogs reuse one window id, so wait for the old one to go.
dialog_gone() {
  for _ in $(seq 100); do
    [ -z "$(dialog_id)" ] && return 0
    sleep 0.1
  done
  fail "$1: waiting for the window 'Shardweave' to close (10 s)"
}

# type_into WINDOW ROW TEXT: replaces the text of a row's spin button, at the right end
# of row 0 ("Number of cells:") or row 1 ("Minimum number of points in each cell:").
type_into() {
  local w=$1 row=$2 text=$3 WIDTH=0
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove --window "$w" $((WIDTH - 45)) $((34 + 26 * row)) click --repeat 3 1
  xdotool key ctrl+a
  xdotool type "$text"
  xdotool key Tab
}

# answer CASE [SECONDS] ACTION [VALUES]
answer() {
  local label=$1 limit=30 w
  shift
  case $1 in [0-9]*) limit=$1; shift ;; esac
  w=$(next_dialog "$label" "$limit") || exit 1
  case $1 in
    ok) xdotool key alt+o ;;
    cancel) xdotool key alt+c ;;
    escape) xdotool key Escape ;;
    close) "$close_window" "$w" || fail "$label: close_window $w" ;;
    type)
      type_into "$w" 0 "$2"
      [ -n "${3:-}" ] && type_into "$w" 1 "$3"
      import -window "$w" "$artifacts/dialog-$label-after.png" || fail "$label: screenshot of the dialog"
      xdotool key alt+o
      ;;
  esac
  dialog_gone "$label"
}

# In the order of dialog.scm.
# The first dialog waits for GIMP to start on a fresh profile.
answer typed 120 type 57 5
answer untouched ok
cp "$artifacts/dialog-untouched.png" "$artifacts/dialog.png"
answer cancel cancel
answer escape escape
answer close close
answer stored ok
answer w20-untouched ok
answer w20-typed-500 type 500
answer w9-untouched ok
answer w20-min-size-minus-3 ok
answer zero-cells ok

# A refused or crashed call may open a "GIMP Message" window; it does not hold up the
# quit, but answer it so the end of the run is the same either way.
for _ in $(seq 300); do
  kill -0 "$gimp_pid" 2>/dev/null || break
  m=$(xdotool search --onlyvisible --name '^GIMP Message$' 2>/dev/null | head -1 || true)
  [ -n "$m" ] && { xdotool windowfocus --sync "$m" key Return 2>/dev/null || true; }
  sleep 0.1
done
if kill -0 "$gimp_pid" 2>/dev/null; then
  [ -n "$(dialog_id)" ] && fail "waiting for GIMP to quit after the last case: a window 'Shardweave' is still open"
  fail "waiting for GIMP to quit after the last case (30 s)"
fi
wait "$gimp_pid" || true
gimp_pid=''

[ -f "$work/results.txt" ] || fail "dialog.scm wrote no results"
cat "$work/results.txt"
grep -q '^done' "$work/results.txt" || fail "dialog.scm stopped early"
failures=$(grep -c '^FAIL' "$work/results.txt" || true)
while read -r _ label nb ms; do
  label=${label//\"/}
  "$compare_tool" "$work/$label-src.png" "$work/$label.png" "$nb" "$ms" || {
    echo "FAIL $label: pixels differ from the engine's result with $nb cells, minimum size $ms"
    failures=$((failures + 1))
  }
done < <(grep '^compare' "$work/results.txt")
# A warning from GTK or libgimp means a widget call went wrong, even when the values came out right.
if grep -E 'CRITICAL|Gtk-WARNING|GLib-GObject-WARNING' "$work/stderr.txt"; then
  echo "FAIL GIMP's stderr holds toolkit warnings"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "host-ok"
