#!/usr/bin/env bash
# Times the advanced options page's whole-volume search (grenvale-probe candidates with
# a count it never reaches, so every sector is searched) over a 1 GiB NTFS partition of
# random bytes in a dynamic VDI, against cat of the same bytes and Sleuth Kit's sigfind
# for the same signature ("FILE"). Prints the ratios; not part of the test suite.
#   usage: bench/wizard/candidates-vs-cat.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib/fs.sh"
bench_fs_setup candidates 0 "$@"
IMG=$WORK/volume.img
VDI=$WORK/volume.vdi
if [ ! -f "$VDI" ]; then
    head -c 1G /dev/urandom > "$IMG"
    wrap_volume "$IMG" "$VDI" 7
fi
bench_warm "$IMG" "$VDI"
ours=$(bench_best_of 3 - "$PROBE" candidates "$VDI" --volume 0 --max 1000)
catted=$(bench_best_of 3 - cat "$VDI")
sig=$(bench_best_of 3 - sigfind -b 512 46494C45 "$IMG")
echo "search : probe ${ours}s  cat ${catted}s  ratio (probe/cat) $(bench_ratio "$ours" "$catted")x  (bar: <= 2)"
echo "sigfind: ${sig}s  speed-up (sigfind/probe) $(bench_ratio "$sig" "$ours")x  (bar: > 1)"
bench_result "advanced search" "whole-volume search, s (ours/cat)" "$ours" "$catted" "$(bench_ratio "$ours" "$catted")" "<= 2"
bench_result "advanced search" "whole-volume search, s (speed-up sigfind/ours)" "$ours" "$sig" "$(bench_ratio "$sig" "$ours")" "> 1"
