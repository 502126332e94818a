#!/usr/bin/env bash
# Exit codes and messages of shardweave-cli, one row per way a run can go wrong,
# then the guarantees about files: a failure leaves no partial output and keeps an
# old one, an output replaces its own input only with --in-place, a replaced output
# keeps its permission bits, a batch goes on past a bad file.
# usage: errors.sh SHARDWEAVE_CLI SAMPLE_PNG
set -uo pipefail
tool=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

# Fixtures: valid PNG, JPEG and TIFF files, cut-off copies of each, other junk.
cp "$sample" ok.png
"$tool" -c 20 ok.png shot.jpg && "$tool" -c 20 ok.png scan.tif || { echo "cannot make fixtures"; exit 1; }
head -c $(($(stat -c %s ok.png) / 2)) ok.png > truncated.png
head -c $(($(stat -c %s shot.jpg) / 2)) shot.jpg > truncated.jpg
head -c $(($(stat -c %s scan.tif) / 2)) scan.tif > truncated.tif
echo "not an image" > text.png
: > empty.png
mkdir folder.png existing out
cp ok.png existing/a.png
# Headers that declare a size and stop: only the header can have refused them.
printf 'P6\n46341 46341\n255\n' > huge.ppm        # 46341 * 46342 > 2^31 - 1
printf 'P6\n40000 40000\n255\n' > big.ppm         # within the size rule
printf 'P6\n0 0\n255\n' > nothing.ppm
{ printf 'P5\n46342 1\n255\n'; head -c 46342 /dev/urandom; } > wide.pgm   # long thin images
{ printf 'P5\n1 100000\n255\n'; head -c 100000 /dev/urandom; } > tall.pgm  # the plug-in renders
# The memory rows run with the address space limited, so that a missing check fails
# fast; the sanitizer needs the whole address space, so they are left out under it.
limit="ulimit -v 4000000;"
[ -n "${ASAN_OPTIONS:-}" ] && limit=

# name | exit code | pattern that stderr must match ("" for an empty stderr) | arguments
while IFS='|' read -r name code pattern args; do
  name=$(trim "$name") pattern=$(trim "$pattern") args=$(trim "$args")
  [ -z "$name" ] && continue
  [ -z "$limit" ] && [[ $name == memory_* ]] && continue
  # shellcheck disable=SC2086  # the arguments are split on purpose
  bash -c "$limit"' exec "$0" "$@"' "$tool" $args >stdout.txt 2>stderr.txt
  rc=$?
  [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, expected $code; stderr: $(cat stderr.txt)"
  if [ -z "$pattern" ]; then
    [ -s stderr.txt ] && fail "$name: stderr not empty: $(cat stderr.txt)"
  else
    grep -Eq -- "$pattern" stderr.txt || fail "$name: stderr '$(cat stderr.txt)' does not match '$pattern'"
  fi
done <<'TABLE'
single_png       |0|                                                   |ok.png r1.png
single_jpeg_tiff |0|                                                   |-c 7 -m 0 shot.jpg r2.tif
batch            |0|                                                   |-q -j 2 -o out ok.png shot.jpg scan.tif
wide_thin        |0|                                                   |-c 50 wide.pgm r3.png
tall_thin        |0|                                                   |-c 50 tall.pgm r4.png
missing_input    |1|^shardweave-cli: absent.png: No such file or directory$|absent.png r.png
folder_input     |1|^shardweave-cli: folder.png: is a folder           |folder.png r.png
not_an_image     |1|^shardweave-cli: text.png: not an image file       |text.png r.png
empty_file       |1|^shardweave-cli: empty.png: not an image file \(it is empty\)$|empty.png r.png
truncated_png    |1|^shardweave-cli: truncated.png: damaged or truncated|truncated.png r.png
truncated_jpeg   |1|^shardweave-cli: truncated.jpg: damaged or truncated|truncated.jpg r.png
truncated_tiff   |1|^shardweave-cli: truncated.tif: damaged or truncated|truncated.tif r.png
zero_size        |1|^shardweave-cli: nothing.ppm: damaged or truncated file|nothing.ppm r.png
too_large        |1|^shardweave-cli: huge.ppm: 46341 x 46341 pixels is too large: the mosaic works on up to 2147483647 pixels|huge.ppm r.png
memory_for_size  |1|^shardweave-cli: big.ppm: needs about [0-9.]+ GiB of memory for 40000 x 40000 pixels with 100 cells; about [0-9.]+ [GMK]iB is available$|big.ppm r.png
memory_for_cells |1|^shardweave-cli: ok.png: needs about [0-9.]+ GiB of memory for 480 x 320 pixels with 2147483647 cells; about|-c 2147483647 ok.png r.png
output_is_folder |2|^shardweave-cli: folder.png: is a folder$          |ok.png folder.png
output_is_input  |2|^shardweave-cli: ok.png: would replace its own input; give --in-place|ok.png ok.png
output_is_input_path|2|would replace its own input                     |ok.png ./ok.png
cells_not_number |2|invalid cell count 'abc': not a whole number      |--cells abc ok.png r.png
cells_trailing   |2|invalid cell count '12x': not a whole number      |--cells=12x ok.png r.png
cells_empty      |2|invalid cell count '': not a whole number         |--cells= ok.png r.png
cells_zero       |2|invalid cell count '0': must be at least 1        |-c 0 ok.png r.png
cells_negative   |2|invalid cell count '-5': must be at least 1       |-c -5 ok.png r.png
cells_too_big    |2|invalid cell count '2147483648': out of range     |-c 2147483648 ok.png r.png
min_size_text    |2|invalid minimum size 'few'                        |--min-size few ok.png r.png
jobs_zero        |2|invalid job count '0': must be at least 1         |--jobs 0 -o out ok.png
threads_zero     |2|invalid thread count '0': must be at least 1      |--threads=0 ok.png r.png
cells_no_value   |2|option '--cells' requires an argument             |ok.png r.png --cells
unknown_option   |2|unrecognized option '--colour'                    |--colour ok.png r.png
unknown_short    |2|invalid option -- 'x'                             |-x ok.png r.png
unknown_in_cluster|2|^shardweave-cli: invalid option -- 'x'$          |--quiet -xq ok.png r.png
help_with_value  |2|^shardweave-cli: option '--help' doesn't allow an argument$|--help=x
quiet_with_value |2|^shardweave-cli: option '--quiet' doesn't allow an argument$|--quiet=yes ok.png r.png
no_operands      |2|missing operand                                   |
one_operand      |2|missing operand                                   |ok.png
three_operands   |2|more than one input: name an output folder        |ok.png shot.jpg r.png
no_batch_inputs  |2|missing operand: no INPUT                          |-o out
stdin_in_batch   |2|standard input has no name for a result in a batch|-o out -
output_dir_absent|2|output folder 'nowhere' does not exist            |-o nowhere ok.png
output_dir_is_file|2|output folder 'shot.jpg' is not a folder         |-o shot.jpg ok.png
output_parent_absent|2|^shardweave-cli: nowhere/r.png: output folder 'nowhere' does not exist|ok.png nowhere/r.png
unknown_extension|2|^shardweave-cli: r.xyz: no image format           |ok.png r.xyz
csv_extension    |2|^shardweave-cli: r.csv: no image format           |ok.png r.csv
matrix_extension |2|^shardweave-cli: r.mat: no image format           |ok.png r.mat
no_extension     |2|^shardweave-cli: r: no image format .*give --format|ok.png r
unknown_format   |2|--format 'xyz'                                    |-f xyz -o out ok.png
csv_format       |2|--format 'csv'                                    |-f csv -o out ok.png
format_single    |2|--format is for an OUTPUT without an extension    |-f jpg ok.png r.png
same_output      |2|truncated.jpg and truncated.png would both be written as out/truncated.png|-o out truncated.png truncated.jpg
overwrites_input |2|would overwrite the input                         |-o existing existing/a.png ok.png
TABLE
[ "$(ls -A out | tr '\n' ' ')" = "ok.png scan.png shot.png " ] || fail "batch: outputs $(ls -A out)"

# Permissions do not stop root, so this row runs only for other users.
if [ "$(id -u)" -ne 0 ]; then
  cp ok.png locked.png && chmod 000 locked.png
  "$tool" locked.png r.png 2>stderr.txt
  [ $? -eq 1 ] && grep -q '^shardweave-cli: locked.png: Permission denied$' stderr.txt ||
    fail "unreadable: $(cat stderr.txt)"
  mkdir sealed && chmod 555 sealed
  "$tool" -o sealed ok.png 2>stderr.txt
  [ $? -eq 2 ] && grep -q "output folder 'sealed' is not writable" stderr.txt || fail "read-only folder: $(cat stderr.txt)"
fi

# Image bytes are not sent to a terminal.
script -qec "'$tool' ok.png -" /dev/null > terminal.txt
grep -q 'standard output is a terminal' terminal.txt || fail "stdout on a terminal: $(head -c 200 terminal.txt)"

grep -q '^Usage: shardweave-cli \[OPTION\]\.\.\. INPUT OUTPUT$' <("$tool" --help) || fail "help: no usage line"
grep -Eq '^shardweave-cli \(Shardweave\) [0-9]+\.[0-9]+' <("$tool" --version) || fail "version: first line"

# A failed run keeps the old output, byte for byte, and leaves no temporary file.
"$tool" ok.png kept.png || fail "kept: first run"
cp kept.png kept-before.png
"$tool" truncated.png kept.png 2>/dev/null && fail "kept: a truncated input succeeded"
cmp -s kept.png kept-before.png || fail "kept: a failed run changed the old output"
"$tool" ok.png folder.png 2>/dev/null
leftovers=$(find . -name '.shardweave-*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# An output that names its input replaces it only with --in-place, and then with its mosaic.
cp ok.png self.png
"$tool" -c 30 self.png self.png 2>/dev/null && fail "self: replaced without --in-place"
cmp -s self.png ok.png || fail "self: a refused run changed the input"
"$tool" -c 30 --in-place self.png self.png || fail "self: --in-place exit code"
"$tool" -c 30 ok.png self-expected.png
cmp -s self.png self-expected.png || fail "self: the input was not replaced by its mosaic"

# A refusal is one line: no library warnings before it.
"$tool" nothing.ppm r.png 2>stderr.txt
[ "$(wc -l < stderr.txt)" -eq 1 ] || fail "one line: $(cat stderr.txt)"

# Numbers are whole strings of digits; what a user mistypes is named in the message.
for jobs in ' 4' '4 ' '0x4' '+'; do
  "$tool" -j "$jobs" -o out ok.png 2>stderr.txt
  [ $? -eq 2 ] && grep -q "invalid job count '$jobs': not a whole number" stderr.txt ||
    fail "jobs '$jobs': $(cat stderr.txt)"
done

# Control characters in names reach the terminal escaped, never raw.
name=$'bad\e[2J\nname.png'
"$tool" "$name" r.png 2>stderr.txt
grep -qF 'bad\x1b[2J\nname.png: No such file or directory' stderr.txt && [ "$(wc -l < stderr.txt)" -eq 1 ] ||
  fail "control characters: $(od -c stderr.txt | head -3)"

# A replaced output keeps its permission bits; a new one gets the umask's.
"$tool" -c 30 ok.png private.png && chmod 600 private.png
"$tool" -c 40 ok.png private.png || fail "private: exit code"
[ "$(stat -c %a private.png)" = 600 ] || fail "private: mode became $(stat -c %a private.png)"
(umask 027 && "$tool" -c 30 ok.png fresh.png)
[ "$(stat -c %a fresh.png)" = 640 ] || fail "fresh: mode $(stat -c %a fresh.png), expected 640"

# A write that fails once the encoder has started (WebP takes at most 16383 columns)
# keeps the old output and leaves no temporary file.
{ printf 'P6\n20000 2\n255\n'; head -c 120000 /dev/urandom; } > long.ppm
"$tool" -c 5 ok.png long.webp || fail "long.webp: first run"
cp long.webp long-before.webp
"$tool" -c 5 long.ppm long.webp 2>stderr.txt
[ $? -eq 1 ] && grep -q '^shardweave-cli: long.webp: cannot be written as webp' stderr.txt ||
  fail "webp too wide: $(cat stderr.txt)"
cmp -s long.webp long-before.webp || fail "webp too wide: the old output changed"
leftovers=$(find . -name '.shardweave-*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# A full disk names the output, not the temporary file. /dev/full stands for standard
# output; a small file system for a file, where one can be mounted.
"$tool" ok.png - >/dev/full 2>stderr.txt
[ $? -eq 1 ] && grep -q '^shardweave-cli: standard output: No space left on device$' stderr.txt ||
  fail "full stdout: $(cat stderr.txt)"
mkdir small
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k tmpfs small 2>/dev/null; then
  convert -size 300x300 plasma: -depth 8 noise.png
  : > small/r.tif
  "$tool" -c 2000 -m 0 noise.png small/r.tif 2>stderr.txt
  [ $? -eq 1 ] && grep -q '^shardweave-cli: small/r.tif: No space left on device$' stderr.txt ||
    fail "full disk: $(cat stderr.txt)"
  [ -s small/r.tif ] && fail "full disk: the old empty output changed"
  [ -z "$(ls -A small | grep -v '^r.tif$')" ] || fail "full disk: left $(ls -A small)"
  umount small
fi

# One bad file in a batch: the others are done, the exit code says a file failed.
mkdir mixed
"$tool" -j 3 -o mixed ok.png truncated.jpg scan.tif 2>stderr.txt
rc=$?
[ "$rc" -eq 1 ] || fail "mixed batch: exit code $rc, expected 1"
[ "$(grep -c . stderr.txt)" -eq 1 ] && grep -q 'truncated.jpg: damaged' stderr.txt ||
  fail "mixed batch: stderr $(cat stderr.txt)"
[ -s mixed/ok.png ] && [ -s mixed/scan.png ] || fail "mixed batch: the good files were not done"
[ -e mixed/truncated.png ] && fail "mixed batch: an output for the bad file"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all checks passed"
