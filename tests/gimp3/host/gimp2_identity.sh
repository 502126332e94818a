#!/usr/bin/env bash
# The GIMP 3 plug-in's 8-bit layers against the GIMP 2.10 face's, on the Debian 12
# machine that runs GIMP 2.10: render.sh left each GIMP 3 layer as a PNG with its file
# and values in gimp2-cases.txt; GIMP 2.10 renders the same files with the same values
# and every pixel must be equal.
# usage: gimp2_identity.sh GIMP2_PLUGIN_DIR ARTIFACT_DIR
set -euo pipefail
plugins=$1 artifacts=$2
cases=$artifacts/gimp2-cases.txt
[ -s "$cases" ] || { echo "FAIL: $cases is missing: run the GIMP 3 tests first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$plugins" >"$work/gimprc"

script=''
while read -r label file nb ms; do
  script+="(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$file\" \"$file\")))
                  (drawable (car (gimp-image-get-active-drawable image))))
             (gimp-plugin-shardweave RUN-NONINTERACTIVE image drawable $nb $ms)
             (file-png-save-defaults RUN-NONINTERACTIVE image (car (gimp-image-get-active-layer image))
                                     \"$work/$label.png\" \"$work/$label.png\")
             (gimp-image-delete image))"
done <"$cases"
GIMP2_DIRECTORY="$work/profile" HOME="$work" timeout 600 \
  gimp-console-2.10 -g "$work/gimprc" -i -d -f -b "(begin $script)" -b '(gimp-quit 0)' \
  </dev/null >"$work/log.txt" 2>&1 || true

failures=0
while read -r label file nb ms; do
  if [ ! -s "$work/$label.png" ]; then
    echo "FAIL $label: GIMP 2.10 wrote no layer"; failures=$((failures + 1)); continue
  fi
  if cmp -s <(convert "$work/$label.png" rgba:-) <(convert "$artifacts/$label.png" rgba:-); then
    echo "ok $label: GIMP 3 and GIMP 2.10 give the same $(identify -format '%wx%h' "$work/$label.png") pixels ($nb cells, minimum size $ms)"
  else
    echo "FAIL $label: GIMP 3's layer differs from GIMP 2.10's ($nb cells, minimum size $ms)"
    failures=$((failures + 1))
  fi
done <"$cases"
if [ "$failures" -ne 0 ]; then cat "$work/log.txt" >&2; exit 1; fi
echo "host-ok"
