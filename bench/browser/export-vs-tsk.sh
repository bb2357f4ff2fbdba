#!/usr/bin/env bash
# Times grenvale-probe export of a whole NTFS volume of 100,000 small files (100
# folders of 1,000) against tsk_recover -a on the same volume: RUNS alternating runs,
# each after a sync, and prints the ratio of the medians, tsk_recover time over probe
# time, against the bar (at least 1.50: the export 1.5 times as fast).
# Makes the volume with mkntfs and ntfs-3g (needs root and FUSE).
#   usage: bench/browser/export-vs-tsk.sh [PROBE] [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
RUNS=${2:-5}
export LC_ALL=C.UTF-8 TZ=UTC
. "$ROOT/bench/lib/result.sh"
[ -x "$PROBE" ] || { echo "no probe at $PROBE (build it first)" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/grenvale-bench.XXXXXX")
MNT=$WORK/m
trap 'mountpoint -q "$MNT" && umount "$MNT"; rm -rf "$WORK"' EXIT
mkdir -p "$MNT"

IMG=$WORK/vol.img
truncate -s 1G "$IMG"
mkntfs -F -q -Q -c 4096 -p 2048 "$IMG" >/dev/null 2>&1
ntfs-3g "$IMG" "$MNT"
for d in $(seq 1 100); do
    mkdir "$MNT/dir$d"
    for f in $(seq 1 1000); do printf 'file %d of folder %d\n' "$f" "$d" > "$MNT/dir$d/f$f.txt"; done
done
umount "$MNT"

# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
wrap_volume "$IMG" "$WORK/disk.vdi"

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
        p=$(timed "$WORK/p" "$PROBE" export "$WORK/disk.vdi" --volume 0 --path ROOT --out "$WORK/p")
        t=$(timed "$WORK/t" tsk_recover -a "$IMG" "$WORK/t")
    else
        t=$(timed "$WORK/t" tsk_recover -a "$IMG" "$WORK/t")
        p=$(timed "$WORK/p" "$PROBE" export "$WORK/disk.vdi" --volume 0 --path ROOT --out "$WORK/p")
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
printf 'median of %d: grenvale-probe export %.3f s, tsk_recover -a %.3f s\n' "$RUNS" "$mp" "$mt"
bench_result "NTFS" "export of 100,000 files, s (speed-up tsk_recover -a/ours)" "$(printf %.3f "$mp")" "$(printf %.3f "$mt")" \
    "$(bench_ratio "$mt" "$mp")" ">= 1.5"
awk -v p="$mp" -v t="$mt" 'BEGIN {
    r = t / p
    printf "ratio tsk_recover/probe: %.2f (bar: at least 1.50) %s\n", r, (r >= 1.5 ? "bar met" : "BAR MISSED")
    exit (r >= 1.5 ? 0 : 1)
}'
