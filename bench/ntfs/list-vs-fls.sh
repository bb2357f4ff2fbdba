#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -r -p over one NTFS volume of
# FILES files (100,000 by default) in a seeded tree of varied depth, name lengths, file
# sizes and folder sizes (seeded-tree.py; made with mkntfs and ntfs-3g through FUSE,
# needs root), and compares their peak memory. RUNS alternating pairs of runs; the
# figures are the medians. Prints the ratios; not part of the test suite.
#   usage: bench/ntfs/list-vs-fls.sh [PROBE] [WORKDIR]
#   FILES=N, SEED=S and RUNS=R change the volume and the number of pairs.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
FILES=${FILES:-100000}
SEED=${SEED:-1}
RUNS=${RUNS:-5}
WORK=$(realpath -m "${2:-/tmp/grenvale-ntfs-seeded-$FILES}")
. "$ROOT/bench/lib/result.sh"
. "$ROOT/bench/ntfs/seeded-volume.sh"
export LC_ALL=C.UTF-8 TZ=UTC
seeded_volume "$WORK" "$FILES" "$SEED"
IMG=$WORK/vol.img
VDI=$WORK/disk.vdi
# Warm the page cache for both files so that neither run pays for the first read.
cat "$IMG" "$VDI" > /dev/null
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
run() {  # run NAME OUTFILE CMD...: appends "seconds kib" to WORK/NAME.runs
    local name=$1 out=$2
    shift 2
    /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" > "$out"
    cat "$WORK/time.txt" >> "$WORK/$name.runs"
}
: > "$WORK/probe.runs"; : > "$WORK/fls.runs"
for i in $(seq 1 "$RUNS"); do
    if [ $((i % 2)) = 1 ]; then
        run probe "$WORK/probe.txt" "$PROBE" list "$VDI" --volume 0
        run fls "$WORK/fls.txt" fls -r -p "$IMG"
    else
        run fls "$WORK/fls.txt" fls -r -p "$IMG"
        run probe "$WORK/probe.txt" "$PROBE" list "$VDI" --volume 0
    fi
done
ps=$(awk '{print $1}' "$WORK/probe.runs" | median); pm=$(awk '{print $2}' "$WORK/probe.runs" | median)
fs=$(awk '{print $1}' "$WORK/fls.runs" | median); fm=$(awk '{print $2}' "$WORK/fls.runs" | median)
echo "volume : $FILES files, seed $SEED; medians of $RUNS alternating pairs"
echo "entries: probe $(wc -l < "$WORK/probe.txt"), fls $(wc -l < "$WORK/fls.txt")"
echo "time   : probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(bench_ratio "$fs" "$ps")x  (bar: >= 2)"
echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(bench_ratio "$pm" "$fm")  (bar: <= 1, goal: <= 0.8)"
bench_result "NTFS" "list, s (speed-up fls -r -p/ours)" "$ps" "$fs" "$(bench_ratio "$fs" "$ps")" ">= 2"
bench_result "NTFS" "peak memory of list, KiB (ours/fls)" "$pm" "$fm" "$(bench_ratio "$pm" "$fm")" "<= 1"
awk -v p="$pm" -v f="$fm" -v ps="$ps" -v fs="$fs" 'BEGIN { exit !(p <= f && fs >= 2 * ps) }'
