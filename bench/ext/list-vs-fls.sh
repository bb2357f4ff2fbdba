#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -r -p over one ext4 volume of
# 100,000 files (made here with mke2fs -d, today's defaults), compares their peak
# memory, and times the probe's export of the whole volume against tsk_recover -a.
# Prints the ratios; not part of the test suite.
#   usage: bench/ext/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/fs.sh"
bench_fs_setup ext 100000 "$@"
if [ ! -f "$VDI" ]; then
    SRC=$WORK/src
    rm -rf "$SRC" "$IMG"
    bench_make_tree "$SRC" "$FILES"
    mke2fs -q -F -t ext4 -T default -N $((FILES + 4096)) -d "$SRC" "$IMG" 1G >/dev/null
    e2fsck -fyD "$IMG" >/dev/null 2>&1 || [ $? -le 1 ]
    rm -rf "$SRC"
    wrap_volume "$IMG" "$VDI" 83
fi
bench_warm "$IMG" "$VDI"
BENCH_LIST_GOAL=5 bench_list_vs_fls "ext4" "$VDI" "$IMG" --volume 0 --
bench_export_vs_tsk "ext4" 1 "$VDI" "$IMG" --volume 0 --
