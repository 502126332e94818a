#!/usr/bin/env bash
# Installs the Debian packages that building, the demo and the tests need.
# Quick and silent when everything is already there.
# usage: scripts/setup.sh [--bench]   (--bench adds OpenCV, which only the benchmark uses)
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  gimp libgimp2.0-dev libgdk-pixbuf-2.0-dev libvips-dev gegl
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils wmctrl imagemagick gtk2-engines-pixbuf dbus-bin dbus-daemon
  libx11-dev openbox
  parallel
)
[ "${1:-}" = "--bench" ] && packages+=(libopencv-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup: installing ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
