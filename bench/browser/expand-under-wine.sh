#!/usr/bin/env bash
# Times the browser page expanding one NTFS folder of ENTRIES entries under Wine (from
# the expand message to the repainted tree) and prints it against the 3-second bar.
# Makes the volume with mkntfs and ntfs-3g (needs root and FUSE) and builds the x86-64
# Windows programs when they are missing.
#   usage: bench/browser/expand-under-wine.sh [ENTRIES]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ENTRIES=${1:-100000}
BAR=3
export LC_ALL=C.UTF-8 TZ=UTC
. "$ROOT/bench/lib/result.sh"
. "$ROOT/bench/lib/wine.sh"
bench_browser_programs
bench_work

fill() {
    mkdir Big
    (cd Big && python3 -c "
import sys
for i in range(int(sys.argv[1])):
    open('entry%07d.txt' % i, 'w').close()
" "$ENTRIES")
}
bench_ntfs_disk $(( 256 + ENTRIES / 200 )) fill

export BRW_BENCH_FOLDER=Big BRW_BENCH_ENTRIES=$ENTRIES
bench_browser_case bench-expand expand "$BAR" "browser (Wine)" "expand a folder of $ENTRIES entries, s (bar/ours)"
