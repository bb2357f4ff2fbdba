#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -r -p over one NTFS volume of
# 100,000 files (made here with mkntfs and ntfs-3g through FUSE; needs root), and
# compares their peak memory. Prints the ratios; not part of the test suite.
#   usage: bench/ntfs/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
WORK=$(realpath -m "${2:-/tmp/grenvale-ntfs-bench}")
FILES=${FILES:-100000}
. "$ROOT/bench/lib/result.sh"
export LC_ALL=C.UTF-8 TZ=UTC
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
mkdir -p "$WORK"
IMG=$WORK/bench.img
VDI=$WORK/bench.vdi
MNT=$WORK/mnt
cleanup() { mountpoint -q "$MNT" && umount "$MNT" || true; }
trap cleanup EXIT
if [ ! -f "$VDI" ]; then
    [ "$(id -u)" = 0 ] && [ -c /dev/fuse ] || { echo "needs root and /dev/fuse to build the volume" >&2; exit 2; }
    rm -f "$IMG"; truncate -s 512M "$IMG"
    mkntfs -F -q -Q -s 512 -c 4096 -L BENCH "$IMG" >/dev/null 2>&1
    mkdir -p "$MNT"; ntfs-3g -o big_writes "$IMG" "$MNT"
    per=1000
    for ((d = 0; d < FILES / per; d++)); do
        mkdir "$MNT/dir$d"
        (cd "$MNT/dir$d" && for ((f = 0; f < per; f++)); do printf '%d %d\n' "$d" "$f" > "file$f.txt"; done)
    done
    umount "$MNT"
    wrap_volume "$IMG" "$VDI"
fi
# Warm the page cache for both files so that neither run pays for the first read.
cat "$IMG" "$VDI" > /dev/null
measure() {  # measure OUTFILE CMD... -> "seconds kib"
    local out=$1; shift
    local best=999999 mem=0
    for i in 1 2 3; do
        /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" > "$out"
        read -r s m < "$WORK/time.txt"
        best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (b < a) ? b : a }')
        mem=$m
    done
    echo "$best $mem"
}
read -r ps pm < <(measure "$WORK/probe.txt" "$PROBE" list "$VDI" --volume 0)
read -r fs fm < <(measure "$WORK/fls.txt" fls -r -p "$IMG")
echo "entries: probe $(wc -l < "$WORK/probe.txt"), fls $(wc -l < "$WORK/fls.txt")"
echo "time   : probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(awk -v a="$fs" -v b="$ps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 2)"
echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(awk -v a="$pm" -v b="$fm" 'BEGIN { printf "%.2f", a / b }')  (bar: <= 1)"
bench_result "NTFS" "list, s (speed-up fls -r -p/ours)" "$ps" "$fs" "$(bench_ratio "$fs" "$ps")" ">= 2"
bench_result "NTFS" "peak memory of list, KiB (ours/fls)" "$pm" "$fm" "$(bench_ratio "$pm" "$fm")" "<= 1"
