#!/usr/bin/env bash
# Times grenvale-probe list against The Sleuth Kit's fls -r -p over one NTFS volume of
# FILES files (100,000 by default) in a seeded tree of varied depth, name lengths, file
# sizes and folder sizes (bench/lib/make-tree.py --profile ntfs; made with mkntfs and
# ntfs-3g through FUSE, needs root), and compares their peak memory. RUNS alternating
# pairs of runs; the figures are the medians. Prints the ratios; not part of the test
# suite.
#   usage: bench/ntfs/list-vs-fls.sh [PROBE] [WORKDIR]
#   FILES=N, SEED=S and RUNS=R change the volume and the number of pairs.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/fs.sh"
bench_fs_setup ntfs 100000 "${1:-}" "${2:-/tmp/grenvale-ntfs-seeded-${FILES:-100000}}"
SEED=${SEED:-1}
RUNS=${RUNS:-5}
. "$ROOT/bench/ntfs/seeded-volume.sh"
seeded_volume "$WORK" "$FILES" "$SEED"
IMG=$WORK/vol.img
VDI=$WORK/disk.vdi
bench_warm "$IMG" "$VDI"
bench_paired_list "$RUNS" "$VDI" "$IMG" --volume 0 --
echo "volume : $FILES files, seed $SEED; medians of $RUNS alternating pairs"
ps=$bench_probe_s fs=$bench_fls_s pm=$bench_probe_kib fm=$bench_fls_kib
BENCH_MEMORY_GOAL="<= 0.8" bench_list_report "NTFS" "$(bench_ratio "$fs" "$ps")" \
    "time   : probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(bench_ratio "$fs" "$ps")x  (bar: >= 2)"
awk -v p="$pm" -v f="$fm" -v ps="$ps" -v fs="$fs" 'BEGIN { exit !(p <= f && fs >= 2 * ps) }'
