#!/bin/bash
# Runs the volume browser page's GUI tests of a Windows x86-64 build under Wine on a
# virtual display.
#   tests/gui/run-browser-tests.sh BUILD_DIR
# BUILD_DIR is a build configured with cmake/mingw-w64-x86_64.cmake (Wine here runs
# 64-bit programs only). The image is the NTFS test volume of tests/fixtures/ntfs; the
# expected names, list texts and search hits come from its fls listing, the expected
# files of the Save button from icat and fls's body file, all computed here. Prints one
# line per case and "N passed, N failed"; screenshots and the driver's output go to
# BUILD_DIR/browser-gui-logs. Exits non-zero when a case failed.
set -u

# shellcheck source=tests/gui/lib/runner.sh
. "$(dirname "$0")/lib/runner.sh"
runner_start browser-gui 150 "$@"
export LC_ALL=C.UTF-8 TZ=UTC
runner_require_programs browser_gui_tests browser_driver.exe browser_page_host.exe
runner_require_tools sleuthkit fls icat
runner_fresh_folders out out-broken
# The incomplete export's output folder: a dangling symbolic link where the subfolder
# Nested goes. Its name looks free to the program, yet no folder can be made there
# (a read-only folder would not do: the tests run as root).
ln -s "$work/no-such-folder/Nested" "$work/out-broken/Nested"

# ---------- the image and its oracle, before Wine starts ----------
runner_fixtures ntfs NTFS main.vdi main.img
cp "$fixtures/main.vdi" "$work/"
volume="$fixtures/main.img"
# type<TAB>inode<TAB>path<TAB>mtime<TAB>size for every named entry, streams and the
# orphan folder left out.
fls -r -p -l "$volume" | awk -F'\t' '
    { split($1, head, " "); inode = head[length(head)]; sub(/:$/, "", inode); sub(/-.*/, "", inode) }
    $2 ~ /:/ || $2 ~ /^\$OrphanFiles/ { next }
    { print substr($1, 1, 1) "\t" inode "\t" $2 "\t" $3 "\t" $7 }' >"$work/entries.tsv"
cp "$work/entries.tsv" "$logs/"

joined() { paste -sd'|' -; }
export BRW_VDI BRW_OUT BRW_OUT_BROKEN BRW_TOP_FOLDERS BRW_COMPRESSED_CHILDREN BRW_TXT_FOLDERS BRW_DOCS_CHILDREN BRW_DOCS_FILES BRW_SMALL_SIZE BRW_SMALL_MTIME BRW_PATTERN BRW_HITS
BRW_DOCS_CHILDREN=$(awk -F'\t' '$3 ~ /^Docs\/[^\/]+$/ { sub(/^Docs\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
BRW_DOCS_FILES=$(awk -F'\t' '$1 != "d" && $3 ~ /^Docs\/[^\/]+$/ { sub(/^Docs\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
small=$(awk -F'\t' '$3 == "Docs/small.txt"' "$work/entries.tsv" | head -n 1)
# The list's size text: the largest unit that is at least 1, else bytes.
BRW_SMALL_SIZE=$(printf '%s\n' "$small" | awk -F'\t' '{ s = $5 + 0
    if (s >= 1073741824) printf "%.2f GB", s / 1073741824; else if (s >= 1048576) printf "%.2f MB", s / 1048576;
    else if (s >= 1024) printf "%.2f KB", s / 1024; else printf "%d Bytes", s }')
# The list's time text "MM/DD/YYYY  HH:MM AM|PM": hours 0 to 12 as they are with AM,
# 13 to 23 less 12 with PM (Wine runs with TZ=UTC, so local time is fls's UTC).
BRW_SMALL_MTIME=$(printf '%s\n' "$small" | awk -F'\t' '{ split($4, t, /[- :]/); h = t[4] + 0
    if (h <= 12) printf "%s/%s/%s  %02d:%s AM", t[2], t[3], t[1], h, t[5]; else printf "%s/%s/%s  %02d:%s PM", t[2], t[3], t[1], h - 12, t[5] }')
BRW_PATTERN=deep
BRW_HITS=$(awk -F'\t' '$1 != "d" { n = split($3, p, "/"); if (tolower(p[n]) ~ /deep/) { gsub(/\//, "\\", $3); print "ROOT\\" $3 } }' "$work/entries.tsv" | sort -u | joined)
# The top-level folders in use.
BRW_TOP_FOLDERS=$(awk -F'\t' '$1 == "d" && $3 !~ /\// && $3 !~ /^\$/ { print $3 }' "$work/entries.tsv" | sort -u | joined)
BRW_COMPRESSED_CHILDREN=$(awk -F'\t' '$3 ~ /^Compressed\/[^\/]+$/ { sub(/^Compressed\//, "", $3); print $3 }' "$work/entries.tsv" | sort -u | joined)
# The top-level folders that hold a file whose name ends in txt.
BRW_TXT_FOLDERS=$(awk -F'\t' '$1 != "d" && $3 ~ /\// { n = split($3, p, "/"); if (tolower(p[n]) ~ /txt$/) print p[1] }' "$work/entries.tsv" | sort -u | joined)
printf 'txt folders %s\n' "$BRW_TXT_FOLDERS" >"$logs/expected-txt.txt"
printf 'children %s\nfiles %s\nsize %s\nmtime %s\nhits %s\n' "$BRW_DOCS_CHILDREN" "$BRW_DOCS_FILES" "$BRW_SMALL_SIZE" \
    "$BRW_SMALL_MTIME" "$BRW_HITS" >"$logs/expected.txt"

runner_wine
BRW_VDI=$(grenvale_wine_path "$work/main.vdi")
BRW_OUT=$(grenvale_wine_path "$work/out")
BRW_OUT_BROKEN=$(grenvale_wine_path "$work/out-broken")

# The files Save wrote below Docs against icat, with fls's modification times. Files
# that are not allocated any more (deleted) are left out: their data may be gone.
check_saved_files() {
    local count bad=0 line type inode path mtime rel got
    count=$(tr -d '\r\n ' <"$work/docs-count.txt" 2>/dev/null)
    # The export wrote the counted files; the double-click added one copy of its own.
    got=$(( $(find "$work/out" -type f | wc -l) - 1 ))
    if [ -z "$count" ] || [ "$got" -ne "$count" ]; then
        echo "FAIL road: the question counted ${count:-nothing} files, the output folder holds $got"
        return 1
    fi
    fls -r -p -m / "$volume" | awk -F'|' '$2 ~ /^\/Docs\// && $2 !~ /:/ && $2 !~ /\(deleted\)/ && $2 !~ /\(\$FILE_NAME\)/ && $4 ~ /^r/ { split($3, i, "-"); print i[1] "\t" substr($2, 7) "\t" $9 }' \
        >"$work/docs-files.tsv"
    while IFS=$'\t' read -r inode rel mtime; do
        [ -f "$work/out/$rel" ] || { echo "FAIL road: $rel was not saved"; bad=1; continue; }
        if ! icat "$volume" "$inode" | cmp -s - "$work/out/$rel"; then
            echo "FAIL road: $rel differs from icat $inode"
            bad=1
        fi
        if [ "$(stat -c %Y "$work/out/$rel")" != "$mtime" ]; then
            echo "FAIL road: $rel has modification time $(stat -c %Y "$work/out/$rel"), fls says $mtime"
            bad=1
        fi
    done <"$work/docs-files.tsv"
    [ -s "$work/docs-files.tsv" ] || { echo "FAIL road: no allocated files below Docs"; bad=1; }
    [ -f "$work/out/small (1).txt" ] || { echo "FAIL road: the double-clicked file was not written"; bad=1; }
    return "$bad"
}

runner_list_cases browser_driver.exe

run_case() {
    runner_run_driver "$bin/browser_driver.exe" "$1" "$win_bin" "$win_work" "$win_logs"
    runner_report "$1" && { [ "$1" != road ] || check_saved_files; }
}
runner_run_cases run_case

runner_convert_screenshots
runner_summary
