#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -r -p over one ext4 volume of
# 100,000 files (made here with mke2fs -d, today's defaults), compares their peak
# memory, and times the probe's export of the whole volume against tsk_recover -a.
# Prints the ratios; not part of the test suite.
#   usage: bench/ext/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
WORK=$(realpath -m "${2:-/tmp/grenvale-ext-bench}")
FILES=${FILES:-100000}
. "$ROOT/bench/lib/result.sh"
export LC_ALL=C.UTF-8 TZ=UTC
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
mkdir -p "$WORK"
IMG=$WORK/bench.img
VDI=$WORK/bench.vdi
if [ ! -f "$VDI" ]; then
    SRC=$WORK/src
    rm -rf "$SRC" "$IMG"
    per=1000
    for ((d = 0; d < FILES / per; d++)); do
        mkdir -p "$SRC/dir$d"
        (cd "$SRC/dir$d" && for ((f = 0; f < per; f++)); do printf '%d %d\n' "$d" "$f" > "file$f.txt"; done)
    done
    mke2fs -q -F -t ext4 -T default -N $((FILES + 4096)) -d "$SRC" "$IMG" 1G >/dev/null
    e2fsck -fyD "$IMG" >/dev/null 2>&1 || [ $? -le 1 ]
    rm -rf "$SRC"
    wrap_volume "$IMG" "$VDI" 83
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
echo "time   : probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(awk -v a="$fs" -v b="$ps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 2, goal 5)"
echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(awk -v a="$pm" -v b="$fm" 'BEGIN { printf "%.2f", a / b }')  (bar: <= 1)"
bench_result "ext4" "list, s (speed-up fls -r -p/ours)" "$ps" "$fs" "$(bench_ratio "$fs" "$ps")" ">= 2"
bench_result "ext4" "peak memory of list, KiB (ours/fls)" "$pm" "$fm" "$(bench_ratio "$pm" "$fm")" "<= 1"
rm -rf "$WORK/out-probe" "$WORK/out-tsk"
mkdir -p "$WORK/out-probe" "$WORK/out-tsk"
/usr/bin/time -f '%e' -o "$WORK/time.txt" "$PROBE" export "$VDI" --volume 0 --path ROOT --out "$WORK/out-probe" > /dev/null
read -r es < "$WORK/time.txt"
/usr/bin/time -f '%e' -o "$WORK/time.txt" tsk_recover -a "$IMG" "$WORK/out-tsk" > /dev/null
read -r ts < "$WORK/time.txt"
echo "export : probe ${es}s  tsk_recover -a ${ts}s  ratio (tsk/probe) $(awk -v a="$ts" -v b="$es" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 1)"
bench_result "ext4" "export, s (speed-up tsk_recover -a/ours)" "$es" "$ts" "$(bench_ratio "$ts" "$es")" ">= 1"
rm -rf "$WORK/out-probe" "$WORK/out-tsk"
