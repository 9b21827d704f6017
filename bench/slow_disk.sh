#!/usr/bin/env bash
# Runs a command with a slow real disk mounted: an ext4 file system on a loop device
# whose backing file is served through FUSE at RATE bytes a second (a cheap USB stick
# writes at about 2 MB/s), so that a save's write-out waits in the block layer as it
# does on such a stick. The folder is in SLOW_DISK for the command, and its own
# argument {} is replaced by it. Needs root, /dev/fuse, python3-fusepy and losetup.
#   bench/slow_disk.sh [--rate BYTES] [--size MiB] COMMAND...
# For example: bench/slow_disk.sh build/bench/ui_scan_bench --video --dest {}
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rate=2000000
size=512
while (($#)); do
  case $1 in
  --rate) rate=$2; shift 2 ;;
  --size) size=$2; shift 2 ;;
  *) break ;;
  esac
done
(($#)) || { echo "usage: $0 [--rate BYTES] [--size MiB] COMMAND..." >&2; exit 2; }
work=$(mktemp -d)
loop=""
server=""
cleanup() {
  # The limit goes first, so that what is left is written at once.
  [ -n "$server" ] && kill -USR1 "$server" 2>/dev/null || true
  mountpoint -q "$work/disk" && { umount "$work/disk" || umount -l "$work/disk"; }
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  mountpoint -q "$work/fuse" && { umount "$work/fuse" || umount -l "$work/fuse"; }
  [ -n "$server" ] && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/fuse" "$work/disk"
truncate -s "${size}M" "$work/backing.img"
# Everything initialised now, at full speed: nothing is left for the kernel to write
# at the slow rate once mounted.
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$work/backing.img"
/usr/bin/python3 "$here/../tests/support/slow_disk_fuse.py" "$work/fuse" "$work/backing.img" \
  "$rate" >"$work/fuse.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -e "$work/fuse/disk.img" ] && break; sleep 0.1; done
[ -e "$work/fuse/disk.img" ] || { cat "$work/fuse.log" >&2; exit 1; }
loop=$(losetup -f --show "$work/fuse/disk.img")
mount -t ext4 "$loop" "$work/disk"
export SLOW_DISK="$work/disk"
args=()
for a in "$@"; do args+=("${a//\{\}/$SLOW_DISK}"); done
"${args[@]}"
