#!/usr/bin/env bash
# Times the advanced options page's whole-volume search (grenvale-probe candidates with
# a count it never reaches, so every sector is searched) over a 1 GiB NTFS partition of
# random bytes in a dynamic VDI, against cat of the same bytes and Sleuth Kit's sigfind
# for the same signature ("FILE"). Prints the ratios; not part of the test suite.
#   usage: bench/wizard/candidates-vs-cat.sh [PROBE] [WORKDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
WORK=$(realpath -m "${2:-/tmp/grenvale-candidates-bench}")
. "$ROOT/bench/lib/result.sh"
export LC_ALL=C.UTF-8
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"
mkdir -p "$WORK"
IMG=$WORK/volume.img
VDI=$WORK/volume.vdi
if [ ! -f "$VDI" ]; then
    head -c 1G /dev/urandom > "$IMG"
    wrap_volume "$IMG" "$VDI" 7
fi
cat "$IMG" "$VDI" > /dev/null
best() {  # best CMD... -> seconds (best of 3)
    local b=999999 s
    for i in 1 2 3; do
        /usr/bin/time -f '%e' -o "$WORK/time.txt" "$@" > /dev/null 2>&1 || true
        s=$(cat "$WORK/time.txt" | tail -n 1)
        b=$(awk -v a="$b" -v c="$s" 'BEGIN { print (c < a) ? c : a }')
    done
    echo "$b"
}
ours=$(best "$PROBE" candidates "$VDI" --volume 0 --max 1000)
catted=$(best cat "$VDI")
sig=$(best sigfind -b 512 46494C45 "$IMG")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "search : probe ${ours}s  cat ${catted}s  ratio (probe/cat) $(ratio "$ours" "$catted")x  (bar: <= 2)"
echo "sigfind: ${sig}s  speed-up (sigfind/probe) $(ratio "$sig" "$ours")x  (bar: > 1)"
bench_result "advanced search" "whole-volume search, s (ours/cat)" "$ours" "$catted" "$(bench_ratio "$ours" "$catted")" "<= 2"
bench_result "advanced search" "whole-volume search, s (speed-up sigfind/ours)" "$ours" "$sig" "$(bench_ratio "$sig" "$ours")" "> 1"
