#!/usr/bin/env bash
# Tests the GIMP 3 faces: builds the project into build-gimp3 inside the Debian 13
# chroot (scripts/gimp3-chroot.sh makes it on first use) and runs the tests labelled
# gimp3 and gegl there, in the real GIMP 3 and GEGL; then, on this machine, compares the
# GIMP 3 plug-in's 8-bit layers with what the GIMP 2.10 face makes of the same files.
# Extra arguments go to ctest.
# usage: scripts/test-gimp3.sh [CTEST_ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

args=''
for a in "$@"; do args+=" $(printf '%q' "$a")"; done
bash "$root/scripts/gimp3-chroot.sh" run \
  "BUILD_DIR='$root/build-gimp3' bash scripts/build.sh -DBUILD_TESTING=ON &&
   cd build-gimp3 && ctest --output-on-failure -j \$(nproc) -L 'gimp3|gegl'$args"

# The GIMP 2.10 face, built on this machine in a folder of its own.
if command -v gimp-console-2.10 >/dev/null; then
  host_build=$root/build-gimp3-host
  cmake -S "$root" -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$host_build" -j "$(nproc)" --target shardweave >/dev/null
  bash "$root/tests/gimp3/host/gimp2_identity.sh" "$host_build/plug-ins" "$root/build-gimp3/tests/gimp3/artifacts"
fi
