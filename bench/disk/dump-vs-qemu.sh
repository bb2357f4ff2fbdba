#!/usr/bin/env bash
# Times `grenvale-probe dump` (the program's disk-image copy) against `qemu-img convert
# -O raw` on the same 1 GiB disk as a dynamic VDI, a dynamic VHD and a sparse VMDK
# (made from the VDI by qemu-img): for each, RUNS alternating runs, each started from a
# clean write-back state (sync), and prints the ratio of the medians, probe time over
# qemu-img time, against the bar (at most 1.00) and the goal (at most 0.67). Both
# write a sparse flat image.
#   usage: bench/disk/dump-vs-qemu.sh [PROBE] [RUNS]
#   PROBE defaults to build/native/tools/grenvale-probe, RUNS to 5.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
. "$ROOT/bench/lib/measure.sh"
bench_probe "${1:-}"
RUNS=${2:-5}
bench_temp_work grenvale-bench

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
timed() {  # timed COMMAND... -> seconds, after a sync so no earlier write-back is still pending
    sync
    local t0 t1
    t0=$(now); "$@"; t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
}
# The same disk in the other two formats, made by qemu-img from the VDI.
qemu-img convert -f vdi -O vpc -o subformat=dynamic,force_size=on "$img" "$WORK/disk.vhd"
qemu-img convert -f vdi -O vmdk -o subformat=monolithicSparse "$img" "$WORK/disk.vmdk"
status=0
for fmt in vdi vpc vmdk; do
    case $fmt in vdi) file=$img; name=VDI ;; vpc) file=$WORK/disk.vhd; name=VHD ;; vmdk) file=$WORK/disk.vmdk; name=VMDK ;; esac
    : > "$WORK/probe.times"; : > "$WORK/qemu.times"
    for run in $(seq 1 "$RUNS"); do
        rm -f "$WORK/p.raw" "$WORK/q.raw"
        if [ $((run % 2)) = 1 ]; then
            p=$(timed "$PROBE" dump "$file" "$WORK/p.raw"); q=$(timed qemu-img convert -f "$fmt" -O raw "$file" "$WORK/q.raw")
        else
            q=$(timed qemu-img convert -f "$fmt" -O raw "$file" "$WORK/q.raw"); p=$(timed "$PROBE" dump "$file" "$WORK/p.raw")
        fi
        printf '%s run %d: probe dump %.3f s, qemu-img convert %.3f s\n' "$name" "$run" "$p" "$q"
        echo "$p" >> "$WORK/probe.times"; echo "$q" >> "$WORK/qemu.times"
    done
    cmp -s "$WORK/p.raw" "$WORK/q.raw" || { echo "the two copies of the $name differ" >&2; exit 1; }
    rm -f "$WORK/p.raw" "$WORK/q.raw"
    mp=$(bench_median < "$WORK/probe.times"); mq=$(bench_median < "$WORK/qemu.times")
    printf '%s median of %d: probe dump %.3f s, qemu-img convert %.3f s\n' "$name" "$RUNS" "$mp" "$mq"
    bench_result "$name reader" "dump of a 1 GiB disk, s (ours/qemu-img convert)" "$(printf %.3f "$mp")" \
        "$(printf %.3f "$mq")" "$(bench_ratio "$mp" "$mq")" "<= 1"
    awk -v p="$mp" -v q="$mq" -v n="$name" 'BEGIN {
        r = p / q
        printf "%s ratio probe/qemu-img: %.2f (bar: at most 1.00, goal: at most 0.67) %s\n", n, r, (r <= 0.67 ? "goal met" : (r <= 1.0 ? "bar met" : "BAR MISSED"))
        exit (r <= 1.0 ? 0 : 1)
    }' || status=1
done
exit $status
