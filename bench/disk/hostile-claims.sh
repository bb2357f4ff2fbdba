#!/usr/bin/env bash
# Times every grenvale-probe command over 64 MiB disks whose tables, boot sector or
# image header claim far more than the image holds: MBR counts of 0xFFFFFFFF or at
# random, an NTFS total-sector count of 2^40 (with and without its boot sector and
# first MFT record), a volume that starts past the disk's end, a VDI disk size of
# 2^40 bytes, a VHD current size of 2^64 - 1 and VMDK extent lines of 20 digits and
# below zero. Each command must end within BAR seconds (default 20); prints the
# slowest time and its ratio to the bar.
#   usage: bench/disk/hostile-claims.sh [PROBE] [BAR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
bench_probe "${1:-}"
BAR=${2:-20}
bench_temp_work grenvale-hostile
export LC_ALL=C.UTF-8 TZ=UTC

# A 64 MiB disk: one MBR partition from sector 2048 holding an NTFS volume made by
# mkntfs, with a few files written into its MFT by nothing but mkntfs itself.
disk=$WORK/disk.raw
truncate -s 64M "$disk"
printf 'label: dos\nunit: sectors\nstart=2048, size=129024, type=7\n' | sfdisk -q "$disk"
truncate -s $((129024 * 512)) "$WORK/vol.img"
mkntfs -F -q -Q -s 512 -c 4096 -p 2048 -L HOSTILE "$WORK/vol.img" >/dev/null 2>&1
dd if="$WORK/vol.img" of="$disk" bs=1M seek=1 conv=notrunc status=none
rm -f "$WORK/vol.img"

# patch FILE OFFSET FORMAT VALUE: writes VALUE packed by Python's struct FORMAT.
patch() {
    python3 -c 'import struct,sys
f=open(sys.argv[1],"r+b"); f.seek(int(sys.argv[2])); f.write(struct.pack(sys.argv[3], int(sys.argv[4], 0)))' "$@"
}
zero() { dd if=/dev/zero of="$1" bs=1 seek="$2" count="$3" conv=notrunc status=none; }
mft=$(( 2048 * 512 + $(python3 -c 'import struct,sys
b=open(sys.argv[1],"rb").read()[1048576:1048576+512]
print(struct.unpack_from("<q",b,0x30)[0]*struct.unpack_from("<H",b,11)[0]*b[13])' "$disk") ))

variant() {  # variant NAME: a copy of the disk to patch
    cp --sparse=always "$disk" "$WORK/$1.raw"
    echo "$WORK/$1.raw"
}
v=$(variant count-ffffffff); patch "$v" $((446 + 12)) '<I' 0xFFFFFFFF
v=$(variant ntfs-2e40); patch "$v" $((446 + 12)) '<I' 0x9E3779B9; patch "$v" $((2048 * 512 + 0x28)) '<Q' $((1 << 40))
v=$(variant no-boot); patch "$v" $((446 + 12)) '<I' 0xFFFFFFFF; zero "$v" $((2048 * 512)) 512
v=$(variant no-boot-no-mft); patch "$v" $((446 + 12)) '<I' 0xFFFFFFFF; zero "$v" $((2048 * 512)) 512
zero "$v" "$mft" 1024
v=$(variant past-the-end); patch "$v" $((446 + 8)) '<I' 0xFFFFFF00; patch "$v" $((446 + 12)) '<I' 0xFFFFFFFF
images=()
for raw in "$WORK"/*.raw; do
    [ "$raw" = "$disk" ] && continue
    qemu-img convert -f raw -O vdi "$raw" "${raw%.raw}.vdi"
    rm -f "$raw"
    images+=("${raw%.raw}.vdi")
done
# Headers that claim more than the image: the VDI disk size (u64 at 0x170), the VHD
# footer's current size (both copies) and the VMDK descriptor's extent line.
qemu-img convert -f raw -O vdi "$disk" "$WORK/vdi-2e40.vdi"
patch "$WORK/vdi-2e40.vdi" $((0x170)) '<Q' $((1 << 40))
images+=("$WORK/vdi-2e40.vdi")
qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on "$disk" "$WORK/vhd-max.vhd"
size=$(stat -c %s "$WORK/vhd-max.vhd")
patch "$WORK/vhd-max.vhd" 48 '>Q' 0xFFFFFFFFFFFFFFFF
patch "$WORK/vhd-max.vhd" $((size - 512 + 48)) '>Q' 0xFFFFFFFFFFFFFFFF
images+=("$WORK/vhd-max.vhd")
for claim in 99999999999999999999 -131072; do
    out=$WORK/vmdk$claim.vmdk
    qemu-img convert -f raw -O vmdk "$disk" "$out"
    # The descriptor lies in its own zero-padded sectors: the longer line still fits.
    python3 -c 'import sys
p, claim = sys.argv[1], sys.argv[2]
b = open(p, "rb").read(1 << 20)
at = b.find(b"RW 131072 SPARSE")
assert at > 0, "no extent line"
end = b.index(b"\0", at)
text = b[at:end].replace(b"RW 131072", ("RW " + claim).encode(), 1)
f = open(p, "r+b"); f.seek(at); f.write(text)' "$out" "$claim"
    images+=("$out")
done
rm -f "$disk"

now() { date +%s.%N; }
slowest=0; slowest_what=""; failed=0
run() {  # run LABEL CMD...: times one command; it may fail, but must end within the bar
    local t0 t1 s
    t0=$(now)
    timeout $((BAR * 3)) "$@" > /dev/null 2>&1 || [ $? -ne 124 ] || { echo "TIMEOUT: $1 ${*: -4}"; failed=1; }
    t1=$(now)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
    if awk -v s="$s" -v m="$slowest" 'BEGIN {exit !(s > m)}'; then slowest=$s; slowest_what="$*"; fi
    if awk -v s="$s" -v b="$BAR" 'BEGIN {exit !(s > b)}'; then echo "over the bar (${s} s): $*"; failed=1; fi
}
for img in "${images[@]}"; do
    name=$(basename "$img")
    rm -rf "$WORK/out"; mkdir -p "$WORK/out"
    run "$PROBE" volumes "$img"
    run "$PROBE" volumes "$img" --advanced
    run "$PROBE" volumes "$img" --advanced --skip
    for mode in standard deep advanced; do
        run "$PROBE" list "$img" --volume 0 --mode "$mode"
        run "$PROBE" export "$img" --volume 0 --mode "$mode" --path ROOT --out "$WORK/out/$mode"
    done
    run "$PROBE" extract "$img" --volume 0 --path 'ROOT/$Boot' --out "$WORK/out/boot"
    run "$PROBE" candidates "$img" --volume 0
    rm -f "$WORK/dump.raw"
    run "$PROBE" dump "$img" "$WORK/dump.raw"
    dumped=$(stat -c %s "$WORK/dump.raw" 2>/dev/null || echo 0)
    [ "$dumped" -le $((64 << 20)) ] || { echo "dump of $name is $dumped bytes, larger than its image can address"; failed=1; }
    rm -f "$WORK/dump.raw"
    echo "$name: done"
done
printf 'slowest command: %.2f s (%s)\nratio to the %d s bar: %.3f\n' "$slowest" "${slowest_what#"$PROBE" }" "$BAR" \
    "$(awk -v s="$slowest" -v b="$BAR" 'BEGIN {print s / b}')"
bench_result "hostile claims" "slowest probe command, s (ours/bar)" "$(printf %.2f "$slowest")" "$BAR" "$(bench_ratio "$slowest" "$BAR" 3)" "<= 1"
exit $failed
