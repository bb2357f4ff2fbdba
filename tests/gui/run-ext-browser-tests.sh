#!/bin/bash
# Runs the volume browser page's GUI road on an ext4 volume of a Windows x86-64 build
# under Wine on a virtual display.
#   tests/gui/run-ext-browser-tests.sh BUILD_DIR
# The image is the ext4 test volume of tests/fixtures/ext; the expected names and list
# texts come from its fls listing, the expected files of the Save button from icat and
# fls's body file, all computed here. Prints one line per case and "N passed, N
# failed"; screenshots and the driver's output go to BUILD_DIR/ext-browser-gui-logs.
set -u

# shellcheck source=tests/gui/lib/runner.sh
. "$(dirname "$0")/lib/runner.sh"
runner_start ext-browser-gui 150 "$@"
export LC_ALL=C.UTF-8 TZ=UTC
runner_require_programs ext_browser_gui_tests ext_browser_driver.exe browser_page_host.exe
runner_require_tools sleuthkit fls icat
runner_fresh_folders out

runner_fixtures ext ext ext4.vdi ext4.img
cp "$fixtures/ext4.vdi" "$work/"
volume="$fixtures/ext4.img"
# type<TAB>inode<TAB>path<TAB>mtime<TAB>size of every live folder, file and link.
fls -r -p -l "$volume" | awk -F'\t' '
    { split($1, head, " "); inode = head[length(head)]; sub(/:$/, "", inode); t = substr(head[1], 3, 1) }
    $1 ~ /\*/ || $2 ~ /^\$OrphanFiles/ || (t != "d" && t != "r" && t != "l") { next }
    { print t "\t" inode "\t" $2 "\t" $3 "\t" $7 }' >"$work/entries.tsv"
cp "$work/entries.tsv" "$logs/"

joined() { paste -sd'|' -; }
export BRW_VDI BRW_OUT BRW_TOP BRW_DOCS_CHILDREN BRW_DOCS_FILES BRW_SMALL_SIZE BRW_SMALL_MTIME BRW_SMALL_LETTERS
BRW_TOP=$( { echo .; awk -F'\t' '$3 !~ /\// { print $3 }' "$work/entries.tsv"; } | sort -u | joined)
BRW_DOCS_CHILDREN=$(awk -F'\t' '$3 ~ /^Docs\/[^\/]+$/ { sub(/^Docs\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
BRW_DOCS_FILES=$(awk -F'\t' '$1 != "d" && $3 ~ /^Docs\/[^\/]+$/ { sub(/^Docs\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
small=$(awk -F'\t' '$3 == "Docs/small.txt"' "$work/entries.tsv" | head -n 1)
BRW_SMALL_SIZE=$(printf '%s\n' "$small" | awk -F'\t' '{ s = $5 + 0
    if (s >= 1073741824) printf "%.2f GB", s / 1073741824; else if (s >= 1048576) printf "%.2f MB", s / 1048576;
    else if (s >= 1024) printf "%.2f KB", s / 1024; else printf "%d Bytes", s }')
# "MM/DD/YYYY  HH:MM AM|PM" (Wine runs with TZ=UTC, so local time is fls's UTC).
BRW_SMALL_MTIME=$(printf '%s\n' "$small" | awk -F'\t' '{ split($4, t, /[- :]/); h = t[4] + 0
    if (h <= 12) printf "%s/%s/%s  %02d:%s AM", t[2], t[3], t[1], h, t[5]; else printf "%s/%s/%s  %02d:%s PM", t[2], t[3], t[1], h - 12, t[5] }')
# The permission letters of the inode's mode, from istat.
BRW_SMALL_LETTERS=$(istat "$volume" "$(printf '%s\n' "$small" | cut -f2)" | awk '/^mode:/ { m = $2 }
    END { bits = substr(m, length(m) - 8); out = ""
          split("UR UW UE GR GW GE OR OW OE", name, " ")
          for (i = 9; i >= 1; i--) if (substr(bits, i, 1) != "-") out = out "-" name[i]; print out }')
printf 'top %s\nchildren %s\nfiles %s\nsize %s\nmtime %s\nletters %s\n' "$BRW_TOP" "$BRW_DOCS_CHILDREN" "$BRW_DOCS_FILES" \
    "$BRW_SMALL_SIZE" "$BRW_SMALL_MTIME" "$BRW_SMALL_LETTERS" >"$logs/expected.txt"

runner_wine
BRW_VDI=$(grenvale_wine_path "$work/ext4.vdi")
BRW_OUT=$(grenvale_wine_path "$work/out")

# The files Save wrote below Docs against icat, with fls's modification times; links
# are written as files holding their target.
check_saved_files() {
    local count bad=0 type inode rel mtime size got
    count=$(tr -d '\r\n ' <"$work/docs-count.txt" 2>/dev/null)
    # The double-click wrote one more copy of small.txt, under a name of its own.
    got=$(find "$work/out" -type f ! -name 'small (1).txt' | wc -l)
    if [ -z "$count" ] || [ "$got" -ne "$count" ]; then
        echo "FAIL ext-road: the question counted ${count:-nothing} files, the output folder holds $got"
        return 1
    fi
    if ! cmp -s "$work/out/small (1).txt" "$work/out/small.txt"; then
        echo "FAIL ext-road: the double-clicked small (1).txt is missing or differs from small.txt"
        bad=1
    fi
    fls -r -p -m / "$volume" | awk -F'|' '$2 ~ /^\/Docs\// && $2 !~ /\(deleted/ && $4 ~ /^r/ { print $3 "\t" substr($2, 7) "\t" $9 }' \
        >"$work/docs-files.tsv"
    while IFS=$'\t' read -r inode rel mtime; do
        [ -f "$work/out/$rel" ] || { echo "FAIL ext-road: $rel was not saved"; bad=1; continue; }
        if ! icat "$volume" "$inode" | cmp -s - "$work/out/$rel"; then
            echo "FAIL ext-road: $rel differs from icat $inode"
            bad=1
        fi
        if [ "$(stat -c %Y "$work/out/$rel")" != "$mtime" ]; then
            echo "FAIL ext-road: $rel has modification time $(stat -c %Y "$work/out/$rel"), fls says $mtime"
            bad=1
        fi
    done <"$work/docs-files.tsv"
    [ -s "$work/docs-files.tsv" ] || { echo "FAIL ext-road: no files below Docs"; bad=1; }
    return "$bad"
}

runner_list_cases ext_browser_driver.exe

run_case() {
    runner_run_driver "$bin/ext_browser_driver.exe" "$1" "$win_bin" "$win_work" "$win_logs"
    runner_report "$1" && check_saved_files
}
runner_run_cases run_case

runner_convert_screenshots
runner_summary
