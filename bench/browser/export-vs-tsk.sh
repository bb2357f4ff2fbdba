#!/usr/bin/env bash
# Times grenvale-probe export of a whole NTFS volume of FILES small files (100,000 by
# default) in a seeded tree of folders of varied depth and size, with names of varied
# length (bench/ntfs/seeded-tree.py), against tsk_recover -a on the same volume: RUNS
# alternating runs, each after a sync, and prints the ratio of the medians, tsk_recover
# time over probe time, against the bar (at least 1.50: the export 1.5 times as fast;
# the goal is 2). Every file tsk_recover wrote must be in the export with the same bytes.
# Makes the volume with mkntfs and ntfs-3g (needs root and FUSE) and keeps it in
# /tmp/grenvale-ntfs-seeded-FILES for the next run.
#   usage: bench/browser/export-vs-tsk.sh [PROBE] [RUNS]
#   FILES=N and SEED=S change the volume.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
RUNS=${2:-5}
FILES=${FILES:-100000}
SEED=${SEED:-1}
export LC_ALL=C.UTF-8 TZ=UTC
. "$ROOT/bench/lib/result.sh"
. "$ROOT/bench/ntfs/seeded-volume.sh"
[ -x "$PROBE" ] || { echo "no probe at $PROBE (build it first)" >&2; exit 2; }
VOL=/tmp/grenvale-ntfs-seeded-$FILES
seeded_volume "$VOL" "$FILES" "$SEED"
IMG=$VOL/vol.img
WORK=$(mktemp -d "${TMPDIR:-/tmp}/grenvale-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cat "$IMG" "$VOL/disk.vdi" > /dev/null

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
timed() {  # timed OUT COMMAND... -> seconds, into an empty OUT after a sync
    local out=$1 t0 t1
    shift
    rm -rf "$out"
    sync
    t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
}
: > "$WORK/probe.times"; : > "$WORK/tsk.times"
for run in $(seq 1 "$RUNS"); do
    if [ $((run % 2)) = 1 ]; then
        p=$(timed "$WORK/p" "$PROBE" export "$VOL/disk.vdi" --volume 0 --path ROOT --out "$WORK/p")
        t=$(timed "$WORK/t" tsk_recover -a "$IMG" "$WORK/t")
    else
        t=$(timed "$WORK/t" tsk_recover -a "$IMG" "$WORK/t")
        p=$(timed "$WORK/p" "$PROBE" export "$VOL/disk.vdi" --volume 0 --path ROOT --out "$WORK/p")
    fi
    printf 'run %d: grenvale-probe export %.3f s, tsk_recover -a %.3f s\n' "$run" "$p" "$t"
    echo "$p" >> "$WORK/probe.times"; echo "$t" >> "$WORK/tsk.times"
done
# Every file tsk_recover wrote, the same in the export (which also holds the system files).
if diff -rq "$WORK/t" "$WORK/p" | grep -v "^Only in $WORK/p" | grep -q .; then
    echo "the export differs from tsk_recover's files" >&2
    exit 1
fi
mp=$(median < "$WORK/probe.times"); mt=$(median < "$WORK/tsk.times")
printf 'volume: %d files, seed %d; %d files written by tsk_recover, the same bytes in the export\n' "$FILES" "$SEED" "$(find "$WORK/t" -type f | wc -l)"
printf 'median of %d: grenvale-probe export %.3f s, tsk_recover -a %.3f s\n' "$RUNS" "$mp" "$mt"
bench_result "NTFS" "export of $FILES files, s (speed-up tsk_recover -a/ours)" "$(printf %.3f "$mp")" "$(printf %.3f "$mt")" \
    "$(bench_ratio "$mt" "$mp")" ">= 1.5"
awk -v p="$mp" -v t="$mt" 'BEGIN {
    r = t / p
    printf "ratio tsk_recover/probe: %.2f (bar: at least 1.50, goal 2) %s\n", r, (r >= 2 ? "goal met" : r >= 1.5 ? "bar met" : "BAR MISSED")
    exit (r >= 1.5 ? 0 : 1)
}'
