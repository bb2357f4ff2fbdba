#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -f exfat -r -p over one exFAT
# volume of 50,000 files (made here with mkfs.exfat and exfat-fuse on a loop device;
# needs root), and compares their peak memory; then times the probe's export of the
# whole volume against tsk_recover -a. Prints the ratios; not part of the test suite.
#   usage: bench/exfat/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
WORK=$(realpath -m "${2:-/tmp/grenvale-exfat-bench}")
FILES=${FILES:-50000}
. "$ROOT/bench/lib/result.sh"
export LC_ALL=C.UTF-8 TZ=UTC
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
mkdir -p "$WORK"
IMG=$WORK/bench.img
VDI=$WORK/bench.vdi
MNT=$WORK/mnt
LOOP=""
cleanup() {
    mountpoint -q "$MNT" && umount "$MNT" || true
    [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null || true
}
trap cleanup EXIT
if [ ! -f "$VDI" ]; then
    [ "$(id -u)" = 0 ] && [ -c /dev/fuse ] || { echo "needs root, /dev/fuse and a loop device to build the volume" >&2; exit 2; }
    rm -f "$IMG"; truncate -s 512M "$IMG"
    mkfs.exfat -L BENCH -c 4K "$IMG" >/dev/null
    LOOP=$(losetup -f --show "$IMG")
    mkdir -p "$MNT"; mount.exfat-fuse -o noatime "$LOOP" "$MNT" >/dev/null
    per=1000
    for ((d = 0; d < FILES / per; d++)); do
        mkdir "$MNT/dir$d"
        (cd "$MNT/dir$d" && for ((f = 0; f < per; f++)); do printf '%d %d\n' "$d" "$f" > "file$f.txt"; done)
    done
    # a few large files for the export
    for i in 1 2 3 4; do head -c $((24 << 20)) /dev/urandom > "$MNT/large$i.bin"; done
    umount "$MNT"; losetup -d "$LOOP"; LOOP=""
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
read -r fs fm < <(measure "$WORK/fls.txt" fls -f exfat -r -p "$IMG")
echo "entries: probe $(wc -l < "$WORK/probe.txt"), fls $(wc -l < "$WORK/fls.txt")"
echo "list   : probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(awk -v a="$fs" -v b="$ps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 2, goal 5)"
echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(awk -v a="$pm" -v b="$fm" 'BEGIN { printf "%.2f", a / b }')  (bar: <= 1)"
bench_result "exFAT" "list, s (speed-up fls -f exfat -r -p/ours)" "$ps" "$fs" "$(bench_ratio "$fs" "$ps")" ">= 2"
bench_result "exFAT" "peak memory of list, KiB (ours/fls)" "$pm" "$fm" "$(bench_ratio "$pm" "$fm")" "<= 1"
export_once() {  # export_once SECONDS_VAR CMD...: one timed run into a fresh folder
    rm -rf "$WORK/out"
    /usr/bin/time -f '%e' -o "$WORK/time.txt" "$@" > /dev/null 2>&1 || true
    cat "$WORK/time.txt"
}
best() { local b=999999 s; for i in 1 2; do s=$("$@"); b=$(awk -v a="$b" -v c="$s" 'BEGIN { print (c < a) ? c : a }'); done; echo "$b"; }
pe=$(best export_once "$PROBE" export "$VDI" --volume 0 --path ROOT --out "$WORK/out")
te=$(best export_once tsk_recover -f exfat -a "$IMG" "$WORK/out")
echo "export : probe ${pe}s  tsk_recover ${te}s  speed-up (tsk/probe) $(awk -v a="$te" -v b="$pe" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 1)"
bench_result "exFAT" "export, s (speed-up tsk_recover -a/ours)" "$pe" "$te" "$(bench_ratio "$te" "$pe")" ">= 1"
rm -rf "$WORK/out"
