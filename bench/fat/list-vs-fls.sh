#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -r -p over one FAT32 volume of
# 50,000 files (made here with mkfs.fat and mtools), compares their peak memory, and
# times the probe's whole-volume export against tsk_recover -a. Prints the ratios; not
# part of the test suite.
#   usage: bench/fat/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
WORK=$(realpath -m "${2:-/tmp/grenvale-fat-bench}")
FILES=${FILES:-50000}
. "$ROOT/bench/lib/result.sh"
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
mkdir -p "$WORK"
IMG=$WORK/bench.img
VDI=$WORK/bench.vdi
if [ ! -f "$VDI" ]; then
    stage=$WORK/stage
    rm -rf "$stage"
    per=1000
    for ((d = 0; d < FILES / per; d++)); do
        # 8.3 names: mtools makes the numbered short name of a long one in time that
        # grows with the folder, which would take most of an hour here.
        dir=$(printf 'DIR%05d' "$d")
        mkdir -p "$stage/$dir"
        (cd "$stage/$dir" && for ((f = 0; f < per; f++)); do printf '%d %d\n' "$d" "$f" > "$(printf 'F%07d.TXT' "$f")"; done)
    done
    mkdir -p "$stage/BIG"
    for b in 1 2 3 4; do head -c $((32 << 20)) /dev/urandom > "$stage/BIG/B$b.BIN"; done
    rm -f "$IMG"
    truncate -s 1G "$IMG"
    mkfs.fat -F 32 -s 8 -n BENCH "$IMG" > /dev/null
    mcopy -i "$IMG" -s "$stage"/* ::/
    rm -rf "$stage"
    wrap_volume "$IMG" "$VDI" 0c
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
echo "list   : probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(awk -v a="$fs" -v b="$ps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 2, goal 5)"
echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(awk -v a="$pm" -v b="$fm" 'BEGIN { printf "%.2f", a / b }')  (bar: <= 1)"
bench_result "FAT32" "list, s (speed-up fls -r -p/ours)" "$ps" "$fs" "$(bench_ratio "$fs" "$ps")" ">= 2"
bench_result "FAT32" "peak memory of list, KiB (ours/fls)" "$pm" "$fm" "$(bench_ratio "$pm" "$fm")" "<= 1"

best() {  # best COMMAND... -> seconds of the fastest of three runs
    local best="" t
    for _ in 1 2 3; do
        rm -rf "$WORK/out"
        /usr/bin/time -f %e -o "$WORK/time" "$@" > /dev/null 2>&1 || true
        t=$(tail -n 1 "$WORK/time")
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    done
    echo "$best"
}
ours=$(best "$PROBE" export "$VDI" --volume 0 --path ROOT --out "$WORK/out")
theirs=$(best tsk_recover -a "$IMG" "$WORK/out")
rm -rf "$WORK/out"
echo "export : probe ${ours}s  tsk_recover -a ${theirs}s  ratio (tsk/probe) $(awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')  (bar: >= 1)"
bench_result "FAT32" "export, s (speed-up tsk_recover -a/ours)" "$ours" "$theirs" "$(bench_ratio "$theirs" "$ours")" ">= 1"
