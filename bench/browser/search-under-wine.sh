#!/usr/bin/env bash
# Times the browser page's name search under Wine on an NTFS volume whose search finds
# HITS files (from Search to "Searching Finished" with every hit listed) and prints it
# against the 3-second bar. Makes the volume with mkntfs and ntfs-3g (needs root and
# FUSE) and builds the x86-64 Windows programs when they are missing.
#   usage: bench/browser/search-under-wine.sh [HITS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HITS=${1:-2500}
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

# The hits in two top-level folders and one level further down, among as many names
# that do not match.
IMG=$WORK/vol.img
truncate -s 64M "$IMG"
mkntfs -F -q -Q -c 4096 -p 2048 "$IMG" >/dev/null 2>&1
ntfs-3g "$IMG" "$MNT"
mkdir -p "$MNT/A/sub" "$MNT/B"
(cd "$MNT" && python3 -c "
import sys
hits = int(sys.argv[1])
for i in range(hits):
    folder = ('A', 'A/sub', 'B')[i % 3]
    open('%s/hit%05d.txt' % (folder, i), 'w').close()
    open('%s/other%05d.dat' % (folder, i), 'w').close()
" "$HITS")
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
export BRW_VDI BRW_OUT BRW_BENCH_PATTERN='txt$' BRW_BENCH_HITS=$HITS
BRW_VDI=$(grenvale_wine_path "$WORK/disk.vdi")
BRW_OUT=$(grenvale_wine_path "$WORK/out")
out=$("$GRENVALE_WINE" "$BUILD/browser-gui-bin/browser_driver.exe" bench-search \
    "$(grenvale_wine_path "$BUILD/browser-gui-bin")" "$(grenvale_wine_path "$WORK")" \
    "$(grenvale_wine_path "$WORK/logs")" </dev/null 2>/dev/null | tr -d '\r')
line=$(printf '%s\n' "$out" | grep -E '^search ' | tail -n 1)
if [ -z "$line" ]; then
    printf '%s\n' "$out"
    echo "search bench failed"
    exit 1
fi
seconds=$(printf '%s\n' "$line" | sed -E 's/.*: ([0-9.]+) s$/\1/')
echo "$line"
echo "bar: ${BAR} s; ratio bar/measured: $(awk "BEGIN{printf \"%.2f\", $BAR / ($seconds > 0 ? $seconds : 0.01)}")"
bench_result "browser (Wine)" "name search finding $HITS files, s (bar/ours)" "$seconds" "$BAR" "$(bench_ratio "$BAR" "$seconds")" ">= 1"
awk "BEGIN{exit !($seconds <= $BAR)}"
