# Shared by the host test drivers: a throwaway GIMP profile and one headless batch run.
# Needs PLUGIN_DIR (the folder that holds the plug-in's own folder) and TEST_DIR
# (this folder). Sets $work, removed on exit.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$PLUGIN_DIR" > "$work/gimprc"

fail() { echo "FAIL: $*" >&2; exit 1; }

# run_batch SCRIPT: runs SCRIPT in gimp-console with result-file, work-dir and test-dir
# defined; its results land in $work/results.txt, GIMP's stderr in $work/stderr.txt.
run_batch() {
  local script=$1
  if ! timeout 600 env GIMP2_DIRECTORY="$work/profile" HOME="$work" \
      gimp-console-2.10 -g "$work/gimprc" -i -d -f \
      -b "(begin (define result-file \"$work/results.txt\") (define work-dir \"$work/\") (define test-dir \"$TEST_DIR/\") (load \"$script\"))" \
      -b '(gimp-quit 0)' </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt"; then
    cat "$work/stderr.txt" >&2
    fail "gimp-console did not finish"
  fi
  cat "$work/results.txt"
  if grep -q '^FAIL' "$work/results.txt"; then
    echo "--- GIMP stderr" >&2; cat "$work/stderr.txt" >&2
    fail "$(grep -c '^FAIL' "$work/results.txt") check(s) failed"
  fi
  grep -q '^done' "$work/results.txt" || { cat "$work/stderr.txt" >&2; fail "the script stopped early"; }
}
