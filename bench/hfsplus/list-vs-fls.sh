#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -f hfs -r -p over one HFS+
# volume of 50,000 files (made here with xorriso -as mkisofs -hfsplus, the Apple_HFS
# partition cut out and placed in a GPT disk), compares their peak memory, and times
# the export of the whole volume against tsk_recover -a. Prints the ratios; not part
# of the test suite.
#   usage: bench/hfsplus/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
WORK=$(realpath -m "${2:-/tmp/grenvale-hfsplus-bench}")
FILES=${FILES:-50000}
. "$ROOT/bench/lib/result.sh"
export LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$WORK"
IMG=$WORK/bench.img
VDI=$WORK/bench.vdi
if [ ! -f "$VDI" ]; then
    rm -rf "$WORK/src"
    per=1000
    for ((d = 0; d < FILES / per; d++)); do
        mkdir -p "$WORK/src/dir$d"
        for ((f = 0; f < per; f++)); do printf '%d %d\n' "$d" "$f" > "$WORK/src/dir$d/file$f.txt"; done
    done
    xorriso -as mkisofs -quiet -hfsplus -V BENCH -o "$WORK/bench.iso" "$WORK/src" 2>/dev/null
    read -r start count < <(mmls "$WORK/bench.iso" | awk '/Apple_HFS/ { print $3 + 0, $5 + 0; exit }')
    dd if="$WORK/bench.iso" of="$IMG" bs=512 skip="$start" count="$count" status=none
    rm -f "$WORK/bench.iso"
    rm -rf "$WORK/src"
    sectors=$(( ( $(stat -c %s "$IMG") / 512 + 2047 ) / 2048 * 2048 ))
    raw=$WORK/bench.raw
    rm -f "$raw"
    truncate -s $(( (sectors + 4096) * 512 )) "$raw"
    printf 'label: gpt\nunit: sectors\nstart=2048, size=%d, type=48465300-0000-11AA-AA11-00306543ECAC\n' "$sectors" |
        sfdisk -q "$raw"
    dd if="$IMG" of="$raw" bs=1M seek=1 conv=notrunc,sparse status=none
    qemu-img convert -f raw -O vdi "$raw" "$VDI"
    rm -f "$raw"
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
read -r ps pm < <(measure "$WORK/probe.txt" "$PROBE" list "$VDI" --gpt --volume 0)
read -r fs fm < <(measure "$WORK/fls.txt" fls -f hfs -r -p "$IMG")
echo "entries: probe $(wc -l < "$WORK/probe.txt"), fls $(wc -l < "$WORK/fls.txt")"
echo "time   : probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(awk -v a="$fs" -v b="$ps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 2, goal 5)"
echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(awk -v a="$pm" -v b="$fm" 'BEGIN { printf "%.2f", a / b }')  (bar: <= 1)"
bench_result "HFS+" "list, s (speed-up fls -f hfs -r -p/ours)" "$ps" "$fs" "$(bench_ratio "$fs" "$ps")" ">= 2"
bench_result "HFS+" "peak memory of list, KiB (ours/fls)" "$pm" "$fm" "$(bench_ratio "$pm" "$fm")" "<= 1"
export_once() {  # export_once -> seconds (best of 3)
    local best=999999
    for i in 1 2 3; do
        rm -rf "$WORK/out"
        /usr/bin/time -f '%e' -o "$WORK/time.txt" "$@" > /dev/null 2>&1
        s=$(cat "$WORK/time.txt")
        best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (b < a) ? b : a }')
    done
    echo "$best"
}
es=$(export_once "$PROBE" export "$VDI" --gpt --volume 0 --path ROOT --out "$WORK/out")
ts=$(export_once tsk_recover -f hfs -a "$IMG" "$WORK/out")
rm -rf "$WORK/out"
echo "export : probe ${es}s  tsk_recover ${ts}s  ratio (tsk/probe) $(awk -v a="$ts" -v b="$es" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 1)"
bench_result "HFS+" "export, s (speed-up tsk_recover -a/ours)" "$es" "$ts" "$(bench_ratio "$ts" "$es")" ">= 1"
