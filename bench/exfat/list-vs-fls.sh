#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -f exfat -r -p over one exFAT
# volume of 50,000 files (made here with mkfs.exfat and exfat-fuse on a loop device;
# needs root), and compares their peak memory; then times the probe's export of the
# whole volume against tsk_recover -a. Prints the ratios; not part of the test suite.
#   usage: bench/exfat/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/fs.sh"
bench_fs_setup exfat 50000 "$@"
MNT=$WORK/mnt
LOOP=""
bench_unmount_on_exit "$MNT" LOOP
if [ ! -f "$VDI" ]; then
    [ "$(id -u)" = 0 ] && [ -c /dev/fuse ] || { echo "needs root, /dev/fuse and a loop device to build the volume" >&2; exit 2; }
    rm -f "$IMG"; truncate -s 512M "$IMG"
    mkfs.exfat -L BENCH -c 4K "$IMG" >/dev/null
    LOOP=$(losetup -f --show "$IMG")
    mkdir -p "$MNT"; mount.exfat-fuse -o noatime "$LOOP" "$MNT" >/dev/null
    bench_make_tree "$MNT" "$FILES"
    # a few large files for the export
    bench_random_files "$MNT" 4 24 'large%d.bin'
    umount "$MNT"; losetup -d "$LOOP"; LOOP=""
    wrap_volume "$IMG" "$VDI"
fi
bench_warm "$IMG" "$VDI"
BENCH_LIST_GOAL=5 bench_list_vs_fls "exFAT" "$VDI" "$IMG" --volume 0 -- -f exfat
bench_export_vs_tsk "exFAT" 2 "$VDI" "$IMG" --volume 0 -- -f exfat
