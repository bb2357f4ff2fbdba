#!/usr/bin/env bash
# Times `grenvale-probe dump` against `qemu-img convert -O raw` on the same 1 GiB
# disk as a dynamic VDI, a dynamic VHD and a sparse VMDK, side by side, and prints
# each ratio (qemu time / probe time; 1 or more means the probe is at least as fast).
# Both write a sparse flat image.
#   usage: bench/disk/dump-vs-qemu.sh [PROBE] [RUNS]
#   PROBE defaults to build/native/tools/grenvale-probe, RUNS to 5 (best of).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
RUNS=${2:-5}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/grenvale-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
. "$ROOT/bench/lib/result.sh"
[ -x "$PROBE" ] || { echo "no probe at $PROBE (build it first)" >&2; exit 2; }

# 1 GiB disk: about 400 MiB of real data (system libraries and program files) in
# pieces, the rest never written; then a few blocks rewritten out of order with
# qemu-io so the block map is not monotonic.
raw=$WORK/disk.raw
truncate -s 1G "$raw"
( set +o pipefail; tar -cf - /usr/lib /usr/bin /usr/share 2>/dev/null | head -c $((400 << 20)) ) > "$WORK/data.bin"
for part in 0 1 2 3; do
    dd if="$WORK/data.bin" of="$raw" bs=1M skip=$((part * 100)) seek=$((part * 250 + 10)) count=100 \
        conv=notrunc,sparse status=none
done
img=$WORK/disk.vdi
qemu-img convert -f raw -O vdi "$raw" "$img"
head -c $((3 << 20)) "$WORK/data.bin" > "$WORK/pattern.bin"
qemu-io -f vdi "$img" -c "write -q -s $WORK/pattern.bin 900M 3M" -c "write -q -s $WORK/pattern.bin 5M 2M" \
    -c "write -q -s $WORK/pattern.bin 700M 1M" >/dev/null
rm -f "$raw" "$WORK/data.bin"
echo "image: $(du -h --apparent-size "$img" | cut -f1) VDI, 1 GiB virtual disk"

now() { date +%s.%N; }
# The same disk in the other two formats, made by qemu-img from the VDI.
qemu-img convert -f vdi -O vpc -o subformat=dynamic,force_size=on "$img" "$WORK/disk.vhd"
qemu-img convert -f vdi -O vmdk -o subformat=monolithicSparse "$img" "$WORK/disk.vmdk"
for fmt in vdi vpc vmdk; do
    case $fmt in vdi) file=$img; name=VDI ;; vpc) file=$WORK/disk.vhd; name=VHD ;; vmdk) file=$WORK/disk.vmdk; name=VMDK ;; esac
    best_probe=999999; best_qemu=999999
    for run in $(seq 1 "$RUNS"); do
        rm -f "$WORK/p.raw" "$WORK/q.raw"
        t0=$(now); "$PROBE" dump "$file" "$WORK/p.raw"; t1=$(now)
        qemu-img convert -f "$fmt" -O raw "$file" "$WORK/q.raw"; t2=$(now)
        p=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'); q=$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')
        printf '%s run %d: probe dump %.3f s, qemu-img convert %.3f s\n' "$name" "$run" "$p" "$q"
        best_probe=$(awk -v a="$p" -v b="$best_probe" 'BEGIN {print (a < b ? a : b)}')
        best_qemu=$(awk -v a="$q" -v b="$best_qemu" 'BEGIN {print (a < b ? a : b)}')
    done
    cmp -s "$WORK/p.raw" "$WORK/q.raw" || { echo "the two copies of the $name differ" >&2; exit 1; }
    printf '%s best of %d: probe dump %.3f s, qemu-img convert %.3f s, ratio qemu/probe %.2f\n' \
        "$name" "$RUNS" "$best_probe" "$best_qemu" "$(awk -v a="$best_qemu" -v b="$best_probe" 'BEGIN {print a / b}')"
    bench_result "$name reader" "dump 1 GiB disk, s (speed-up qemu-img convert/ours)" "$(printf %.3f "$best_probe")" \
        "$(printf %.3f "$best_qemu")" "$(bench_ratio "$best_qemu" "$best_probe")" ">= 1"
    rm -f "$WORK/p.raw" "$WORK/q.raw"
done
