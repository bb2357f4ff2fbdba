#!/usr/bin/env bash
# Times grenvale-probe export of a whole NTFS volume of FILES small files (100,000 by
# default) in a seeded tree of folders of varied depth and size, with names of varied
# length (bench/lib/make-tree.py --profile ntfs), against tsk_recover -a on the same
# volume: RUNS alternating runs, each after a sync, and prints the ratio of the medians,
# tsk_recover time over probe time, against the bar (at least 1.50: the export 1.5 times
# as fast; the goal is 2). Every file tsk_recover wrote must be in the export with the
# same bytes. Makes the volume with mkntfs and ntfs-3g (needs root and FUSE) and keeps it
# in /tmp/grenvale-ntfs-seeded-FILES for the next run.
#   usage: bench/browser/export-vs-tsk.sh [PROBE] [RUNS]
#   FILES=N and SEED=S change the volume.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
. "$ROOT/bench/lib/measure.sh"
bench_probe "${1:-}"
RUNS=${2:-5}
FILES=${FILES:-100000}
SEED=${SEED:-1}
export LC_ALL=C.UTF-8 TZ=UTC
. "$ROOT/bench/ntfs/seeded-volume.sh"
VOL=/tmp/grenvale-ntfs-seeded-$FILES
seeded_volume "$VOL" "$FILES" "$SEED"
IMG=$VOL/vol.img
bench_temp_work grenvale-bench
bench_warm "$IMG" "$VOL/disk.vdi"

probe_export() { bench_fresh_timed "$WORK/p" /dev/null "$PROBE" export "$VOL/disk.vdi" --volume 0 --path ROOT --out "$WORK/p" 2>/dev/null || true; }
tsk_export() { bench_fresh_timed "$WORK/t" /dev/null tsk_recover -a "$IMG" "$WORK/t" 2>/dev/null || true; }
bench_alternating "$RUNS" probe_export tsk_export
paste -d ' ' "$WORK/a.runs" "$WORK/b.runs" | awk '{ printf "run %d: grenvale-probe export %.3f s, tsk_recover -a %.3f s\n", NR, $1, $5 }'
# Every file tsk_recover wrote, the same in the export (which also holds the system files).
if diff -rq "$WORK/t" "$WORK/p" | grep -v "^Only in $WORK/p" | grep -q .; then
    echo "the export differs from tsk_recover's files" >&2
    exit 1
fi
mp=$(bench_median_column "$WORK/a.runs" 1); mt=$(bench_median_column "$WORK/b.runs" 1)
printf 'volume: %d files, seed %d; %d files written by tsk_recover, the same bytes in the export\n' "$FILES" "$SEED" "$(find "$WORK/t" -type f | wc -l)"
printf 'median of %d: grenvale-probe export %.3f s, tsk_recover -a %.3f s\n' "$RUNS" "$mp" "$mt"
bench_result "NTFS" "export of $FILES files, s (speed-up tsk_recover -a/ours)" "$(printf %.3f "$mp")" "$(printf %.3f "$mt")" \
    "$(bench_ratio "$mt" "$mp")" ">= 1.5"
awk -v p="$mp" -v t="$mt" 'BEGIN {
    r = t / p
    printf "ratio tsk_recover/probe: %.2f (bar: at least 1.50, goal 2) %s\n", r, (r >= 2 ? "goal met" : r >= 1.5 ? "bar met" : "BAR MISSED")
    exit (r >= 1.5 ? 0 : 1)
}'
