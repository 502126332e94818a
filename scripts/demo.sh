#!/usr/bin/env bash
# Sets everything up, builds the plug-in, installs it into a throwaway GIMP profile and
# runs it headless on a sample image.
# usage: scripts/demo.sh [--gimp3] [INPUT.png [OUTPUT.png [NB_CELL [MIN_SIZE]]]]
# --gimp3 runs the GIMP 3 plug-in instead, in GIMP 3 inside the Debian 13 chroot that
# scripts/gimp3-chroot.sh makes on first use (about 90 s; seconds after that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gimp3=0
if [ "${1:-}" = "--gimp3" ]; then gimp3=1; shift; fi
input=$(realpath "${1:-$root/samples/sample.png}")
output=$(realpath -m "${2:-$root/out/shardweave-demo.png}")
nb_cell=${3:-100} min_size=${4:-3}
mkdir -p "$(dirname "$output")"
rm -f "$output"

"$root/scripts/setup.sh"

if [ "$gimp3" -eq 1 ]; then
  # Only the project's folder is seen inside the chroot: the files pass through one in it.
  mkdir -p "$root/out"
  work=$(mktemp -d "$root/out/.demo-gimp3.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cp "$input" "$work/input.${input##*.}"
  script="(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$work/input.${input##*.}\")))
                 (drawable (vector-ref (car (gimp-image-get-layers image)) 0)))
            (plug-in-shardweave #:image image #:drawables (vector drawable)
                                #:nb-cell $nb_cell #:min-size $min_size)
            (gimp-item-set-visible drawable FALSE)
            (gimp-file-save RUN-NONINTERACTIVE image \"$work/output.png\" -1)
            (gimp-image-delete image))"
  printf '%s' "$script" >"$work/demo.scm"
  bash "$root/scripts/gimp3-chroot.sh" run "
    set -e
    cmake -S '$root' -B '$root/build-gimp3' -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build '$root/build-gimp3' -j \$(nproc) --target shardweave-gimp3 >/dev/null
    mkdir -p '$work/profile/plug-ins/shardweave'
    install -m 755 '$root/build-gimp3/plug-ins-gimp3/shardweave/shardweave' '$work/profile/plug-ins/shardweave/'
    GIMP3_DIRECTORY='$work/profile' HOME='$work' timeout 300 gimp-console-3.0 -i --quit \
      --batch-interpreter=plug-in-script-fu-eval -b \"\$(cat '$work/demo.scm')\" </dev/null >'$work/log.txt' 2>&1 || true"
  if [ ! -s "$work/output.png" ]; then
    cat "$work/log.txt" >&2
    echo "demo: GIMP 3 did not write $output" >&2
    exit 1
  fi
  mv "$work/output.png" "$output"
  echo "wrote $output ($nb_cell cells, minimum size $min_size) from $input with the GIMP 3 plug-in"
  exit 0
fi

BUILD_DIR=$root/build "$root/scripts/build.sh" -DBUILD_TESTING=OFF >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plug-ins/shardweave"
install -m 755 "$root/build/plug-ins/shardweave/shardweave" "$work/plug-ins/shardweave/"
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$work/plug-ins" > "$work/gimprc"

script="(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$input\" \"$input\")))
               (drawable (car (gimp-image-get-active-drawable image))))
          (gimp-plugin-shardweave RUN-NONINTERACTIVE image drawable $nb_cell $min_size)
          (let ((layer (car (gimp-image-get-active-layer image))))
            (file-png-save-defaults RUN-NONINTERACTIVE image layer \"$output\" \"$output\"))
          (gimp-image-delete image))"
GIMP2_DIRECTORY="$work/profile" HOME="$work" timeout 300 \
  gimp-console-2.10 -g "$work/gimprc" -i -d -f -b "$script" -b '(gimp-quit 0)' \
  </dev/null >"$work/log.txt" 2>&1 || true
if [ ! -s "$output" ]; then
  cat "$work/log.txt" >&2
  echo "demo: GIMP did not write $output" >&2
  exit 1
fi
echo "wrote $output ($nb_cell cells, minimum size $min_size) from $input"
