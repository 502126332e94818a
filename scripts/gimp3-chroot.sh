#!/usr/bin/env bash
# A Debian 13 (trixie) chroot with GIMP 3.0, libgimp-3.0-dev, GEGL, the build tools and
# what the headless and Xvfb tests of the GIMP 3 faces need, for building and testing
# them on a Debian 12 machine. Kept outside the work tree, with a tar of it as a cache.
#
#   gimp3-chroot.sh ensure         make the chroot ready: as it is when it answers and has
#                                  every package (by the stamp of the package list); else
#                                  completed with apt-get; else afresh from the cached tar;
#                                  else from debootstrap. Saves the tar after any change.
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

# A chroot from the cached tar, or else from debootstrap, in place of whatever is there.
fresh_chroot() {
  wipe
  if [ -f "$tar" ]; then
    mkdir -p "$R"
    if tar -C "$R" --numeric-owner -I zstd -xf "$tar" 2>/dev/null && [ -x "$R/usr/bin/apt-get" ]; then
      say "restored from $tar"
      return
    fi
    say "the cached tar is broken: building afresh"
    rm -f "$tar"
    wipe
  fi
  local mirror log=$cache/debootstrap.log
  mirror=$(pick_mirror)
  say "debootstrap $SUITE from $mirror"
  mkdir -p "$R"
  debootstrap --variant=minbase "$SUITE" "$R" "$mirror" >"$log" 2>&1 ||
    { tail -20 "$log" >&2; wipe; die "debootstrap failed (log: $log)"; }
}

# Installs what the package list has and the chroot lacks; false when apt-get fails.
complete_chroot() {
  mount_all
  local missing log=$cache/apt.log
  missing=$(missing_packages)
  if [ -n "$missing" ]; then
    say "installing in the chroot: $missing"
    # A throwaway root: dpkg need not wait for each file to reach the disk.
    echo force-unsafe-io >"$R/etc/dpkg/dpkg.cfg.d/shardweave-unsafe-io"
    { in_chroot apt-get update -q && in_chroot apt-get install -y -q --no-install-recommends $missing; } \
      >"$log" 2>&1 || { tail -20 "$log" >&2; say "apt-get install failed in the chroot (log: $log)"; return 1; }
    in_chroot apt-get clean
    installed=1
  fi
  # GIMP and D-Bus look up the machine id; GIMP needs a writable /tmp.
  [ -s "$R/etc/machine-id" ] || in_chroot sh -c 'dbus-uuidgen > /etc/machine-id'
  chmod 1777 "$R/tmp"
  echo "$stamp" >"$R/$stamp_file"
}

# Under the exclusive lock: a chroot that answers, with every package, as the stamp says.
# The chroot there is repaired first (a tar made for an older package list only lacks
# packages); one that still does not answer is replaced from the tar, and if that does
# not answer either, from debootstrap. The tar is saved after any change.
ensure_locked() {
  mkdir -p "$cache"
  if [ -x "$R/usr/bin/apt-get" ] && healthy; then return; fi
  host_tools
  local attempt
  installed=0
  for attempt in repair tar debootstrap; do
    case $attempt in
      repair) [ -x "$R/usr/bin/apt-get" ] || continue ;;
      tar)
        [ -f "$tar" ] || continue
        [ -d "$R" ] && say "the chroot does not answer: replacing it from $tar"
        fresh_chroot
        ;;
      debootstrap) rm -f "$tar"; fresh_chroot; installed=1 ;;
    esac
    if complete_chroot && healthy; then
      # A tar that gave a working chroot as it was stays as it is.
      [ "$installed" -eq 0 ] && [ -f "$tar" ] || save
      return 0
    fi
  done
  die "the chroot does not answer after a fresh build"
}

ensure() {
  exec 9>"$lock"
  flock -x 9
  ensure_locked
  flock -u 9
}

# Runs share the chroot: each holds the lock on $lock shared while it works, and one
# that finds the chroot needing work waits for the exclusive lock. $lock.setup keeps
# the short steps of set-up and tear-down (the health check, the mounts, the last
# one out unmounting) to one run at a time; no run holds it while it waits for $lock.
run() {
  mkdir -p "$cache"
  exec 8>"$lock.setup" 9>"$lock"
  flock -x 8
  if ! { [ -x "$R/usr/bin/apt-get" ] && healthy; }; then
    flock -u 8
    flock -x 9
    ensure_locked
    flock -s 9  # others may share it now, and one waiting on it holds $lock.setup
    flock -x 8
  else
    flock -s 9
  fi
  mount_all
  flock -u 8
  local status=0
  in_chroot bash -c "cd '$project' && $*" || status=$?
  flock -u 9
  flock -x 8
  if flock -n -x 9; then umount_all; fi
  flock -u 9
  flock -u 8
  return "$status"
}

# A run stopped half-way (Ctrl+C, a timeout) leaves no mounts behind unless others
# still work in the chroot.
on_exit() {
  local status=$?
  trap - EXIT
  { flock -u 9; } 2>/dev/null || true
  if [ -n "${R:-}" ] && [ -d "$R" ]; then
    exec 7>"$lock"
    if flock -n -x 7; then umount_all; fi
  fi
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cmd=${1:-}
[ $# -ge 1 ] && shift
case "$cmd" in
  ensure) ensure ;;
  run) [ $# -ge 1 ] || die "run CMD..."; run "$@" ;;
  root) echo "$R" ;;
  clean) exec 9>"$lock"; flock -x 9; wipe; rm -f "$tar" ;;
  *) sed -n '2,18p' "$0" >&2; exit 2 ;;
esac
