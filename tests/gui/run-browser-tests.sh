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

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$build/browser-gui-bin"
logs="$build/browser-gui-logs"
work="$build/browser-gui-work"
case_timeout=${GRENVALE_GUI_CASE_TIMEOUT:-150}
export LC_ALL=C.UTF-8 TZ=UTC

for exe in browser_driver.exe browser_page_host.exe; do
    if [ ! -f "$bin/$exe" ]; then
        echo "$bin/$exe is missing: build the browser_gui_tests target of an x86-64 Windows build" >&2
        echo "0 passed, 1 failed"
        exit 1
    fi
done
for tool in fls icat; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "FAIL $tool is missing (sleuthkit)"
        echo "0 passed, 1 failed"
        exit 1
    fi
done

rm -rf "$logs" "$work"
mkdir -p "$logs" "$work/out"

# ---------- the image and its oracle, before Wine starts ----------
fixtures="${GRENVALE_FIXTURES:-$root/build/fixtures}/ntfs"
if [ ! -f "$fixtures/main.vdi" ] || [ ! -f "$fixtures/main.img" ]; then
    fixtures="$work/fixtures"
    if ! bash "$root/tests/fixtures/ntfs/make.sh" "$fixtures" >"$logs/fixtures.log" 2>&1; then
        echo "FAIL the NTFS fixtures could not be made (see $logs/fixtures.log)"
        echo "0 passed, 1 failed"
        exit 1
    fi
fi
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
export BRW_VDI BRW_OUT BRW_DOCS_CHILDREN BRW_DOCS_FILES BRW_SMALL_SIZE BRW_SMALL_MTIME BRW_PATTERN BRW_HITS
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
printf 'children %s\nfiles %s\nsize %s\nmtime %s\nhits %s\n' "$BRW_DOCS_CHILDREN" "$BRW_DOCS_FILES" "$BRW_SMALL_SIZE" \
    "$BRW_SMALL_MTIME" "$BRW_HITS" >"$logs/expected.txt"

# shellcheck source=scripts/wine-env.sh
. "$root/scripts/wine-env.sh"
trap grenvale_wine_teardown EXIT
if ! grenvale_wine_setup "$build/wine-prefix"; then
    echo "FAIL Wine could not be set up"
    echo "0 passed, 1 failed"
    exit 1
fi
BRW_VDI=$(grenvale_wine_path "$work/main.vdi")
BRW_OUT=$(grenvale_wine_path "$work/out")
win_bin=$(grenvale_wine_path "$bin")
win_work=$(grenvale_wine_path "$work")
win_logs=$(grenvale_wine_path "$logs")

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

mapfile -t cases < <("$GRENVALE_WINE" "$bin/browser_driver.exe" --list </dev/null 2>/dev/null | tr -d '\r')

passed=0
failed=0
for name in "${cases[@]}"; do
    [ -n "$name" ] || continue
    # GRENVALE_GUI_ONLY=PATTERN runs the matching cases only (while working on one).
    if [ -n "${GRENVALE_GUI_ONLY:-}" ] && [[ $name != *${GRENVALE_GUI_ONLY}* ]]; then continue; fi
    out=$(timeout --kill-after=10 "$case_timeout" "$GRENVALE_WINE" "$bin/browser_driver.exe" "$name" "$win_bin" \
        "$win_work" "$win_logs" </dev/null 2>>"$logs/wine-stderr.log" | tr -d '\r')
    status=${PIPESTATUS[0]}
    printf '%s\n' "$out" >>"$logs/driver.log"
    line=$(printf '%s\n' "$out" | grep -E "^(PASS|FAIL) " | tail -n 1)
    if [ "$status" -eq 0 ] && [ "${line#PASS }" != "$line" ] && { [ "$name" != road ] || check_saved_files; }; then
        "$GRENVALE_WINESERVER" -k >/dev/null 2>&1
        echo "PASS $name"
        passed=$((passed + 1))
    else
        command -v import >/dev/null 2>&1 && import -window root "$logs/$name-failed.png" >/dev/null 2>&1
        "$GRENVALE_WINESERVER" -k >/dev/null 2>&1
        if [ -n "$line" ] && [ "${line#PASS }" = "$line" ]; then echo "$line"; elif [ -z "$line" ]; then echo "FAIL $name: no verdict (exit status $status)"; fi
        failed=$((failed + 1))
    fi
done

if command -v convert >/dev/null 2>&1; then
    for bmp in "$logs"/*.bmp; do
        [ -f "$bmp" ] || continue
        convert "$bmp" "${bmp%.bmp}.png" >/dev/null 2>&1 && rm -f "$bmp"
    done
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
