#!/usr/bin/env bash
# Sets everything up, builds the project with its tests and runs the whole suite:
# unit tests and the tests in the real GIMP 2.10, the GIMP 3 and GEGL tests in a Debian 13
# chroot (scripts/test-gimp3.sh), then the unit tests again under the sanitizers
# (scripts/sanitize.sh) and a minute of the engine's fuzz target (scripts/fuzz.sh;
# FUZZ_SECONDS sets its length).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
BUILD_DIR=$root/build "$root/scripts/build.sh" -DBUILD_TESTING=ON
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)" "$@")
"$root/scripts/test-gimp3.sh"
"$root/scripts/sanitize.sh"
"$root/scripts/fuzz.sh"
