#!/usr/bin/env bash
# ext4 listing and export against The Sleuth Kit, and their growth with the volume.
#  1. One ext4 volume of FILES (100,000) files made here with mke2fs -d (today's
#     defaults) from a seeded tree of varied depth, name lengths and sizes
#     (bench/lib/make-tree.py): grenvale-probe list against fls -r -p, RUNS paired runs
#     (the order alternating), median time of each and median of the pairs' ratios;
#     peak memory of both; the probe's export of the whole volume against tsk_recover -a.
#  2. The same kind of volume with SCALE_FILES (1,000,000) files: list time (median of
#     5), export user time and the peak memory of both against the first volume's
#     (linear: at most 11x for 10x the files). SCALE_FILES=0 leaves it out.
#  3. Bytes per entry of the parser's entry tables in the 64-bit and the 32-bit layout:
#     bench/ext/entry-sizes.cpp compiled to assembly by g++ and by i686-w64-mingw32-g++
#     (the 32-bit build's compiler) gives sizeof(ExtInodeRecord) and the index entry;
#     the names' bytes are measured from the listing. All-in per entry is the list's peak
#     less the probe's empty-volume peak, over the entries (measured 64-bit; the 32-bit
#     figure takes the records' size difference off it: nothing per entry holds a
#     pointer). A volume of 10 million entries must fit 1.5 GiB in the 32-bit build.
# Prints the ratios; not part of the test suite. Volumes are kept in WORKDIR.
#   usage: bench/ext/list-vs-fls.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/fs.sh"
bench_fs_setup ext 100000 "$@"
SCALE_FILES=${SCALE_FILES:-1000000}
RUNS=${RUNS:-9}

# volume FILES -> WORK/ext-FILES.img and .vdi (made once, kept).
volume() {
    local n=$1 img=$WORK/ext-$1.img src=$WORK/src-$1
    if [ ! -f "$WORK/ext-$n.vdi" ]; then
        rm -rf "$src" "$img"
        bench_seeded_tree "$src" "$n"
        # A block or two a file, and room for the folders (a sparse image).
        mke2fs -q -F -t ext4 -T default -N $((n + n / 10 + 4096)) -d "$src" "$img" $((n / 160 + 512))M >/dev/null
        rm -rf "$src"
        wrap_volume "$img" "$WORK/ext-$n.vdi" 83
    fi
}

volume "$FILES"
IMG=$WORK/ext-$FILES.img
VDI=$WORK/ext-$FILES.vdi
bench_warm "$IMG" "$VDI"
bench_paired_list "$RUNS" "$VDI" "$IMG" --volume 0 --
ps=$bench_probe_s pm=$bench_probe_kib fs=$bench_fls_s
entries=$(wc -l < "$WORK/probe.txt")
echo "volume : $FILES files, seeded tree (bench/lib/make-tree.py); $RUNS paired runs"
bench_list_report "ext4" "$bench_pair_speedup" \
    "time   : probe ${ps}s  fls ${fs}s (medians)  speed-up (fls/probe, median of pairs) ${bench_pair_speedup}x  (bar: >= 2, goal 5)"

rm -rf "$WORK/out-probe" "$WORK/out-tsk"
mkdir -p "$WORK/out-probe" "$WORK/out-tsk"
read -r es em ec esys < <(bench_timed /dev/null "$PROBE" export "$VDI" --volume 0 --path ROOT --out "$WORK/out-probe")
read -r ts _ < <(bench_timed /dev/null tsk_recover -a "$IMG" "$WORK/out-tsk")
echo "export : probe ${es}s (user ${ec}s, system ${esys}s) ${em} KiB  tsk_recover -a ${ts}s  ratio (tsk/probe) $(bench_ratio "$ts" "$es")x  (bar: >= 1)"
bench_result "ext4" "export, s (speed-up tsk_recover -a/ours)" "$es" "$ts" "$(bench_ratio "$ts" "$es")" ">= 1"
rm -rf "$WORK/out-probe" "$WORK/out-tsk"

# The probe's own peak over an empty ext4 volume: what is not per entry.
mke2fs -q -F -t ext4 "$WORK/empty.img" 64M >/dev/null
wrap_volume "$WORK/empty.img" "$WORK/empty.vdi" 83
read -r _ basem _ < <(bench_timed /dev/null "$PROBE" list "$WORK/empty.vdi" --volume 0)

if [ "$SCALE_FILES" -gt 0 ]; then
    volume "$SCALE_FILES"
    BIG=$WORK/ext-$SCALE_FILES.vdi
    # Only the disk the probe reads is warmed: the raw image as well would push it out
    # of the page cache again on a machine of this size.
    cat "$BIG" > /dev/null
    "$PROBE" list "$BIG" --volume 0 > /dev/null
    : > "$WORK/big.txt"
    for ((i = 0; i < 5; i++)); do bench_timed "$WORK/probe-big.txt" "$PROBE" list "$BIG" --volume 0 >> "$WORK/big.txt"; done
    bs=$(awk '{ print $1 }' "$WORK/big.txt" | bench_median)
    bm=$(awk '{ print $2 }' "$WORK/big.txt" | bench_median)
    bentries=$(wc -l < "$WORK/probe-big.txt")
    rm -rf "$WORK/out-big"
    mkdir -p "$WORK/out-big"
    read -r bes bem bec besys < <(bench_timed /dev/null "$PROBE" export "$BIG" --volume 0 --path ROOT --out "$WORK/out-big")
    rm -rf "$WORK/out-big"
    echo "scale  : $SCALE_FILES files, $bentries entries"
    echo "  list   ${bs}s ${bm} KiB (median of 5): $(bench_ratio "$bs" "$ps")x the time and $(bench_ratio "$bm" "$pm")x the peak of $FILES files  (bar: <= 11 each)"
    # The export's wall and system time are mostly the host file system creating a
    # million files and writing them back (beyond what the page cache absorbs, and
    # slower the more inodes it holds): its bar is on the user time, the export's own.
    echo "  export ${bes}s (user ${bec}s, system ${besys}s) ${bem} KiB: $(bench_ratio "$bec" "$ec")x the user time ($(bench_ratio "$bes" "$es")x the wall time, $(bench_ratio "$besys" "$esys")x the system time) and $(bench_ratio "$bem" "$em")x the peak of $FILES files  (bar: <= 11 each)"
    bench_result "ext4" "list time, 10x files (1M/100k)" "$bs" "$ps" "$(bench_ratio "$bs" "$ps")" "<= 11"
    bench_result "ext4" "list peak memory, 10x files (1M/100k)" "$bm" "$pm" "$(bench_ratio "$bm" "$pm")" "<= 11"
    bench_result "ext4" "export user time, 10x files (1M/100k)" "$bec" "$ec" "$(bench_ratio "$bec" "$ec")" "<= 11"
    bench_result "ext4" "export peak memory, 10x files (1M/100k)" "$bem" "$em" "$(bench_ratio "$bem" "$em")" "<= 11"
    sizeEntries=$bentries
    sizePeak=$bm
    sizeList=$WORK/probe-big.txt
else
    sizeEntries=$entries
    sizePeak=$pm
    sizeList=$WORK/probe.txt
fi

# sizes CXX -> "record-bytes index-bytes pointer-bytes" from the compiler's assembly.
sizes() {
    "$1" -std=c++20 -O2 -S -I"$ROOT" -o - "$ROOT/bench/ext/entry-sizes.cpp" |
        awk '/^_?k[A-Za-z]+Bytes:/ { name = $1; getline; v[name] = $2 }
             END { print v["kExtRecordBytes:"] v["_kExtRecordBytes:"], v["kExtIndexBytes:"] v["_kExtIndexBytes:"], v["kPointerBytes:"] v["_kPointerBytes:"] }'
}
read -r rec64 idx64 ptr64 < <(sizes g++)
if command -v i686-w64-mingw32-g++ > /dev/null; then
    read -r rec32 idx32 ptr32 < <(sizes i686-w64-mingw32-g++)
else
    rec32=$rec64 idx32=$idx64 ptr32=4
    echo "(no i686-w64-mingw32-g++: the 32-bit layout is taken as the 64-bit one, which holds no pointer)"
fi
# Name bytes per entry: the last path component of each listed line, in UTF-8.
names=$(awk -F'\t' '{ n = split($4, p, "/"); total += length(p[n]) } END { printf "%.1f", total / NR }' "$sizeList")
allin64=$(awk -v p="$sizePeak" -v b="$basem" -v n="$sizeEntries" 'BEGIN { printf "%.1f", (p - b) * 1024 / n }')
allin32=$(awk -v a="$allin64" -v r64="$rec64" -v r32="$rec32" 'BEGIN { printf "%.1f", a - (r64 - r32) }')
fits=$(awk -v a="$allin32" 'BEGIN { printf "%.2f", a * 10e6 / 1073741824 }')
echo "entry tables, bytes per entry ($sizeEntries entries; names $names bytes on average):"
echo "  64-bit (pointer $ptr64): record $rec64 + index $idx64 + name $names = $(awk -v a="$rec64" -v b="$idx64" -v c="$names" 'BEGIN { print a + b + c }'); all-in (peak less ${basem} KiB) $allin64"
echo "  32-bit (pointer $ptr32): record $rec32 + index $idx32 + name $names = $(awk -v a="$rec32" -v b="$idx32" -v c="$names" 'BEGIN { print a + b + c }'); all-in $allin32"
echo "  10 million entries in the 32-bit build: ${fits} GiB  (bar: <= 1.5 GiB, about 150 bytes per entry)"
bench_result "ext4" "bytes per entry all-in, 32-bit" "$allin32" "150" "$(bench_ratio "$allin32" 150)" "<= 1"
