#!/usr/bin/env bash
# Times grenvale-probe export of a whole NTFS volume against tsk_recover -a on the same
# volume, side by side, best of RUNS, and prints the ratio (above 1: the probe is faster).
# Makes the volume with mkntfs and ntfs-3g (needs root and FUSE).
#   usage: bench/browser/export-vs-tsk.sh [PROBE] [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=${1:-$ROOT/build/native/tools/grenvale-probe}
RUNS=${2:-3}
. "$ROOT/bench/lib/result.sh"
export LC_ALL=C.UTF-8 TZ=UTC
WORK=$(mktemp -d)
MNT=$WORK/m
trap 'mountpoint -q "$MNT" && umount "$MNT"; rm -rf "$WORK"' EXIT
mkdir -p "$MNT"

IMG=$WORK/vol.img
truncate -s 768M "$IMG"
mkntfs -F -q -Q -c 4096 -p 2048 "$IMG" >/dev/null 2>&1
ntfs-3g "$IMG" "$MNT"
for d in $(seq 1 20); do
    mkdir "$MNT/dir$d"
    for f in $(seq 1 1000); do printf 'file %d of folder %d\n' "$f" "$d" > "$MNT/dir$d/f$f.txt"; done
done
mkdir "$MNT/big"
for b in $(seq 1 8); do head -c $((40 << 20)) /dev/urandom > "$MNT/big/b$b.bin"; done
umount "$MNT"

# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
wrap_volume "$IMG" "$WORK/disk.vdi"

best() {  # best COMMAND... -> seconds of the fastest of RUNS runs
    local best="" t
    for _ in $(seq 1 "$RUNS"); do
        rm -rf "$WORK/out"
        sync
        /usr/bin/time -f %e -o "$WORK/time" "$@" >/dev/null 2>&1 || true
        t=$(tail -n 1 "$WORK/time")
        if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    done
    echo "$best"
}
ours=$(best "$PROBE" export "$WORK/disk.vdi" --volume 0 --path ROOT --out "$WORK/out")
theirs=$(best tsk_recover -a "$IMG" "$WORK/out")
echo "grenvale-probe export: ${ours}s"
echo "tsk_recover -a:        ${theirs}s"
awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "ratio tsk_recover/probe: %.2f (at least 1.00 wanted)\n", (b > 0 ? a / b : 0) }'
bench_result "NTFS" "export, s (speed-up tsk_recover -a/ours)" "$ours" "$theirs" "$(bench_ratio "$theirs" "$ours")" ">= 1"
