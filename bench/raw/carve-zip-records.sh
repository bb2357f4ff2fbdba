#!/usr/bin/env bash
# The peak memory of `grenvale-probe carve` (the shipped signature set) over volumes of
# ZIP end of central directory records, one in every sector, whose sizes name no
# archive: with one ZIP local header in the volume's first sector, and without it. The
# records wait for no start of theirs, so the search holds as much with the header as
# without, on a volume of 128 MiB as on one of 256 MiB (the bar: 1.5 times the search
# without the header); a search that kept every record for the start waiting held
# 771 MiB on 128 MiB.
#   usage: bench/raw/carve-zip-records.sh [PROBE]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
bench_probe "${1:-}"
bench_temp_work grenvale-carve-zip-records
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"

# A stored member's local header, and the archive's end record: counted back from a
# sector's start, its central directory's size and offset name a byte inside a sector.
printf 'member of the archive\n%.0s' $(seq 1 40) > "$WORK/m"
(cd "$WORK" && zip -q -X -0 a.zip m)
python3 - "$WORK" <<'EOF'
import sys
work = sys.argv[1]
data = open(f"{work}/a.zip", "rb").read()
at = data.rfind(b"PK\x05\x06")
assert at > 0 and at % 512 != 0, "zip laid the archive out differently"
open(f"{work}/header.bin", "wb").write(data[:at])
open(f"{work}/record.bin", "wb").write(data[at:])
EOF

make_volume() {  # make_volume MIB WITH_HEADER OUT.vdi
    python3 - "$WORK" "$1" "$2" <<'EOF'
import sys
work, mib, with_header = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
record = open(f"{work}/record.bin", "rb").read()
header = open(f"{work}/header.bin", "rb").read()
sector = record + bytes(512 - len(record))
with open(f"{work}/volume.img", "wb") as f:
    f.write((header + bytes(4096 - len(header))) if with_header else bytes(4096))
    f.write(sector * ((mib << 20) // 512 - 8))
EOF
    wrap_volume "$WORK/volume.img" "$3" 83
    rm -f "$WORK/volume.img"
}

peak_kib() {  # peak_kib VDI -> the search's peak resident size in KiB
    /usr/bin/time -f '%M' -o "$WORK/time.txt" "$PROBE" carve "$1" --volume 0 >"$WORK/finds.txt"
    cat "$WORK/time.txt"
}

for mib in 128 256; do
    make_volume "$mib" 1 "$WORK/with.vdi"
    make_volume "$mib" 0 "$WORK/without.vdi"
    with=$(peak_kib "$WORK/with.vdi")
    without=$(peak_kib "$WORK/without.vdi")
    printf '%d MiB of end records: peak %d KiB after a ZIP local header, %d KiB without it, %s x\n' "$mib" \
        "$with" "$without" "$(bench_ratio "$with" "$without")"
    bench_result "raw carving" "carve ${mib} MiB of ZIP end records after a local header, peak KiB (ours/without the header)" \
        "$with" "$without" "$(bench_ratio "$with" "$without")" "<= 1.5"
    rm -f "$WORK/with.vdi" "$WORK/without.vdi"
done
