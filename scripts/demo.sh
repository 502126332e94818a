#!/usr/bin/env bash
# Sets everything up, builds the plug-in, installs it into a throwaway GIMP profile and
# runs it headless on a sample image.
# usage: scripts/demo.sh [INPUT.png [OUTPUT.png [NB_CELL [MIN_SIZE]]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
input=$(realpath "${1:-$root/samples/sample.png}")
output=$(realpath -m "${2:-$root/out/shardweave-demo.png}")
nb_cell=${3:-100} min_size=${4:-3}

"$root/scripts/setup.sh"
BUILD_DIR=$root/build "$root/scripts/build.sh" -DBUILD_TESTING=OFF >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plug-ins/shardweave" "$(dirname "$output")"
install -m 755 "$root/build/plug-ins/shardweave/shardweave" "$work/plug-ins/shardweave/"
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$work/plug-ins" > "$work/gimprc"

script="(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$input\" \"$input\")))
               (drawable (car (gimp-image-get-active-drawable image))))
          (gimp-plugin-shardweave RUN-NONINTERACTIVE image drawable $nb_cell $min_size)
          (let ((layer (car (gimp-image-get-active-layer image))))
            (file-png-save-defaults RUN-NONINTERACTIVE image layer \"$output\" \"$output\"))
          (gimp-image-delete image))"
rm -f "$output"
GIMP2_DIRECTORY="$work/profile" HOME="$work" timeout 300 \
  gimp-console-2.10 -g "$work/gimprc" -i -d -f -b "$script" -b '(gimp-quit 0)' \
  </dev/null >"$work/log.txt" 2>&1 || true
if [ ! -s "$output" ]; then
  cat "$work/log.txt" >&2
  echo "demo: GIMP did not write $output" >&2
  exit 1
fi
echo "wrote $output ($nb_cell cells, minimum size $min_size) from $input"
