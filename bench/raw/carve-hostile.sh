#!/usr/bin/env bash
# Times `grenvale-probe carve` (the shipped signature set) over 32 MiB volumes made to
# make the walks of the formats' blocks cross each other: a start in every sector whose
# blocks lead over the starts after it (JPEG segments, GIF comment sub-blocks, PDF
# revisions after every "%%EOF" that ends one of the PDF headers before them), beside
# the same search over a plain 32 MiB volume of system files with placed pictures,
# documents and archives. The walks' work grows with the volume, so a hostile volume
# takes at most a few times the plain one (the bar: 10); walks that each crossed the
# rest of the volume took minutes here.
#   usage: bench/raw/carve-hostile.sh [PROBE] [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
bench_probe "${1:-}"
RUNS=${2:-3}
bench_temp_work grenvale-carve-hostile
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
SIZE=$((32 << 20))

# The plain volume: system files with holes, and pictures, a PDF and a ZIP placed in them.
vol=$WORK/plain.img
truncate -s "$SIZE" "$vol"
( set +o pipefail; tar -cf - /usr/share/doc /usr/lib/python3 2>/dev/null | head -c $((24 << 20)) ) > "$WORK/data.bin"
for part in 0 1 2; do
    dd if="$WORK/data.bin" of="$vol" bs=1M skip=$((part * 8)) seek=$((part * 10 + 2)) count=8 conv=notrunc status=none
done
convert -seed 1 -size 320x240 plasma: -quality 85 "$WORK/a.jpg"
convert -seed 2 -size 96x64 gradient:yellow-green "$WORK/b.gif"
(cd "$WORK" && zip -q c.zip a.jpg b.gif)
for i in $(seq 0 29); do
    f=$WORK/$(printf 'a.jpg b.gif c.zip' | cut -d' ' -f$((i % 3 + 1)))
    dd if="$f" of="$vol" bs=512 seek=$(( (i * 2113 + 37) )) conv=notrunc status=none
done
wrap_volume "$vol" "$WORK/plain.vdi" 83
rm -f "$vol" "$WORK/data.bin"

# The hostile volumes (the patterns of the carving engine's tests).
python3 - "$WORK" "$SIZE" <<'EOF'
import sys
work, size = sys.argv[1], int(sys.argv[2])
def every(fill):
    v = bytearray(size)
    for at in range(0, size, 512):
        fill(v, at)
    return v
def jpeg(v, at):
    v[at:at + 6] = bytes([0xFF, 0xD8, 0xFF, 0xE0, 0x02, 0x60])
    v[at + 100:at + 104] = bytes([0xFF, 0xE0, 0x01, 0xFE])
def gif(v, at):
    v[at:at + 16] = b"GIF89a" + bytes([1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 0xFF])
    v[at + 271] = 0xFF
def pdf(v, at):
    text = b"%PDF-1.4\n" if at < size // 2 else b"1 0 obj\n<<>>\nendobj\nstartxref\n0\n%%EOF\n"
    v[at:at + 512] = b" " * 512
    v[at:at + len(text)] = text
for name, fill in (("jpeg", jpeg), ("gif", gif), ("pdf", pdf)):
    with open(f"{work}/{name}.img", "wb") as f:
        f.write(every(fill))
EOF
for kind in jpeg gif pdf; do
    wrap_volume "$WORK/$kind.img" "$WORK/$kind.vdi" 83
    rm -f "$WORK/$kind.img"
done

now() { date +%s.%N; }
best_of() {  # best_of VDI -> the best time of RUNS searches
    local best=999999 t0 t1 t
    for _ in $(seq 1 "$RUNS"); do
        t0=$(now); "$PROBE" carve "$1" --volume 0 > "$WORK/finds.txt"; t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
        best=$(awk -v a="$t" -v b="$best" 'BEGIN {print (a < b ? a : b)}')
    done
    echo "$best"
}
plain=$(best_of "$WORK/plain.vdi")
printf 'plain 32 MiB volume: %.3f s, %d finds\n' "$plain" "$(wc -l < "$WORK/finds.txt")"
for kind in jpeg gif pdf; do
    t=$(best_of "$WORK/$kind.vdi")
    printf 'hostile %s 32 MiB volume: %.3f s, %d finds, %.1f x the plain volume\n' "$kind" "$t" \
        "$(wc -l < "$WORK/finds.txt")" "$(awk -v a="$t" -v b="$plain" 'BEGIN {print a / b}')"
    bench_result "raw carving" "carve hostile ${kind^^} 32 MiB, s (ours/plain 32 MiB)" "$(printf %.3f "$t")" \
        "$(printf %.3f "$plain")" "$(bench_ratio "$t" "$plain")" "<= 10"
done
