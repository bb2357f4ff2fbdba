#!/usr/bin/env bash
# grenvale-probe list and export over ext disks that claim more than they hold, made
# here with mke2fs -d and damaged with debugfs or a byte patch: a 26 MiB disk whose MBR
# entry (type 0x83) claims 2 TiB, holding zeros, an ext4 volume, the same with a
# superblock claiming 2^32 - 1 blocks and inodes, and with the superblock and every
# backup zeroed; an ext2 volume of 64 groups whose descriptors all name group 0's inode
# table, and one whose twenty empty folders name another folder's blocks. Prints each
# command's time, peak memory (getrusage through /usr/bin/time) and exit code against
# the expected one, then lists the 100,000-file volume of bench/ext/list-vs-fls.sh (when
# its WORKDIR holds it) under address-space limits: a run either lists every entry with
# exit 0 or exits 1 with "Running process Aborted....", never a short listing with 0.
# Not part of the test suite.
#   usage: bench/ext/hostile-claims.sh [PROBE] [BAR-SECONDS] [LIST-BENCH-WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
bench_probe "${1:-}"
BAR=${2:-20}
BIGWORK=${3:-/tmp/grenvale-ext-bench}
bench_temp_work grenvale-ext-hostile
export LC_ALL=C.UTF-8 TZ=UTC

patch32() {
    python3 -c 'import struct,sys
f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2])); f.write(struct.pack("<I", int(sys.argv[3], 0)))' "$@"
}
# disk NAME MIB VOLUME|- CLAIMED-SECTORS: a VDI with one type-0x83 entry from sector 2048.
disk() {
    local raw=$WORK/$1.raw
    truncate -s "$2M" "$raw"
    printf 'label: dos\nunit: sectors\nstart=2048, size=%d, type=83\n' $((($2 - 2) * 2048)) | sfdisk -q "$raw"
    [ "$3" = - ] || dd if="$3" of="$raw" bs=1M seek=1 conv=notrunc status=none
    patch32 "$raw" $((446 + 12)) "$4"
    qemu-img convert -f raw -O vdi "$raw" "$WORK/$1.vdi"
    rm -f "$raw"
}

mkdir -p "$WORK/src/sub"
for i in $(seq 1 40); do head -c $((i * 997)) /dev/urandom > "$WORK/src/file$i.bin"; done
echo note > "$WORK/src/sub/note.txt"
mke2fs -q -F -t ext4 -b 1024 -d "$WORK/src" "$WORK/vol.img" 24M
cp "$WORK/vol.img" "$WORK/huge.img"
patch32 "$WORK/huge.img" 1024 0xFFFFFFFF
patch32 "$WORK/huge.img" 1028 0xFFFFFFFF
cp "$WORK/vol.img" "$WORK/nobackup.img"
for b in 1 $(dumpe2fs "$WORK/vol.img" 2>/dev/null | sed -n 's/.*[Bb]ackup superblock at \([0-9]*\).*/\1/p'); do
    dd if=/dev/zero of="$WORK/nobackup.img" bs=1024 seek="$b" count=1 conv=notrunc status=none
done
disk claim-zeros 26 - 0xFFFFF000
disk claim-ext4 26 "$WORK/vol.img" 0xFFFFF000
disk huge-counts 26 "$WORK/huge.img" 0xFFFFF000
disk no-backup 26 "$WORK/nobackup.img" 0xFFFFF000

mkdir -p "$WORK/src2/d0"
for i in $(seq 1 300); do echo "file $i" > "$WORK/src2/file$i.txt"; done
for i in $(seq 1 150); do echo "n $i" > "$WORK/src2/d0/a-longer-name-number-$i.txt"; done
for k in $(seq 1 20); do mkdir "$WORK/src2/e$k"; done
mke2fs -q -F -t ext2 -b 1024 -g 256 -N 32768 -I 128 -d "$WORK/src2" "$WORK/ext2.img" 16M 2>/dev/null
table=$(dumpe2fs "$WORK/ext2.img" 2>/dev/null | sed -n 's/.*Inode table at \([0-9]*\)-.*/\1/p' | head -1)
cp "$WORK/ext2.img" "$WORK/shared.img"
for g in $(seq 1 63); do echo "set_bg $g inode_table $table"; echo "set_bg $g free_inodes_count 0"; done > "$WORK/cmds"
debugfs -w -f "$WORK/cmds" "$WORK/shared.img" > /dev/null 2>&1
cp "$WORK/ext2.img" "$WORK/dirs.img"
read -r -a blocks <<< "$(debugfs -R 'blocks /d0' "$WORK/ext2.img" 2>/dev/null)"
for k in $(seq 1 20); do
    echo "sif /e$k size $((${#blocks[@]} * 1024))"
    for i in "${!blocks[@]}"; do echo "sif /e$k block[$i] ${blocks[$i]}"; done
done > "$WORK/cmds"
debugfs -w -f "$WORK/cmds" "$WORK/dirs.img" > /dev/null 2>&1
disk shared-tables 18 "$WORK/shared.img" $((16 * 2048))
disk shared-blocks 18 "$WORK/dirs.img" $((16 * 2048))

worst=0
worstMem=0
wrong=0
printf '%-14s %-7s %8s %10s %4s %8s\n' disk command seconds peak-KiB exit expected
for name in claim-zeros:1 claim-ext4:0 huge-counts:0 no-backup:1 shared-tables:0 shared-blocks:0; do
    image=$WORK/${name%%:*}.vdi
    want=${name##*:}
    for command in list export; do
        args=(list "$image" --volume 0)
        rm -rf "$WORK/out" && mkdir "$WORK/out"
        [ "$command" = export ] && args=(export "$image" --volume 0 --path ROOT --out "$WORK/out")
        start=$EPOCHREALTIME
        set +e
        timeout $((BAR * 3)) /usr/bin/time -f '%M' -o "$WORK/peak.txt" "$PROBE" "${args[@]}" > /dev/null 2>&1
        rc=$?
        set -e
        end=$EPOCHREALTIME
        s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        m=$(tail -1 "$WORK/peak.txt")
        printf '%-14s %-7s %8s %10s %4s %8s\n' "${name%%:*}" "$command" "$s" "$m" "$rc" "$want"
        [ "$rc" = "$want" ] || wrong=$((wrong + 1))
        worst=$(awk -v a="$worst" -v b="$s" 'BEGIN { print (b > a) ? b : a }')
        worstMem=$(awk -v a="$worstMem" -v b="$m" 'BEGIN { print (b > a) ? b : a }')
    done
done
echo "slowest ${worst}s (bar ${BAR}s, ratio $(bench_ratio "$worst" "$BAR")); largest peak ${worstMem} KiB (bar 1 GiB); exit codes other than expected: $wrong"
bench_result "ext" "hostile claims, slowest command s (ours/bar)" "$worst" "$BAR" "$(bench_ratio "$worst" "$BAR")" "<= 1"
bench_result "ext" "hostile claims, largest peak KiB (ours/1 GiB)" "$worstMem" "1048576" "$(bench_ratio "$worstMem" 1048576)" "<= 1"
bench_result "ext" "hostile claims, unexpected exit codes" "$wrong" "0" "$wrong" "= 0"

big=$BIGWORK/ext-100000.vdi
if [ -f "$big" ]; then
    full=$("$PROBE" list "$big" --volume 0 | wc -l)
    short=0
    echo "under address-space limits ($full entries in full):"
    for limit in 16 24 32 40 48 56 64 80 96 128; do
        set +e
        (ulimit -v $((limit * 1024)); "$PROBE" list "$big" --volume 0 > "$WORK/limited.txt" 2> "$WORK/limited.err")
        rc=$?
        set -e
        lines=$(wc -l < "$WORK/limited.txt")
        echo "  ${limit} MiB: exit $rc, $lines entries, $(head -c 80 "$WORK/limited.err" | tr '\n' ' ')"
        if [ "$rc" = 0 ] && [ "$lines" != "$full" ]; then short=$((short + 1)); fi
    done
    echo "short listings with exit 0: $short"
    bench_result "ext" "memory-limited list, short listings with exit 0" "$short" "0" "$short" "= 0"
fi
