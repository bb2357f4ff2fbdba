#!/bin/bash
# Runs the volume browser page's exFAT GUI case of a Windows x86-64 build under Wine on
# a virtual display: the exFAT test volume of tests/fixtures/exfat is scanned, Docs is
# clicked and listed, and saved. The expected names and list texts come from its fls
# listing, the expected files of the Save button from icat and fls's body file.
#   tests/gui/run-browser-exfat-tests.sh BUILD_DIR
# Prints one line per case and "N passed, N failed"; screenshots and the driver's
# output go to BUILD_DIR/browser-exfat-gui-logs. Exits non-zero when a case failed.
set -u

# shellcheck source=tests/gui/lib/runner.sh
. "$(dirname "$0")/lib/runner.sh"
runner_start browser-exfat-gui 150 "$@"
# The programs are those of the browser's own GUI tests.
bin="$build/browser-gui-bin"
export LC_ALL=C.UTF-8 TZ=UTC
runner_require_programs browser_gui_tests browser_driver.exe browser_page_host.exe
runner_require_tools sleuthkit fls icat
runner_fresh_folders out

runner_fixtures exfat exFAT main.vdi main.img
cp "$fixtures/main.vdi" "$work/"
volume="$fixtures/main.img"
# type<TAB>inode<TAB>path<TAB>mtime<TAB>size for every entry but the volume's own files.
fls -f exfat -r -p -l "$volume" | awk -F'\t' '
    { split($1, head, " "); inode = head[length(head)]; sub(/:$/, "", inode) }
    $1 ~ /^[vV]\/[vV]/ || $2 ~ /^\$(ALLOC_BITMAP|UPCASE_TABLE)$/ || $2 ~ /Volume Label Entry/ { next }
    { print substr($1, 1, 1) "\t" inode "\t" $2 "\t" $3 "\t" $7 }' >"$work/entries.tsv"
cp "$work/entries.tsv" "$logs/"

joined() { paste -sd'|' -; }
export BRW_FILE_SYSTEM=exfat BRW_VDI BRW_OUT BRW_DOCS_CHILDREN BRW_DOCS_FILES BRW_SMALL_SIZE BRW_SMALL_MTIME
BRW_DOCS_CHILDREN=$(awk -F'\t' '$3 ~ /^Docs\/[^\/]+$/ { sub(/^Docs\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
BRW_DOCS_FILES=$(awk -F'\t' '$1 != "d" && $3 ~ /^Docs\/[^\/]+$/ { sub(/^Docs\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
small=$(awk -F'\t' '$3 == "Docs/small.txt"' "$work/entries.tsv" | head -n 1)
BRW_SMALL_SIZE=$(printf '%s\n' "$small" | awk -F'\t' '{ s = $5 + 0
    if (s >= 1073741824) printf "%.2f GB", s / 1073741824; else if (s >= 1048576) printf "%.2f MB", s / 1048576;
    else if (s >= 1024) printf "%.2f KB", s / 1024; else printf "%d Bytes", s }')
# exFAT times are shown as stored: "MM/DD/YYYY  HH:MM AM|PM", hours 0 to 12 with AM.
BRW_SMALL_MTIME=$(printf '%s\n' "$small" | awk -F'\t' '{ split($4, t, /[- :]/); h = t[4] + 0
    if (h <= 12) printf "%s/%s/%s  %02d:%s AM", t[2], t[3], t[1], h, t[5]; else printf "%s/%s/%s  %02d:%s PM", t[2], t[3], t[1], h - 12, t[5] }')
printf 'children %s\nfiles %s\nsize %s\nmtime %s\n' "$BRW_DOCS_CHILDREN" "$BRW_DOCS_FILES" "$BRW_SMALL_SIZE" \
    "$BRW_SMALL_MTIME" >"$logs/expected.txt"

runner_wine
BRW_VDI=$(grenvale_wine_path "$work/main.vdi")
BRW_OUT=$(grenvale_wine_path "$work/out")

# The files Save wrote below Docs (deleted ones too, whose clusters are still free)
# against icat, with fls's modification times.
check_saved_files() {
    local count bad=0 inode rel mtime got
    count=$(tr -d '\r\n ' <"$work/docs-count.txt" 2>/dev/null)
    # The double-click wrote one more copy of small.txt, under a name of its own.
    got=$(find "$work/out" -type f ! -name 'small (1).txt' | wc -l)
    if [ -z "$count" ] || [ "$got" -ne "$count" ]; then
        echo "FAIL exfat-road: the question counted ${count:-nothing} files, the output folder holds $got"
        return 1
    fi
    if ! cmp -s "$work/out/small (1).txt" "$work/out/small.txt"; then
        echo "FAIL exfat-road: the double-clicked small (1).txt is missing or differs from small.txt"
        bad=1
    fi
    fls -f exfat -r -p -m / "$volume" | awk -F'|' '$2 ~ /^\/Docs\// && $4 ~ /^r/ { sub(/ \(deleted\)$/, "", $2); print $3 "\t" substr($2, 7) "\t" $9 }' \
        >"$work/docs-files.tsv"
    while IFS=$'\t' read -r inode rel mtime; do
        [ -f "$work/out/$rel" ] || { echo "FAIL exfat-road: $rel was not saved"; bad=1; continue; }
        if ! icat -f exfat "$volume" "$inode" | cmp -s - "$work/out/$rel"; then
            echo "FAIL exfat-road: $rel differs from icat $inode"
            bad=1
        fi
        # Whole seconds as stored: the 10 ms refinement fls adds is not used.
        got=$(stat -c %Y "$work/out/$rel")
        if [ "$got" != "$mtime" ] && [ "$((got + 1))" != "$mtime" ]; then
            echo "FAIL exfat-road: $rel has modification time $got, fls says $mtime"
            bad=1
        fi
    done <"$work/docs-files.tsv"
    [ -s "$work/docs-files.tsv" ] || { echo "FAIL exfat-road: no files below Docs"; bad=1; }
    return "$bad"
}

runner_list_cases browser_driver.exe

run_case() {
    runner_run_driver "$bin/browser_driver.exe" "$1" "$win_bin" "$win_work" "$win_logs"
    runner_report "$1" && check_saved_files
}
runner_run_cases run_case

runner_convert_screenshots
runner_summary
