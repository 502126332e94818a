# Shared by the drivers of the tests in the real GIMP 3: a throwaway home whose user
# folder holds the module, as a user installs it, and one headless GIMP start.
# Needs MODULE (the built shardweave.so), PLUGIN_DIR (the folder holding the GIMP 3
# plug-in's own folder) and TEST_DIR (this folder). Sets $work, removed on exit.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.local/share/gegl-0.4/plug-ins"
cp "$MODULE" "$work/.local/share/gegl-0.4/plug-ins/"
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$PLUGIN_DIR" > "$work/gimprc"

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/stderr.txt" ]; then echo "--- GIMP stderr" >&2; tail -n 40 "$work/stderr.txt" >&2; fi
  exit 1
}

# gimp3 SCRIPT: one headless GIMP 3 running tests/gegl/host/SCRIPT in python-fu-eval,
# with the throwaway home (GEGL finds the user folder through it) and profile.
gimp3() {
  rm -f "$work/results.txt"
  timeout 600 env -u XDG_DATA_HOME GIMP3_DIRECTORY="$work/profile" HOME="$work" \
    gimp-console-3.0 -g "$work/gimprc" -i --quit --batch-interpreter=python-fu-eval \
    -b "work = '$work/'; test_dir = '$TEST_DIR/'; exec(open(test_dir + '$1').read())" \
    </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt"
}

# check_results CHECK_TOOL: prints the batch's results, fails on a FAIL line or a
# missing end, and checks every "compare" line's layer against the engine's cells.
check_results() {
  local tool=$1 label rest failures=0
  [ -f "$work/results.txt" ] || fail "the batch wrote no results"
  cat "$work/results.txt"
  if grep -q '^FAIL' "$work/results.txt"; then fail "$(grep -c '^FAIL' "$work/results.txt") check(s) failed"; fi
  grep -q '^done' "$work/results.txt" || fail "the batch stopped early"
  while read -r _ label rest; do
    # shellcheck disable=SC2086
    set -- $rest
    "$tool" "$work/$label-src.raw" "$work/$label.raw" "$@" || failures=$((failures + 1))
  done < <(grep '^compare ' "$work/results.txt")
  [ "$failures" -eq 0 ] || fail "$failures render(s) differ from the engine's mosaic"
}
