#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -r -p over one FAT32 volume of
# 50,000 files (made here with mkfs.fat and mtools), compares their peak memory, and
# times the probe's whole-volume export against tsk_recover -a. Prints the ratios; not
# part of the test suite.
#   usage: bench/fat/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/fs.sh"
bench_fs_setup fat 50000 "$@"
export MTOOLS_SKIP_CHECK=1
if [ ! -f "$VDI" ]; then
    stage=$WORK/stage
    rm -rf "$stage"
    # 8.3 names: mtools makes the numbered short name of a long one in time that grows
    # with the folder, which would take most of an hour here.
    bench_make_tree "$stage" "$FILES" 'DIR%05d' 'F%07d.TXT'
    bench_random_files "$stage/BIG" 4 32 'B%d.BIN'
    rm -f "$IMG"
    truncate -s 1G "$IMG"
    mkfs.fat -F 32 -s 8 -n BENCH "$IMG" > /dev/null
    mcopy -i "$IMG" -s "$stage"/* ::/
    rm -rf "$stage"
    wrap_volume "$IMG" "$VDI" 0c
fi
bench_warm "$IMG" "$VDI"
BENCH_LIST_GOAL=5 bench_list_vs_fls "FAT32" "$VDI" "$IMG" --volume 0 --
bench_export_vs_tsk "FAT32" 3 "$VDI" "$IMG" --volume 0 --
