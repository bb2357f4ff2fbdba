#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -f hfs -r -p over one HFS+
# volume of 50,000 files (made here with xorriso -as mkisofs -hfsplus, the Apple_HFS
# partition cut out and placed in a GPT disk), compares their peak memory, and times
# the export of the whole volume against tsk_recover -a. The tree is drawn from a fixed
# seed (bench/lib/make-tree.py --profile even): folders of varied depth (up to 8) and
# fan-out, names of 1 to 60 characters (some non-ASCII), file sizes from 0 bytes to
# 64 KiB. The list times are medians of RUNS paired runs (the two programs alternate
# which goes first). Prints the ratios; not part of the test suite.
#   usage: bench/hfsplus/list-vs-fls.sh [PROBE] [WORKDIR] [RUNS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/fs.sh"
bench_fs_setup hfsplus 50000 "${1:-}" "${2:-/tmp/grenvale-hfsplus-bench-seeded}"
RUNS=${3:-7}
if [ ! -f "$VDI" ]; then
    rm -rf "$WORK/src"
    bench_seeded_tree --profile even "$WORK/src" "$FILES"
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
bench_warm "$IMG" "$VDI"
bench_paired_list "$RUNS" "$VDI" "$IMG" --gpt --volume 0 -- -f hfs
bench_list_report "HFS+" "$(bench_ratio "$bench_fls_s" "$bench_probe_s")" \
    "time   : median of $RUNS paired runs: probe ${bench_probe_s}s  fls ${bench_fls_s}s  speed-up (fls/probe) $(bench_ratio "$bench_fls_s" "$bench_probe_s")x  (bar: >= 2, goal 5)"
bench_export_vs_tsk "HFS+" 3 "$VDI" "$IMG" --gpt --volume 0 -- -f hfs
