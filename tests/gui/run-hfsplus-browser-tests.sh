#!/bin/bash
# Runs the volume browser page's HFS+ GUI cases of a Windows x86-64 build under Wine on
# a virtual display.
#   tests/gui/run-hfsplus-browser-tests.sh BUILD_DIR
# The disk is tests/fixtures/hfsplus's gpt.vdi (an xorriso HFS+ volume in a GPT entry),
# beside a copy of its volume with the catalog's header node zeroed for the refusal;
# the expected names and list texts come from its fls listing and the files Save writes
# are compared with icat, their modification times with istat's attribute-modification
# time, all computed here. Prints one line per case and "N passed, N failed";
# screenshots and the driver's output go to BUILD_DIR/hfsplus-browser-gui-logs.
set -u

# shellcheck source=tests/gui/lib/runner.sh
. "$(dirname "$0")/lib/runner.sh"
runner_start hfsplus-browser-gui 150 "$@"
export LC_ALL=C.UTF-8 TZ=UTC
runner_require_programs hfsplus_browser_gui_tests hfsplus_browser_driver.exe browser_page_host.exe
runner_require_tools sleuthkit fls icat istat
runner_fresh_folders out

# ---------- the disk and its oracle, before Wine starts ----------
runner_fixtures hfsplus HFS+ gpt.vdi default.img
cp "$fixtures/gpt.vdi" "$work/"
volume="$fixtures/default.img"
# type<TAB>inode<TAB>path<TAB>mtime<TAB>size for every named entry but the B-tree files.
fls -f hfs -r -p -l "$volume" | awk -F'\t' '
    { split($1, head, " "); inode = head[length(head)]; sub(/:$/, "", inode) }
    $2 ~ /^\$/ { next }
    { print substr($1, 1, 1) "\t" inode "\t" $2 "\t" $3 "\t" $7 }' >"$work/entries.tsv"
cp "$work/entries.tsv" "$logs/"

joined() { paste -sd'|' -; }
export BRH_VDI BRH_OUT BRH_TOP BRH_DOCS_CHILDREN BRH_DOCS_FILES BRH_SMALL_SIZE BRH_SMALL_MTIME BRH_SMALL_ATTR
BRH_TOP=$(awk -F'\t' '$3 !~ /\// { print $3 }' "$work/entries.tsv" | sort -u | joined)
BRH_DOCS_CHILDREN=$(awk -F'\t' '$3 ~ /^Docs\/[^\/]+$/ { sub(/^Docs\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
BRH_DOCS_FILES=$(awk -F'\t' '$1 != "d" && $3 ~ /^Docs\/[^\/]+$/ { sub(/^Docs\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
small=$(awk -F'\t' '$3 == "Docs/small.txt"' "$work/entries.tsv" | head -n 1)
BRH_SMALL_SIZE=$(printf '%s\n' "$small" | awk -F'\t' '{ s = $5 + 0
    if (s >= 1073741824) printf "%.2f GB", s / 1073741824; else if (s >= 1048576) printf "%.2f MB", s / 1048576;
    else if (s >= 1024) printf "%.2f KB", s / 1024; else printf "%d Bytes", s }')
# "MM/DD/YYYY  HH:MM AM|PM" of the content-modification time (Wine runs with TZ=UTC).
BRH_SMALL_MTIME=$(printf '%s\n' "$small" | awk -F'\t' '{ split($4, t, /[- :]/); h = t[4] + 0
    if (h <= 12) printf "%s/%s/%s  %02d:%s AM", t[2], t[3], t[1], h, t[5]; else printf "%s/%s/%s  %02d:%s PM", t[2], t[3], t[1], h - 12, t[5] }')
# The fixture made small.txt with mode 0640.
BRH_SMALL_ATTR='-Owner:W-Owner:R-GR'
printf 'top %s\nchildren %s\nfiles %s\nsize %s\nmtime %s\nattr %s\n' "$BRH_TOP" "$BRH_DOCS_CHILDREN" "$BRH_DOCS_FILES" \
    "$BRH_SMALL_SIZE" "$BRH_SMALL_MTIME" "$BRH_SMALL_ATTR" >"$logs/expected.txt"

# The same volume with its catalog's header node zeroed, in a GPT entry of its own: the
# Standard scan cannot read its root folder.
export BRH_ROOTLESS_VDI
python3 - "$volume" "$work/rootless.img" <<'PY' || runner_abort "the rootless volume could not be made"
import struct, sys
v = bytearray(open(sys.argv[1], "rb").read())
block = struct.unpack_from(">I", v, 1024 + 40)[0]
head = struct.unpack_from(">I", v, 1024 + 272 + 16)[0] * block  # the catalog's first extent
size = struct.unpack_from(">H", v, head + 14 + 18)[0]            # its node size
v[head:head + size] = bytes(size)
open(sys.argv[2], "wb").write(v)
PY
sectors=$(( ( $(stat -c %s "$work/rootless.img") / 512 + 2047 ) / 2048 * 2048 ))
rm -f "$work/rootless.raw"
truncate -s $(( (sectors + 4096) * 512 )) "$work/rootless.raw"
printf 'label: gpt\nunit: sectors\nstart=2048, size=%d, type=48465300-0000-11AA-AA11-00306543ECAC\n' "$sectors" |
    sfdisk -q "$work/rootless.raw" &&
    dd if="$work/rootless.img" of="$work/rootless.raw" bs=1M seek=1 conv=notrunc status=none &&
    qemu-img convert -f raw -O vdi "$work/rootless.raw" "$work/rootless.vdi" ||
    runner_abort "the rootless disk could not be made"
rm -f "$work/rootless.raw"

runner_wine
BRH_VDI=$(grenvale_wine_path "$work/gpt.vdi")
BRH_OUT=$(grenvale_wine_path "$work/out")
BRH_ROOTLESS_VDI=$(grenvale_wine_path "$work/rootless.vdi")

# The files Save wrote below Docs against icat; their modification stamp is the
# record's attribute-modification date.
check_saved_files() {
    local count bad=0 type inode path mtime size got want
    count=$(tr -d '\r\n ' <"$work/docs-count.txt" 2>/dev/null)
    # The double-click wrote one more copy of small.txt, under a name of its own.
    got=$(find "$work/out" -type f ! -name 'small (1).txt' | wc -l)
    if [ -z "$count" ] || [ "$got" -ne "$count" ]; then
        echo "FAIL hfsplus-standard: the question counted ${count:-nothing} files, the output folder holds $got"
        return 1
    fi
    if ! cmp -s "$work/out/small (1).txt" "$work/out/small.txt"; then
        echo "FAIL hfsplus-standard: the double-clicked small (1).txt is missing or differs from small.txt"
        bad=1
    fi
    while IFS=$'\t' read -r type inode path mtime size; do
        [ "$type" = d ] && continue
        case $path in Docs/*/*) continue ;; Docs/*) ;; *) continue ;; esac
        rel=${path#Docs/}
        [ -f "$work/out/$rel" ] || { echo "FAIL hfsplus-standard: $rel was not saved"; bad=1; continue; }
        if ! icat -f hfs "$volume" "$inode" | cmp -s - "$work/out/$rel"; then
            echo "FAIL hfsplus-standard: $rel differs from icat $inode"
            bad=1
        fi
        want=$(istat -f hfs "$volume" "$inode" | sed -n 's/^Attributes Modified:[[:space:]]*//p' | sed 's/ (UTC)//')
        if [ "$(date -u -d "@$(stat -c %Y "$work/out/$rel")" '+%Y-%m-%d %H:%M:%S')" != "$want" ]; then
            echo "FAIL hfsplus-standard: $rel has modification time $(stat -c %y "$work/out/$rel"), istat says $want"
            bad=1
        fi
    done <"$work/entries.tsv"
    return "$bad"
}

runner_list_cases hfsplus_browser_driver.exe

run_case() {
    runner_run_driver "$bin/hfsplus_browser_driver.exe" "$1" "$win_bin" "$win_work" "$win_logs"
    runner_report "$1" && { [ "$1" != hfsplus-standard ] || check_saved_files; }
}
runner_run_cases run_case

runner_convert_screenshots
runner_summary
