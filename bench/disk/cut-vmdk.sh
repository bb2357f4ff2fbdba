#!/usr/bin/env bash
# Times `grenvale-probe volumes` on a 2 TiB monolithic sparse VMDK made by qemu-img (its
# grain tables fill its first 256 MiB) whole and with its file cut to 1 MiB, as a copy
# that stopped leaves it: the volume list measures what the cut file lacks against its
# map, one step per grain table, so the cut file must list no slower than the whole one.
# Prints the best of RUNS runs of each and their ratio, cut over whole, against the bar
# (at most 1.5: the cut file reads fewer tables, but each failed read costs a little).
#   usage: bench/disk/cut-vmdk.sh [PROBE] [RUNS]
#   PROBE defaults to build/native/tools/grenvale-probe, RUNS to 5.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/setup.sh"
. "$ROOT/bench/lib/measure.sh"
bench_probe "${1:-}"
RUNS=${2:-5}
bench_temp_work grenvale-cut-vmdk

qemu-img create -q -f vmdk -o subformat=monolithicSparse "$WORK/whole.vmdk" 2T
head -c $((1 << 20)) "$WORK/whole.vmdk" > "$WORK/cut.vmdk"
bench_warm "$WORK/whole.vmdk" "$WORK/cut.vmdk"
whole=$(bench_best_of "$RUNS" - "$PROBE" volumes "$WORK/whole.vmdk")
cut=$(bench_best_of "$RUNS" - "$PROBE" volumes "$WORK/cut.vmdk")
ratio=$(bench_ratio "$cut" "$whole")
printf 'volumes, whole 2 TiB VMDK: %s s\nvolumes, the same cut to 1 MiB: %s s\nratio cut/whole: %s (bar: <= 1.5)\n' \
    "$whole" "$cut" "$ratio"
bench_result "cut sparse VMDK" "probe volumes, cut/whole, s" "$cut" "$whole" "$ratio" "<= 1.5"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'
