#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -r -p over one NTFS volume of
# 100,000 files (made here with mkntfs and ntfs-3g through FUSE; needs root), and
# compares their peak memory. Prints the ratios; not part of the test suite.
#   usage: bench/ntfs/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/fs.sh"
bench_fs_setup ntfs 100000 "$@"
MNT=$WORK/mnt
bench_unmount_on_exit "$MNT"
if [ ! -f "$VDI" ]; then
    [ "$(id -u)" = 0 ] && [ -c /dev/fuse ] || { echo "needs root and /dev/fuse to build the volume" >&2; exit 2; }
    rm -f "$IMG"; truncate -s 512M "$IMG"
    mkntfs -F -q -Q -s 512 -c 4096 -L BENCH "$IMG" >/dev/null 2>&1
    mkdir -p "$MNT"; ntfs-3g -o big_writes "$IMG" "$MNT"
    bench_make_tree "$MNT" "$FILES"
    umount "$MNT"
    wrap_volume "$IMG" "$VDI"
fi
bench_warm "$IMG" "$VDI"
bench_list_vs_fls "NTFS" "$VDI" "$IMG" --volume 0 --
