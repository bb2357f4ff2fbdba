#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -f hfs -r -p over one HFS+
# volume of 50,000 files (made here with xorriso -as mkisofs -hfsplus, the Apple_HFS
# partition cut out and placed in a GPT disk), compares their peak memory, and times
# the export of the whole volume against tsk_recover -a. The tree is drawn from a fixed
# seed: folders of varied depth (up to 8) and fan-out, names of 1 to 60 characters
# (some non-ASCII), file sizes from 0 bytes to 64 KiB. The list times are medians of
# RUNS paired runs (the two programs alternate which goes first). Prints the ratios;
# not part of the test suite.
#   usage: bench/hfsplus/list-vs-fls.sh [PROBE] [WORKDIR] [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
WORK=$(realpath -m "${2:-/tmp/grenvale-hfsplus-bench-seeded}")
RUNS=${3:-7}
FILES=${FILES:-50000}
. "$ROOT/bench/lib/result.sh"
export LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$WORK"
IMG=$WORK/bench.img
VDI=$WORK/bench.vdi
if [ ! -f "$VDI" ]; then
    rm -rf "$WORK/src"
    python3 - "$WORK/src" "$FILES" <<'PY'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.éüßø日本"
def name(n):
    return "".join(rng.choice(letters) for _ in range(n)).strip(" .") or "x"
folders = [root]
os.makedirs(root)
made = 0
while made < files:
    # A new folder now and then, under any folder of depth below 8.
    if rng.random() < 0.04 or len(folders) == 1:
        parent = rng.choice(folders)
        if parent.count(os.sep) - root.count(os.sep) < 8:
            path = os.path.join(parent, name(rng.randint(1, 30)))
            if not os.path.exists(path):
                os.mkdir(path)
                folders.append(path)
        continue
    path = os.path.join(rng.choice(folders), name(rng.randint(1, 60)) + rng.choice(["", ".txt", ".jpg", ".c", ".plist"]))
    if os.path.exists(path):
        continue
    size = rng.choice([0, rng.randint(1, 512), rng.randint(1, 4096), rng.randint(1, 65536)])
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))
    made += 1
PY
    xorriso -as mkisofs -quiet -hfsplus -V BENCH -o "$WORK/bench.iso" "$WORK/src" 2>/dev/null
    read -r start count < <(mmls "$WORK/bench.iso" | awk '/Apple_HFS/ { print $3 + 0, $5 + 0; exit }')
    dd if="$WORK/bench.iso" of="$IMG" bs=512 skip="$start" count="$count" status=none
    rm -f "$WORK/bench.iso"
    rm -rf "$WORK/src"
    sectors=$(( ( $(stat -c %s "$IMG") / 512 + 2047 ) / 2048 * 2048 ))
    raw=$WORK/bench.raw
    rm -f "$raw"
    truncate -s $(( (sectors + 4096) * 512 )) "$raw"
    printf 'label: gpt\nunit: sectors\nstart=2048, size=%d, type=48465300-0000-11AA-AA11-00306543ECAC\n' "$sectors" |
        sfdisk -q "$raw"
    dd if="$IMG" of="$raw" bs=1M seek=1 conv=notrunc,sparse status=none
    qemu-img convert -f raw -O vdi "$raw" "$VDI"
    rm -f "$raw"
fi
# Warm the page cache for both files so that neither run pays for the first read.
cat "$IMG" "$VDI" > /dev/null
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
timed() {  # timed OUTFILE CMD... -> "seconds kib" (wall time to the microsecond)
    local out=$1; shift
    local t0 t1
    t0=$(date +%s.%N)
    /usr/bin/time -f '%M' -o "$WORK/time.txt" "$@" > "$out"
    t1=$(date +%s.%N)
    echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }') $(cat "$WORK/time.txt")"
}
: > "$WORK/probe.times"; : > "$WORK/fls.times"
for run in $(seq 1 "$RUNS"); do
    if [ $((run % 2)) = 1 ]; then
        timed "$WORK/probe.txt" "$PROBE" list "$VDI" --gpt --volume 0 >> "$WORK/probe.times"
        timed "$WORK/fls.txt" fls -f hfs -r -p "$IMG" >> "$WORK/fls.times"
    else
        timed "$WORK/fls.txt" fls -f hfs -r -p "$IMG" >> "$WORK/fls.times"
        timed "$WORK/probe.txt" "$PROBE" list "$VDI" --gpt --volume 0 >> "$WORK/probe.times"
    fi
done
ps=$(cut -d' ' -f1 "$WORK/probe.times" | median); fs=$(cut -d' ' -f1 "$WORK/fls.times" | median)
pm=$(cut -d' ' -f2 "$WORK/probe.times" | median); fm=$(cut -d' ' -f2 "$WORK/fls.times" | median)
echo "entries: probe $(wc -l < "$WORK/probe.txt"), fls $(wc -l < "$WORK/fls.txt")"
echo "time   : median of $RUNS paired runs: probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(awk -v a="$fs" -v b="$ps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 2, goal 5)"
echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(awk -v a="$pm" -v b="$fm" 'BEGIN { printf "%.2f", a / b }')  (bar: <= 1)"
bench_result "HFS+" "list, s (speed-up fls -f hfs -r -p/ours)" "$ps" "$fs" "$(bench_ratio "$fs" "$ps")" ">= 2"
bench_result "HFS+" "peak memory of list, KiB (ours/fls)" "$pm" "$fm" "$(bench_ratio "$pm" "$fm")" "<= 1"
export_once() {  # export_once -> seconds (best of 3)
    local best=999999
    for i in 1 2 3; do
        rm -rf "$WORK/out"
        /usr/bin/time -f '%e' -o "$WORK/time.txt" "$@" > /dev/null 2>&1
        s=$(cat "$WORK/time.txt")
        best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (b < a) ? b : a }')
    done
    echo "$best"
}
es=$(export_once "$PROBE" export "$VDI" --gpt --volume 0 --path ROOT --out "$WORK/out")
ts=$(export_once tsk_recover -f hfs -a "$IMG" "$WORK/out")
rm -rf "$WORK/out"
echo "export : probe ${es}s  tsk_recover ${ts}s  ratio (tsk/probe) $(awk -v a="$ts" -v b="$es" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x  (bar: >= 1)"
bench_result "HFS+" "export, s (speed-up tsk_recover -a/ours)" "$es" "$ts" "$(bench_ratio "$ts" "$es")" ">= 1"
