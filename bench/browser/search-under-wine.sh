#!/usr/bin/env bash
# Times the browser page's name search under Wine on an NTFS volume whose search finds
# HITS files (from Search to "Searching Finished" with every hit listed) and prints it
# against the 3-second bar. Makes the volume with mkntfs and ntfs-3g (needs root and
# FUSE) and builds the x86-64 Windows programs when they are missing.
#   usage: bench/browser/search-under-wine.sh [HITS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HITS=${1:-2500}
BAR=3
. "$ROOT/bench/lib/wine.sh"
bench_browser_start

# The hits in two top-level folders and one level further down, among as many names
# that do not match.
fill() {
    mkdir -p A/sub B
    python3 -c "
import sys
hits = int(sys.argv[1])
for i in range(hits):
    folder = ('A', 'A/sub', 'B')[i % 3]
    open('%s/hit%05d.txt' % (folder, i), 'w').close()
    open('%s/other%05d.dat' % (folder, i), 'w').close()
" "$HITS"
}
bench_ntfs_disk 64 fill

export BRW_BENCH_PATTERN='txt$' BRW_BENCH_HITS=$HITS
bench_browser_case bench-search search "$BAR" "browser (Wine)" "name search finding $HITS files, s (bar/ours)"
