# Shared by the GIMP 3 test drivers: a throwaway copy of the warm test profile and one
# headless batch run. Needs PLUGIN_DIR (the folder that holds the plug-in's own folder),
# PROFILE (the warm profile that profile.sh made) and TEST_DIR (this folder).
# Sets $work, removed on exit.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$PLUGIN_DIR" > "$work/gimprc"
if [ -d "$PROFILE" ]; then cp -a "$PROFILE" "$work/profile"; fi

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/results.txt" ] && ! grep -q '^done' "$work/results.txt"; then
    echo "--- results so far" >&2; cat "$work/results.txt" >&2
  fi
  if [ -s "$work/stderr.txt" ]; then echo "--- GIMP stderr" >&2; cat "$work/stderr.txt" >&2; fi
  exit 1
}

# gimp3 INTERPRETER CODE [gimp-console-3.0 options]: one headless GIMP with the
# throwaway profile; stdout and stderr land in $work.
gimp3() {
  local interpreter=$1 code=$2
  shift 2
  timeout 600 env GIMP3_DIRECTORY="$work/profile" HOME="$work" \
    gimp-console-3.0 -g "$work/gimprc" -i --quit --batch-interpreter="$interpreter" -b "$code" "$@" \
    </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt"
}

# The definitions every batch script reads first: where to write and what to read.
python_prelude() {
  echo "work = '$work/'; test_dir = '$TEST_DIR/'; exec(open(test_dir + '$1').read())"
}
scheme_prelude() {
  echo "(begin (define work-dir \"$work/\") (define test-dir \"$TEST_DIR/\") (load \"$TEST_DIR/$1\"))"
}

# check_results: prints the batch's results and fails on a FAIL line or a missing end.
check_results() {
  [ -f "$work/results.txt" ] || fail "the batch wrote no results"
  cat "$work/results.txt"
  if grep -q '^FAIL' "$work/results.txt"; then
    fail "$(grep -c '^FAIL' "$work/results.txt") check(s) failed"
  fi
  grep -q '^done' "$work/results.txt" || fail "the batch stopped early"
}

# compare_buffers TOOL: runs buffer_compare for every "compare" line of the results.
compare_buffers() {
  local tool=$1 label w h sb rb nb ms alpha failures=0
  while read -r _ label w h sb rb nb ms alpha; do
    "$tool" "$work/$label-src.raw" "$work/$label.raw" "$w" "$h" "$sb" "$rb" "$nb" "$ms" ${alpha:+tail=$alpha} ||
      { echo "FAIL $label: not the engine's cells with $nb cells, minimum size $ms"; failures=$((failures + 1)); }
  done < <(grep '^compare ' "$work/results.txt")
  [ "$failures" -eq 0 ] || fail "$failures layer(s) differ from the engine's result"
}
