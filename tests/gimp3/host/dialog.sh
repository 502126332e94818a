#!/usr/bin/env bash
# The plug-in's dialog in the real GIMP 3 GUI: starts a private Xvfb, D-Bus and a copy
# of the warm profile, runs dialog.scm in one GIMP and answers each dialog it opens
# with xdotool. Every wait is bounded; everything started here is stopped on exit.
# usage: dialog.sh PLUGIN_DIR PROFILE MOSAIC_COMPARE ARTIFACT_DIR
PLUGIN_DIR=$1 PROFILE=$2 compare_tool=$3 artifacts=$4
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
mkdir -p "$artifacts"
rm -f "$artifacts"/dialog*.png
settings=$work/profile/plug-in-settings/GimpProcedureConfigRun-plug-in-shardweave.last

# Xvfb picks a free display number itself and writes it to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.txt" >&2; fail "waiting for Xvfb to report its display"; }
export DISPLAY=":$(head -1 "$work/display")"

setsid timeout 300 env GIMP3_DIRECTORY="$work/profile" HOME="$work" \
  dbus-run-session -- gimp-3.0 --no-splash -g "$work/gimprc" --batch-interpreter=plug-in-script-fu-eval \
  -b "$(scheme_prelude dialog.scm)" </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" &
gimp_pid=$!

TITLE='^Shardweave as New Layer$'  # a case-blind regular expression: anchored
dialog_id() { xdotool search --onlyvisible --name "$TITLE" 2>/dev/null | head -1 || true; }

# next_dialog CASE [SECONDS]: waits for the case's dialog, checks that it stands over
# an image window, gives it the focus and keeps a picture of it.
next_dialog() {
  local w='' limit=${2:-30} owner
  for _ in $(seq $((limit * 10))); do
    w=$(dialog_id)
    [ -n "$w" ] && break
    kill -0 "$gimp_pid" 2>/dev/null || fail "$1: GIMP ended while waiting for the dialog"
    sleep 0.1
  done
  [ -n "$w" ] || fail "$1: waiting for the dialog to appear ($limit s)"
  owner=$(xprop -id "$w" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
  [ -n "$owner" ] && xdotool getwindowname "$owner" | grep -q ' – GIMP$' ||
    fail "$1: the dialog is not transient for an image window (WM_TRANSIENT_FOR: '$owner')"
  xdotool windowfocus --sync "$w" || fail "$1: could not focus the dialog ($w)"
  import -window "$w" "$artifacts/dialog-$1.png" || fail "$1: screenshot of the dialog"
  echo "$w $owner"
}

dialog_gone() {
  for _ in $(seq 100); do
    [ -z "$(dialog_id)" ] && return 0
    sleep 0.1
  done
  fail "$1: waiting for the dialog to close (10 s)"
}

# The dialog opens with the focus on neither row; Tab reaches the cell count, and a
# second Tab the minimum size.
type_values() {
  xdotool key Tab key ctrl+a type "$1"
  xdotool key Tab key ctrl+a type "$2"
  xdotool key Tab
}

# answer CASE [SECONDS] ACTION [VALUES]
answer() {
  local label=$1 limit=30 ids w owner
  shift
  case $1 in [0-9]*) limit=$1; shift ;; esac
  ids=$(next_dialog "$label" "$limit") || exit 1
  read -r w owner <<<"$ids"
  case $1 in
    ok) xdotool key alt+o ;;
    cancel) type_values "$2" "$3"; xdotool key alt+c ;;
    escape) type_values "$2" "$3"; xdotool key Escape ;;
    type)
      type_values "$2" "$3"
      import -window "$w" "$artifacts/dialog-$label-typed.png" || fail "$label: screenshot of the dialog"
      xdotool key alt+o
      ;;
    undo)
      xdotool windowfocus --sync "$owner" key ctrl+z
      sleep 1
      xdotool windowfocus --sync "$w" key Escape
      ;;
  esac
  dialog_gone "$label"
}

# In the order of dialog.scm. The first dialog waits for GIMP to start.
answer untouched 120 ok
cp "$artifacts/dialog-untouched.png" "$artifacts/dialog.png"
answer typed type 57 5
answer shows-last-values ok
# Values typed and then cancelled are neither rendered nor kept.
answer cancel cancel 11 2
answer escape escape 12 2
answer after-cancel ok
answer undo-render ok
answer undo undo

for _ in $(seq 300); do kill -0 "$gimp_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gimp_pid" 2>/dev/null && fail "waiting for GIMP to quit after the last case (30 s)"
wait "$gimp_pid" || true
gimp_pid=''

check_results
failures=0
while read -r _ label nb ms; do
  label=${label//\"/}
  "$compare_tool" "$work/$label-src.png" "$work/$label.png" "$nb" "$ms" || {
    echo "FAIL $label: pixels differ from the engine's result with $nb cells, minimum size $ms"
    failures=$((failures + 1))
  }
done < <(grep '^compare' "$work/results.txt")
grep -q '(nb-cell 57)' "$settings" && grep -q '(min-size 5)' "$settings" || {
  echo "FAIL GIMP did not keep the typed values:"; cat "$settings"; failures=$((failures + 1)); }
if grep -E 'CRITICAL|Gtk-WARNING|GLib-GObject-WARNING|Plug-in crashed' "$work/stderr.txt" | grep -v 'cannot open display'; then
  echo "FAIL GIMP's stderr holds toolkit warnings"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "host-ok"
