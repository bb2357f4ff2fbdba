#!/usr/bin/env bash
# Times the browser page opening one NTFS folder of ENTRIES entries under Wine, each
# against the 3-second bar: expanding it (from the expand message to the repainted
# tree), and clicking its label on a fresh page (from the click to the folder's
# children in the tree and its ENTRIES rows in the file list, both repainted).
# Makes the volume with mkntfs and ntfs-3g (needs root and FUSE) and builds the x86-64
# Windows programs when they are missing.
#   usage: bench/browser/expand-under-wine.sh [ENTRIES]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ENTRIES=${1:-100000}
BAR=3
. "$ROOT/bench/lib/wine.sh"
bench_browser_start

# One folder of ENTRIES empty files.
fill() {
    mkdir Big
    (cd Big && python3 -c "
import sys
for i in range(int(sys.argv[1])):
    open('entry%07d.txt' % i, 'w').close()
" "$ENTRIES")
}
bench_ntfs_disk $((256 + ENTRIES / 200)) fill

export BRW_BENCH_FOLDER=Big BRW_BENCH_ENTRIES=$ENTRIES
status=0
bench_browser_case bench-expand expand "$BAR" "browser (Wine)" "expand a folder of $ENTRIES entries, s (bar/ours)" || status=1
bench_browser_case bench-list list "$BAR" "browser (Wine)" \
    "click a folder of $ENTRIES entries: tree and file list, s (bar/ours)" || status=1
exit $status
