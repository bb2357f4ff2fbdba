#!/usr/bin/env bash
# Times `grenvale-probe carve` (the shipped signature set) over a 1 GiB volume inside a
# dynamic VDI against foremost's audit-only run (-w, sector-aligned -q, every built-in
# type) over the same volume as a flat file, and against `cat` of those flat bytes.
# Prints the ratios; the bars are foremost/probe >= 10 and probe/cat <= 3.
#   usage: bench/raw/carve-vs-foremost.sh [PROBE] [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
bench_probe "${1:-}"
RUNS=${2:-3}
bench_temp_work grenvale-carve-bench
command -v foremost >/dev/null || { echo "foremost is not installed" >&2; exit 2; }
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"

# 1 GiB volume: 700 MiB of real data (system files) in pieces with holes between them,
# and a few hundred pictures, documents and archives written at sector offsets.
vol=$WORK/volume.img
truncate -s 1G "$vol"
( set +o pipefail; tar -cf - /usr/lib /usr/share /usr/bin 2>/dev/null | head -c $((700 << 20)) ) > "$WORK/data.bin"
for part in 0 1 2 3 4 5 6; do
    dd if="$WORK/data.bin" of="$vol" bs=1M skip=$((part * 100)) seek=$((part * 140 + 20)) count=100 \
        conv=notrunc status=none
done
rm -f "$WORK/data.bin"
convert -seed 1 -size 320x240 plasma: -quality 85 "$WORK/a.jpg"
convert -seed 2 -size 200x200 plasma: "$WORK/b.png"
(cd "$WORK" && zip -q c.zip a.jpg b.png)
for i in $(seq 0 299); do
    f=$WORK/$(printf 'a.jpg b.png c.zip' | cut -d' ' -f$((i % 3 + 1)))
    dd if="$f" of="$vol" bs=512 seek=$(( (i * 3517 + 91) * 4 )) conv=notrunc status=none
done
wrap_volume "$vol" "$WORK/disk.vdi" 83
echo "image: $(du -h "$WORK/disk.vdi" | cut -f1) dynamic VDI, 1 GiB volume"

now() { date +%s.%N; }
best() { awk -v a="$1" -v b="$2" 'BEGIN {print (a < b ? a : b)}'; }
bp=999999; bf=999999; bc=999999
for run in $(seq 1 "$RUNS"); do
    t0=$(now); "$PROBE" carve "$WORK/disk.vdi" --volume 0 > "$WORK/finds.txt"; t1=$(now)
    rm -rf "$WORK/fm"; foremost -q -w -i "$vol" -o "$WORK/fm" >/dev/null 2>&1; t2=$(now)
    cat "$vol" > /dev/null; t3=$(now)
    p=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
    f=$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')
    c=$(awk -v a="$t2" -v b="$t3" 'BEGIN {print b - a}')
    printf 'run %d: probe carve %.3f s, foremost -w %.3f s, cat %.3f s\n' "$run" "$p" "$f" "$c"
    bp=$(best "$p" "$bp"); bf=$(best "$f" "$bf"); bc=$(best "$c" "$bc")
done
printf 'finds: probe %d, foremost %d\n' "$(wc -l < "$WORK/finds.txt")" "$(grep -c '^[0-9]*:' "$WORK/fm/audit.txt" || true)"
printf 'best of %d: probe %.3f s, foremost %.3f s, cat %.3f s\n' "$RUNS" "$bp" "$bf" "$bc"
printf 'ratio foremost/probe %.2f (bar: at least 10), probe/cat %.2f (bar: at most 3)\n' \
    "$(awk -v a="$bf" -v b="$bp" 'BEGIN {print a / b}')" "$(awk -v a="$bp" -v b="$bc" 'BEGIN {print a / b}')"
bench_result "raw carving" "carve 1 GiB, s (speed-up foremost -w/ours)" "$(printf %.3f "$bp")" "$(printf %.3f "$bf")" "$(bench_ratio "$bf" "$bp")" ">= 10"
bench_result "raw carving" "carve 1 GiB, s (ours/cat)" "$(printf %.3f "$bp")" "$(printf %.3f "$bc")" "$(bench_ratio "$bp" "$bc")" "<= 3"
