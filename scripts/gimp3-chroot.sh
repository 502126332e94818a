#!/usr/bin/env bash
# A Debian 13 (trixie) chroot with GIMP 3.0, libgimp-3.0-dev, GEGL, the build tools and
# what the headless and Xvfb tests of the GIMP 3 faces need, for building and testing
# them on a Debian 12 machine. Kept outside the work tree, with a tar of it as a cache.
#
#   gimp3-chroot.sh ensure         make the chroot ready: as it is when it answers and has
#                                  every package; else from the cached tar; else from
#                                  debootstrap. Saves the tar after any change.
#   gimp3-chroot.sh run CMD...     ensure, then run `bash -c "CMD..."` in the chroot, with
#                                  the project's folder at the same path inside
#   gimp3-chroot.sh root           print the chroot's folder
#   gimp3-chroot.sh clean          remove the chroot and its tar
#
# Environment: SHARDWEAVE_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/shardweave) holds the
# chroot and its tar; MIRROR (default: the first Debian site the host's apt uses).
# Needs root; runs itself through sudo otherwise. Runs may overlap: each holds a shared
# lock, and the last one out unmounts.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=SHARDWEAVE_CACHE,MIRROR,XDG_CACHE_HOME \
    env SHARDWEAVE_CACHE="${SHARDWEAVE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/shardweave}" "$0" "$@"
fi

project=$(cd "$(dirname "$0")/.." && pwd)
cache=${SHARDWEAVE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/shardweave}
R=$cache/trixie-gimp3
tar=$cache/trixie-gimp3.tar.zst
lock=$cache/trixie-gimp3.lock
SUITE=trixie
PACKAGES=(gimp libgimp-3.0-dev libgegl-dev gegl build-essential pkg-config cmake
  libgtest-dev libgmock-dev xvfb xauth xdotool openbox wmctrl imagemagick x11-apps
  x11-utils dbus dbus-daemon procps python3 zstd)
# The package list is part of the cache: a tar made for another list is stale.
stamp="$(printf '%s\n' "$SUITE" "${PACKAGES[@]}" | sha256sum | cut -c1-16)"
stamp_file=etc/shardweave-chroot

die() { echo "gimp3-chroot: $*" >&2; exit 1; }
say() { echo "gimp3-chroot: $*" >&2; }

pick_mirror() {
  if [ -n "${MIRROR:-}" ]; then echo "$MIRROR"; return; fi
  local site
  site=$(apt-get indextargets --format '$(SITE)' 2>/dev/null | grep -v -e security -e '^$' \
         | grep -m1 -E '/debian/?$' || true)
  echo "${site:-http://deb.debian.org/debian}"
}

in_chroot() {
  chroot "$R" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

mount_all() {
  mountpoint -q "$R/proc" || mount -t proc proc "$R/proc"
  mountpoint -q "$R/sys" || mount -t sysfs sys "$R/sys"
  if ! mountpoint -q "$R/dev"; then
    mount --bind /dev "$R/dev"
    mount --make-private "$R/dev"  # nothing mounted below it may reach the host's /dev
  fi
  mountpoint -q "$R/dev/pts" || mount --bind /dev/pts "$R/dev/pts"
  mountpoint -q "$R/dev/shm" || mount -t tmpfs -o mode=1777 tmpfs "$R/dev/shm"
  mkdir -p "$R$project"
  if ! mountpoint -q "$R$project"; then
    mount --bind "$project" "$R$project"
    mount --make-private "$R$project"
  fi
}

umount_all() {
  local m i
  # Deepest first; a process just stopped may hold a mount for a moment.
  for m in $(findmnt -rn -o TARGET | grep -F "$R/" | sort -r); do
    for i in $(seq 20); do umount "$m" 2>/dev/null && break; sleep 0.5; done
    mountpoint -q "$m" && say "could not unmount $m (see fuser -vm $m)"
  done
  return 0
}

missing_packages() {
  local p out=()
  for p in "${PACKAGES[@]}"; do
    in_chroot dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || out+=("$p")
  done
  echo "${out[*]:-}"
}

healthy() {
  [ -x "$R/usr/bin/gimp-console-3.0" ] && [ "$(cat "$R/$stamp_file" 2>/dev/null)" = "$stamp" ] &&
    in_chroot pkg-config --exists gimp-3.0 gimpui-3.0 gegl-0.4 2>/dev/null
}

host_tools() {
  command -v debootstrap >/dev/null && command -v zstd >/dev/null && return
  say "installing debootstrap and zstd on the host"
  apt-get -o DPkg::Lock::Timeout=300 update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq debootstrap zstd >/dev/null
}

save() {
  umount_all
  tar -C "$R" --numeric-owner --one-file-system -I 'zstd -T0 -3' -cf "$tar.part" .
  mv "$tar.part" "$tar"
  say "saved $tar ($(du -h "$tar" | cut -f1))"
}

wipe() {
  umount_all
  rm -rf --one-file-system "$R"
}

# Under the exclusive lock: a chroot that answers, with every package, as the stamp says.
ensure_locked() {
  mkdir -p "$cache"
  if [ -x "$R/usr/bin/apt-get" ] && healthy; then return; fi
  host_tools
  local changed=0
  if [ ! -x "$R/usr/bin/apt-get" ]; then
    wipe
    if [ -f "$tar" ]; then
      mkdir -p "$R"
      if tar -C "$R" --numeric-owner -I zstd -xf "$tar" 2>/dev/null && [ -x "$R/usr/bin/apt-get" ]; then
        say "restored from $tar"
        healthy && return
      else
        say "the cached tar is broken: building afresh"
        rm -f "$tar"
        wipe
      fi
    fi
  fi
  if [ ! -x "$R/usr/bin/apt-get" ]; then
    local mirror log
    mirror=$(pick_mirror)
    log=$cache/debootstrap.log
    say "debootstrap $SUITE from $mirror"
    mkdir -p "$R"
    debootstrap --variant=minbase "$SUITE" "$R" "$mirror" >"$log" 2>&1 ||
      { tail -20 "$log" >&2; wipe; die "debootstrap failed (log: $log)"; }
    changed=1
  fi
  mount_all
  local missing
  missing=$(missing_packages)
  if [ -n "$missing" ]; then
    say "installing in the chroot: $missing"
    local log=$cache/apt.log
    { in_chroot apt-get update -q && in_chroot apt-get install -y -q --no-install-recommends $missing; } \
      >"$log" 2>&1 || { tail -20 "$log" >&2; die "apt-get install failed in the chroot (log: $log)"; }
    in_chroot apt-get clean
    changed=1
  fi
  # GIMP looks up the machine id and a writable /tmp.
  [ -s "$R/etc/machine-id" ] || in_chroot sh -c 'command -v dbus-uuidgen >/dev/null && dbus-uuidgen > /etc/machine-id || true'
  chmod 1777 "$R/tmp"
  echo "$stamp" >"$R/$stamp_file"
  if ! healthy; then die "the chroot does not answer after the install"; fi
  [ "$changed" -eq 1 ] || [ ! -f "$tar" ] && save
  return 0
}

ensure() {
  exec 9>"$lock"
  flock -x 9
  ensure_locked
  flock -u 9
}

run() {
  mkdir -p "$cache"
  exec 9>"$lock"
  flock -x 9
  ensure_locked
  mount_all
  flock -s 9  # downgrade: other runs may share the mounts now
  local status=0
  in_chroot bash -c "cd '$project' && $*" || status=$?
  flock -u 9
  # The last run out unmounts.
  exec 9>"$lock"
  if flock -n -x 9; then umount_all; fi
  return "$status"
}

cmd=${1:-}
[ $# -ge 1 ] && shift
case "$cmd" in
  ensure) ensure ;;
  run) [ $# -ge 1 ] || die "run CMD..."; run "$@" ;;
  root) echo "$R" ;;
  clean) exec 9>"$lock"; flock -x 9; wipe; rm -f "$tar" ;;
  *) sed -n '2,18p' "$0" >&2; exit 2 ;;
esac
