#!/usr/bin/env bash
# Times the browser page opening one NTFS folder of ENTRIES entries under Wine, each
# against the 3-second bar: expanding it (from the expand message to the repainted
# tree), and clicking its label on a fresh page (from the click to the folder's
# children in the tree and its ENTRIES rows in the file list, both repainted).
# Makes the volume with mkntfs and ntfs-3g (needs root and FUSE) and builds the x86-64
# Windows programs when they are missing.
#   usage: bench/browser/expand-under-wine.sh [ENTRIES]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ENTRIES=${1:-100000}
BAR=3
export LC_ALL=C.UTF-8 TZ=UTC
. "$ROOT/bench/lib/result.sh"
BUILD=$ROOT/build/win64
if [ ! -f "$BUILD/browser-gui-bin/browser_driver.exe" ]; then
    (cd "$ROOT" && cmake --preset win64 >/dev/null && cmake --build --preset win64 --target browser_gui_tests >/dev/null)
fi
WORK=$(mktemp -d)
MNT=$WORK/m
trap 'mountpoint -q "$MNT" && umount "$MNT"; rm -rf "$WORK"' EXIT
mkdir -p "$MNT"

IMG=$WORK/vol.img
truncate -s $(( 256 + ENTRIES / 200 ))M "$IMG"
mkntfs -F -q -Q -c 4096 -p 2048 "$IMG" >/dev/null 2>&1
ntfs-3g "$IMG" "$MNT"
mkdir "$MNT/Big"
(cd "$MNT/Big" && python3 -c "
import sys
for i in range(int(sys.argv[1])):
    open('entry%07d.txt' % i, 'w').close()
" "$ENTRIES")
umount "$MNT"
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
wrap_volume "$IMG" "$WORK/disk.vdi"
rm -f "$IMG"

# shellcheck source=scripts/wine-env.sh
. "$ROOT/scripts/wine-env.sh"
trap 'grenvale_wine_teardown; mountpoint -q "$MNT" && umount "$MNT"; rm -rf "$WORK"' EXIT
grenvale_wine_setup "$BUILD/wine-prefix"
mkdir -p "$WORK/out" "$WORK/logs"
export BRW_VDI BRW_OUT BRW_BENCH_FOLDER=Big BRW_BENCH_ENTRIES=$ENTRIES
BRW_VDI=$(grenvale_wine_path "$WORK/disk.vdi")
BRW_OUT=$(grenvale_wine_path "$WORK/out")
status=0
for case in bench-expand bench-list; do
    out=$("$GRENVALE_WINE" "$BUILD/browser-gui-bin/browser_driver.exe" "$case" \
        "$(grenvale_wine_path "$BUILD/browser-gui-bin")" "$(grenvale_wine_path "$WORK")" \
        "$(grenvale_wine_path "$WORK/logs")" </dev/null 2>/dev/null | tr -d '\r')
    what=${case#bench-}
    line=$(printf '%s\n' "$out" | grep -E "^$what " | tail -n 1)
    if [ -z "$line" ]; then
        printf '%s\n' "$out"
        echo "$case failed"
        status=1
        continue
    fi
    seconds=$(printf '%s\n' "$line" | sed -E 's/.*: ([0-9.]+) s$/\1/')
    echo "$line"
    echo "bar: ${BAR} s; ratio bar/measured: $(awk "BEGIN{printf \"%.2f\", $BAR / ($seconds > 0 ? $seconds : 0.01)}")"
    [ "$what" = expand ] && label="expand a folder of $ENTRIES entries" || label="click a folder of $ENTRIES entries: tree and file list"
    bench_result "browser (Wine)" "$label, s (bar/ours)" "$seconds" "$BAR" "$(bench_ratio "$BAR" "$seconds")" ">= 1"
    awk "BEGIN{exit !($seconds <= $BAR)}" || status=1
done
exit $status
