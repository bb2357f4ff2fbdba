#!/usr/bin/env bash
# Scale of the NTFS listing and export: grenvale-probe list and export of a whole volume
# of 100,000 and of 1,000,000 files (the same seeded tree shape, bench/lib/make-tree.py
# --profile ntfs), medians of RUNS runs each, and the ratios of time and peak memory from
# the smaller to the larger volume against the bar (at most 11 times: linear). Then the
# bytes per entry of the entry table in the 64-bit layout (this build: row and name in
# wchar_t of 4 bytes) and in the 32-bit layout (the row's size from the i686 Windows
# compiler, names in UTF-16), with what 10,000,000 entries take in the 32-bit build
# (bar: 1.5 GiB). Makes the volumes with mkntfs and ntfs-3g (needs root and FUSE; the
# larger one takes several minutes and about 4.5 GiB) and keeps them in
# /tmp/grenvale-ntfs-seeded-N. The exports go to OUT (default: a new folder under /tmp)
# and are removed after each run; the larger writes about 5.5 GiB.
#   usage: bench/ntfs/scale.sh [PROBE] [RUNS]
#   SMALL=N and LARGE=M change the two volumes' numbers of files.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
. "$ROOT/bench/lib/measure.sh"
bench_probe "${1:-}"
RUNS=${2:-3}
SMALL=${SMALL:-100000}
LARGE=${LARGE:-1000000}
BAR=11
export LC_ALL=C.UTF-8 TZ=UTC
. "$ROOT/bench/ntfs/seeded-volume.sh"
TMPDIR=${OUT:-/tmp} bench_temp_work grenvale-scale

declare -A list_s list_k export_s export_k export_u export_y entries
for n in "$SMALL" "$LARGE"; do
    vol=/tmp/grenvale-ntfs-seeded-$n
    # The smaller volume is the other benchmarks' (they need its image for the Sleuth Kit).
    seeded_volume "$vol" "$n" 1 "$([ "$n" = "$SMALL" ] && echo 1 || echo 0)"
    bench_warm "$vol/disk.vdi"
    : > "$WORK/list.runs"; : > "$WORK/export.runs"
    for i in $(seq 1 "$RUNS"); do
        bench_timed "$WORK/list.txt" "$PROBE" list "$vol/disk.vdi" --volume 0 >> "$WORK/list.runs"
        # The export exits 1 for the one file it skips ($BadClus).
        bench_fresh_timed "$WORK/x" "$WORK/export.txt" "$PROBE" export "$vol/disk.vdi" --volume 0 --path ROOT --out "$WORK/x" \
            >> "$WORK/export.runs" || true
        grep -q '^files .* incomplete 0 failed 0' "$WORK/export.txt" || { cat "$WORK/export.txt"; echo "export of $n files failed" >&2; exit 1; }
        rm -rf "$WORK/x"
        printf '%d files, run %d: list %s s %s KiB (user %s s, system %s s), export %s s %s KiB (user %s s, system %s s)\n' \
            "$n" "$i" $(tail -n 1 "$WORK/list.runs") $(tail -n 1 "$WORK/export.runs")
    done
    entries[$n]=$(wc -l < "$WORK/list.txt")
    list_s[$n]=$(bench_median_column "$WORK/list.runs" 1); list_k[$n]=$(bench_median_column "$WORK/list.runs" 2)
    export_s[$n]=$(bench_median_column "$WORK/export.runs" 1); export_k[$n]=$(bench_median_column "$WORK/export.runs" 2)
    # Processor time of the export, ours (user) and the kernel's on our behalf (system):
    # the wall time also holds the disk's writing back of what the export wrote.
    export_u[$n]=$(bench_median_column "$WORK/export.runs" 3); export_y[$n]=$(bench_median_column "$WORK/export.runs" 4)
    # Name lengths of the listed entries: UTF-16 units (32-bit Windows build) and code
    # points (wchar_t of this build), each with its terminating NUL.
    python3 - "$WORK/list.txt" > "$WORK/names-$n.txt" <<'PY'
import sys
units = points = count = 0
with open(sys.argv[1], encoding="utf-8", errors="surrogateescape") as f:
    for line in f:
        name = line.rstrip("\n").split("\t", 3)[3].rsplit("/", 1)[-1]
        units += len(name.encode("utf-16-le", "surrogatepass")) // 2 + 1
        points += len(name) + 1
        count += 1
print(units / count, points / count)
PY
done

fail=0
echo "medians of $RUNS runs; entries listed: ${entries[$SMALL]} and ${entries[$LARGE]}"
for what in list export; do
    declare -n s=${what}_s k=${what}_k
    rt=$(bench_ratio "${s[$LARGE]}" "${s[$SMALL]}"); rm_=$(bench_ratio "${k[$LARGE]}" "${k[$SMALL]}")
    printf '%-6s: %s s, %s KiB for %d files; %s s, %s KiB for %d files; ratio time %sx, memory %sx (bar: <= %d)\n' \
        "$what" "${s[$SMALL]}" "${k[$SMALL]}" "$SMALL" "${s[$LARGE]}" "${k[$LARGE]}" "$LARGE" "$rt" "$rm_" "$BAR"
    bench_result "NTFS scale" "$what time, $SMALL to $LARGE files, s (ratio)" "${s[$LARGE]}" "${s[$SMALL]}" "$rt" "<= $BAR"
    bench_result "NTFS scale" "$what peak memory, $SMALL to $LARGE files, KiB (ratio)" "${k[$LARGE]}" "${k[$SMALL]}" "$rm_" "<= $BAR"
    awk -v a="$rt" -v b="$rm_" -v bar="$BAR" 'BEGIN { exit !(a <= bar && b <= bar) }' || fail=1
    unset -n s k
done

printf 'export processor time: user %s s and system %s s for %d files; user %s s and system %s s for %d files; ratio user %sx, system %sx\n' \
    "${export_u[$SMALL]}" "${export_y[$SMALL]}" "$SMALL" "${export_u[$LARGE]}" "${export_y[$LARGE]}" "$LARGE" \
    "$(bench_ratio "${export_u[$LARGE]}" "${export_u[$SMALL]}")" "$(bench_ratio "${export_y[$LARGE]}" "${export_y[$SMALL]}")"

# The row's size in each layout, as the compilers lay it out.
row_size() {  # row_size COMPILER -> "row-bytes wchar-bytes"
    printf '#include "filesystems/ntfs/ntfs.h"\nextern const unsigned rowBytes = sizeof(MftEntryRow);\nextern const unsigned charBytes = sizeof(wchar_t);\n' |
        "$1" -std=c++20 -I"$ROOT" -x c++ -S -o - - |
        awk '/^_?rowBytes:/ { getline; r = $2 } /^_?charBytes:/ { getline; c = $2 } END { print r, c }'
}
read -r row64 char64 < <(row_size "${CXX:-g++}")
CXX32=${CXX32:-i686-w64-mingw32-g++-posix}
read -r units points < "$WORK/names-$LARGE.txt"
per64=$(awk -v r="$row64" -v c="$char64" -v p="$points" 'BEGIN { printf "%.1f", r + c * p }')
printf 'entry table, 64-bit layout: row %d B + name %.1f B (%.1f wchar_t of %d B) = %s B per entry\n' \
    "$row64" "$(awk -v c="$char64" -v p="$points" 'BEGIN { print c * p }')" "$points" "$char64" "$per64"
measured=$(awk -v a="${list_k[$LARGE]}" -v b="${list_k[$SMALL]}" -v n="${entries[$LARGE]}" -v m="${entries[$SMALL]}" \
    'BEGIN { printf "%.1f", (a - b) * 1024 / (n - m) }')
echo "measured, 64-bit: (peak of list for $LARGE files - for $SMALL) / (entries more) = $measured B per entry"
bench_result "NTFS scale" "entry table, 64-bit layout, B per entry (measured/layout)" "$measured" "$per64" \
    "$(bench_ratio "$measured" "$per64")" "-"
if command -v "$CXX32" > /dev/null; then
    read -r row32 char32 < <(row_size "$CXX32")
    per32=$(awk -v r="$row32" -v u="$units" 'BEGIN { printf "%.1f", r + 2 * u }')
    gib=$(awk -v p="$per32" 'BEGIN { printf "%.2f", p * 10000000 / 2 ^ 30 }')
    printf 'entry table, 32-bit layout: row %d B + name %.1f B (%.1f UTF-16 units) = %s B per entry\n' \
        "$row32" "$(awk -v u="$units" 'BEGIN { print 2 * u }')" "$units" "$per32"
    echo "10,000,000 entries in the 32-bit build: $gib GiB (bar: <= 1.5 GiB)"
    bench_result "NTFS scale" "10,000,000 entries, 32-bit layout, GiB (ours/bar)" "$gib" "1.5" "$(bench_ratio "$gib" 1.5)" "<= 1"
    awk -v g="$gib" 'BEGIN { exit !(g <= 1.5) }' || fail=1
else
    echo "no $CXX32: the 32-bit layout is not computed" >&2
    fail=1
fi
exit $fail
