#!/bin/bash
# Runs the volume browser page's FAT32 GUI cases, and FAT16's incomplete scan, of a
# Windows x86-64 build under Wine on a virtual display.
#   tests/gui/run-fat-browser-tests.sh BUILD_DIR
# The disks are tests/fixtures/fat's fat32.vdi and fat32-recycle.vdi (mkfs.fat volumes
# in an MBR entry) and the cut-image fixtures' FAT16 and FAT32 disks. The expected names come from their fls listings, the list rows'
# texts from istat, the recycle bin's former name from its "$I" record read with icat,
# and the files Save writes are compared with icat and istat's written times, all
# computed here. Wine runs in a time zone far from UTC: FAT keeps local times, which
# the list shows and the saved files get as they are stored. Prints one line per case
# and "N passed, N failed"; screenshots and the driver's output go to
# BUILD_DIR/fat-browser-gui-logs.
set -u

# shellcheck source=tests/gui/lib/runner.sh
. "$(dirname "$0")/lib/runner.sh"
runner_start fat-browser-gui 150 "$@"
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1
runner_require_programs fat_browser_gui_tests fat_browser_driver.exe browser_page_host.exe
runner_require_tools "sleuthkit, mtools, fdisk, qemu-utils" fls icat istat mdir sfdisk qemu-img
runner_fresh_folders out out-recycle out-root out-cut out-cut16

# ---------- the disks and their oracle, before Wine starts ----------
runner_fixtures fat FAT fat32.vdi fat32.img fat32-recycle.vdi fat32-recycle.img
cp "$fixtures/fat32.vdi" "$fixtures/fat32-recycle.vdi" "$work/"
cp "$fixtures/fat32.vdi" "$work/fat32-root.vdi"
volume="$fixtures/fat32.img"
recycle_volume="$fixtures/fat32-recycle.img"
yen=$(printf '\xef\xbf\xa5')

# type<TAB>deleted<TAB>inode<TAB>fls path<TAB>the path as the browser names it, for
# every entry but the volume label and Sleuth Kit's own ones. The browser names a
# deleted short name by U+FFE5 and the rest (fls puts '_' for the lost first letter),
# keeps a folder's short name as its 11 stored characters, blanks included, and a file's
# short name without an extension as its 8-character base.
entries() {
    fls -r -p -l "$1" | awk -F'\t' -v yen="$yen" '
        function shown(name, deleted, folder,   dot) {
            if (folder && (name ~ /^[^a-z .]+(\.[^a-z .]+)?$/ || name ~ /^[^A-Z .]+(\.[^A-Z .]+)?$/)) {
                dot = index(name, ".")
                if (dot == 0 && length(name) <= 8) name = sprintf("%-11s", name)
                else if (dot > 1 && dot <= 9 && length(name) - dot <= 3)
                    name = sprintf("%-8s%-3s", substr(name, 1, dot - 1), substr(name, dot + 1))
            }
            # A short file name without an extension keeps the blanks of its 8-character base.
            if (!folder && length(name) <= 8 && name !~ /\./ && (name ~ /^[^a-z ]+$/ || name ~ /^[^A-Z ]+$/))
                name = sprintf("%-8s", name)
            if (deleted && substr(name, 1, 1) == "_") name = yen substr(name, 2)
            return name
        }
        { split($1, head, " "); inode = head[length(head)]; sub(/:$/, "", inode); t = substr(head[1], 1, 1)
          deleted = head[2] == "*" }
        (t != "d" && t != "r") || $2 ~ /\(Volume Label Entry\)$/ { next }
        { n = split($2, part, "/"); out = ""
          for (i = 1; i <= n; i++) out = out (i > 1 ? "/" : "") shown(part[i], deleted, i < n || t == "d")
          print t "\t" deleted "\t" inode "\t" $2 "\t" out }' | full_long_names "$1"
}
# fls cuts names of about 250 characters short; mtools's mdir gives them whole.
full_long_names() {
    local type deleted inode path shown parent full
    while IFS=$'\t' read -r type deleted inode path shown; do
        parent=${path%/*}
        if [ "$parent" != "$path" ] && [ "${#path}" -gt $((${#parent} + 240)) ]; then
            full=$(mdir -b -i "$1" "::/$parent" | sed 's|.*/||' | grep -F -- "${path##*/}" | head -n 1)
            [ -n "$full" ] && path="$parent/$full" && shown="${shown%/*}/$full"
        fi
        printf '%s\t%s\t%s\t%s\t%s\n' "$type" "$deleted" "$inode" "$path" "$shown"
    done
}
entries "$volume" >"$work/entries.tsv"
entries "$recycle_volume" >"$work/recycle-entries.tsv"
cp "$work/entries.tsv" "$work/recycle-entries.tsv" "$logs/"

joined() { paste -sd'|' -; }
# names FILE TYPE PREFIX: the browser's names of the entries below PREFIX (a path
# ending in '/', or empty for the top level) of type TYPE (d, r or any).
names() {
    awk -F'\t' -v type="$2" -v prefix="$3" '
        substr($5, 1, length(prefix)) == prefix && (type == "any" || $1 == type) {
            rest = substr($5, length(prefix) + 1); if (rest !~ /\//) print rest }' "$1" | sort -u | joined
}

# The list's texts of a FAT time "YYYY-MM-DD HH:MM:SS" as stored: "MM/DD/YYYY  HH:MM AM"
# for hours 0 to 12, "MM/DD/YYYY  HH:MM PM" with 12 less after that; a date alone is
# "MM/DD/YYYY ".
# row NAME IMAGE INODE: a list row, tab-separated: name, creation, access and
# modification texts, size text and attribute letters, from istat.
row() {
    istat "$2" "$3" | awk -F'\t' -v name="$1" '
        function clock(s,   t, h) { split(s, t, /[- :]/); h = t[4] + 0
            return h <= 12 ? sprintf("%s/%s/%s  %02d:%s AM", t[2], t[3], t[1], h, t[5]) \
                           : sprintf("%s/%s/%s  %02d:%s PM", t[2], t[3], t[1], h - 12, t[5]) }
        function day(s,   t) { split(s, t, /[- :]/); return sprintf("%s/%s/%s ", t[2], t[3], t[1]) }
        /^Written:/ { written = $2 } /^Accessed:/ { accessed = $2 } /^Created:/ { created = $2 }
        /^Size: / { size = substr($0, 7) + 0 }
        /^File Attributes: / { flags = $0 }
        END {
            if (size >= 1073741824) s = sprintf("%.2f GB", size / 1073741824)
            else if (size >= 1048576) s = sprintf("%.2f MB", size / 1048576)
            else if (size >= 1024) s = sprintf("%.2f KB", size / 1024)
            else s = sprintf("%d Bytes", size)
            letters = ""
            if (flags ~ /Read Only/) letters = letters "-R"
            if (flags ~ /Hidden/) letters = letters "-H"
            if (flags ~ /System/) letters = letters "-S"
            if (flags ~ /Archive/) letters = letters "-A"
            printf "%s\t%s\t%s\t%s\t%s\t%s\n", name, clock(created), day(accessed), clock(written), s, letters }'
}

export BRF_VDI BRF_OUT BRF_TOP BRF_DELETED_TOP BRF_DOCS_CHILDREN BRF_DOCS_FILES BRF_PATTERN
BRF_TOP=$(names "$work/entries.tsv" any "")
BRF_DELETED_TOP=$(awk -F'\t' '$2 == 1 && $5 !~ /\// { print $5 }' "$work/entries.tsv" | sort -u | joined)
BRF_DOCS_CHILDREN=$(names "$work/entries.tsv" any Docs/)
BRF_DOCS_FILES=$(names "$work/entries.tsv" r Docs/)
awk -F'\t' '$1 == "r" && $5 ~ /^Docs\/[^\/]+$/ { print $3 "\t" substr($5, 6) }' "$work/entries.tsv" |
    while IFS=$'\t' read -r inode name; do row "$name" "$volume" "$inode"; done | sort >"$work/expected-rows.tsv"
# The search (case-insensitive) hits files anywhere, deleted ones too; a hit row names
# the file by its path below ROOT, folders without their trailing blanks.
BRF_PATTERN='deep|^(ro|hidden|system|noarch)\.'
awk -F'\t' '$1 == "r" { n = split($5, p, "/"); if (tolower(p[n]) ~ /deep|^(ro|hidden|system|noarch)\./) print $3 "\t" $5 }' \
    "$work/entries.tsv" | while IFS=$'\t' read -r inode path; do
        shown=ROOT
        IFS=/ read -r -a parts <<<"$path"
        for part in "${parts[@]}"; do shown="${shown%"${shown##*[! ]}"}\\$part"; done
        row "$shown" "$volume" "$inode"
    done | sort >"$work/expected-hits.tsv"

# The recycle bin: each "$R" file takes the name after the last backslash of the path
# its "$I" twin holds (UTF-16LE up to its zero).
export BRF_RECYCLE_VDI BRF_RECYCLE_OUT BRF_RECYCLE_TOP BRF_BIN BRF_BIN_CHILDREN
BRF_RECYCLE_TOP=$(names "$work/recycle-entries.tsv" any "")
BRF_BIN=$(awk -F'\t' '$1 == "d" && $4 == "$RECYCLE.BIN" { print $5 }' "$work/recycle-entries.tsv")
: >"$work/recycle-files.tsv"
# The listing is read twice over (the loop and the look-up of each "$I" twin), never written.
# shellcheck disable=SC2094
while IFS=$'\t' read -r type deleted inode path shown; do
    if [ "$type" != r ] || [ "${path%/*}" != "\$RECYCLE.BIN" ]; then continue; fi
    name=${shown#*/}
    if [ "${name#\$R}" != "$name" ]; then
        info=$(awk -F'\t' -v want="\$RECYCLE.BIN/\$I${name#\$R}" '$4 == want { print $3 }' "$work/recycle-entries.tsv")
        if [ -n "$info" ]; then
            icat "$recycle_volume" "$info" >"$work/info.bin"
            # Version 1 keeps the path from byte 24, version 2 its length in characters
            # there and the path from byte 28.
            case $(od -An -tu8 -N8 "$work/info.bin" | tr -d ' ') in
                1) skip=24 ;;
                2) skip=28 ;;
                *) skip=$(stat -c %s "$work/info.bin") ;;
            esac
            former=$(tail -c +$((skip + 1)) "$work/info.bin" | iconv -f UTF-16LE -t UTF-8 | tr '\0' '\n' | head -n 1)
            name=${former##*\\}
        fi
    fi
    printf '%s\t%s\n' "$inode" "$name" >>"$work/recycle-files.tsv"
done <"$work/recycle-entries.tsv"
BRF_BIN_CHILDREN=$(cut -f2 "$work/recycle-files.tsv" | sort -u | joined)
while IFS=$'\t' read -r inode name; do row "$name" "$recycle_volume" "$inode"; done <"$work/recycle-files.tsv" |
    sort >"$work/expected-recycle-rows.tsv"
printf 'top %s\ndeleted top %s\ndocs %s\nfiles %s\nrecycle top %s\nbin %s\nbin children %s\n' "$BRF_TOP" "$BRF_DELETED_TOP" "$BRF_DOCS_CHILDREN" \
    "$BRF_DOCS_FILES" "$BRF_RECYCLE_TOP" "$BRF_BIN" "$BRF_BIN_CHILDREN" >"$logs/expected.txt"
cp "$work"/expected-*.tsv "$logs/"
# The fixture's record names report.txt: without it the case would compare nothing.
grep -q 'report\.txt' "$work/recycle-files.tsv" || runner_abort "no former name read from the recycle bin's \$I record"

# A disk whose one FAT32-typed partition holds only zeros: the scan refuses it.
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$root/tests/fixtures/lib/wrap-volume.sh"
rm -f "$work/zero.img"
truncate -s 8M "$work/zero.img"
wrap_volume "$work/zero.img" "$work/zero32.vdi" c || runner_abort "the zero-filled disk could not be made"
export BRF_ZERO_VDI

# The cut-image fixtures' FAT32 and FAT16 disks, each image file cut to 90 %: part of one
# folder's clusters lie past the end. Their top level is the tree's four folders.
fat_fixtures=$fixtures
runner_fixtures cut "cut-image" fat32.vdi fat16.vdi
cut_fixtures=$fixtures
fixtures=$fat_fixtures
for bits in 32 16; do
    cp "$cut_fixtures/fat$bits.vdi" "$work/fat$bits-cut.vdi"
    truncate -s $(( $(stat -c %s "$cut_fixtures/fat$bits.vdi") * 9 / 10 )) "$work/fat$bits-cut.vdi"
done
export BRF_CUT_VDI BRF_CUT_OUT BRF_CUT16_VDI BRF_CUT16_OUT BRF_CUT_TOP
BRF_CUT_TOP='Documents|Music|Photos|Projects'

# FAT stores local time: in a zone 5:30 from UTC a converted time would show.
export TZ=Asia/Kolkata
runner_wine
BRF_VDI=$(grenvale_wine_path "$work/fat32.vdi")
BRF_OUT=$(grenvale_wine_path "$work/out")
BRF_RECYCLE_VDI=$(grenvale_wine_path "$work/fat32-recycle.vdi")
BRF_RECYCLE_OUT=$(grenvale_wine_path "$work/out-recycle")
BRF_ZERO_VDI=$(grenvale_wine_path "$work/zero32.vdi")
export BRF_ROOT_VDI BRF_ROOT_OUT
BRF_ROOT_VDI=$(grenvale_wine_path "$work/fat32-root.vdi")
BRF_ROOT_OUT=$(grenvale_wine_path "$work/out-root")
BRF_CUT_VDI=$(grenvale_wine_path "$work/fat32-cut.vdi")
BRF_CUT_OUT=$(grenvale_wine_path "$work/out-cut")
BRF_CUT16_VDI=$(grenvale_wine_path "$work/fat16-cut.vdi")
BRF_CUT16_OUT=$(grenvale_wine_path "$work/out-cut16")

# same_rows CASE WHAT EXPECTED GOT: the driver's rows (in any order) against the expected.
same_rows() {
    if [ ! -f "$4" ]; then
        echo "FAIL $1: the driver wrote no $2"
        return 1
    fi
    if ! diff <(sort "$4") "$3" >"$logs/$1-$2.diff"; then
        echo "FAIL $1: the $2 differ from istat's (< shown, > expected): $(head -c 600 "$logs/$1-$2.diff" | tr '\n\t' '  ')"
        return 1
    fi
}

# check_saved CASE OUT IMAGE LIST: the files Save wrote into OUT against icat, their
# modification times against istat's written time. LIST holds inode<TAB>path below OUT
# of the files to compare; the question's count is every file written.
check_saved() {
    local count bad=0 inode rel got want
    count=$(tr -d '\r\n ' <"$work/$1-count.txt" 2>/dev/null)
    got=$(find "$2" -type f | wc -l)
    if [ -z "$count" ] || [ "$got" -ne "$count" ]; then
        echo "FAIL $1: the question counted ${count:-nothing} files, the output folder holds $got"
        return 1
    fi
    [ -s "$4" ] || { echo "FAIL $1: no files to compare"; return 1; }
    while IFS=$'\t' read -r inode rel; do
        [ -f "$2/$rel" ] || { echo "FAIL $1: $rel was not saved"; bad=1; continue; }
        if ! icat "$3" "$inode" | cmp -s - "$2/$rel"; then
            echo "FAIL $1: $rel differs from icat $inode"
            bad=1
        fi
        want=$(TZ=UTC istat "$3" "$inode" | sed -n 's/^Written:[[:space:]]*//p' | sed 's/ (UTC)//')
        got=$(date -u -d "@$(stat -c %Y "$2/$rel")" '+%Y-%m-%d %H:%M:%S')
        if [ "$got" != "$want" ]; then
            echo "FAIL $1: $rel has modification time $got, istat says $want"
            bad=1
        fi
    done <"$4"
    return "$bad"
}

# Every file below Docs, deleted ones too: nothing reused their clusters, so icat reads
# them whole as well.
awk -F'\t' '$1 == "r" && $5 ~ /^Docs\// { print $3 "\t" substr($5, 6) }' "$work/entries.tsv" >"$work/docs-files.tsv"
# Save of ROOT: the files of the top level that are in use and everything below Docs, at
# their paths below the output folder, a file named without the blanks of its short
# name's base (the count holds every file of the volume).
awk -F'\t' '$1 == "r" && (($2 == 0 && $5 !~ /\//) || $5 ~ /^Docs\//) { sub(/ +$/, "", $5); print $3 "\t" $5 }' \
    "$work/entries.tsv" \
    >"$work/root-files.tsv"

runner_list_cases fat_browser_driver.exe

run_case() {
    runner_run_driver "$bin/fat_browser_driver.exe" "$1" "$win_bin" "$win_work" "$win_logs"
    runner_report "$1" || return 1
    case $1 in
        fat32-road)
            same_rows "$1" rows "$work/expected-rows.tsv" "$work/$1-rows.tsv" &&
                same_rows "$1" hits "$work/expected-hits.tsv" "$work/$1-hits.tsv" &&
                check_saved "$1" "$work/out" "$volume" "$work/docs-files.tsv" ;;
        fat32-recycle)
            same_rows "$1" rows "$work/expected-recycle-rows.tsv" "$work/$1-rows.tsv" &&
                check_saved "$1" "$work/out-recycle" "$recycle_volume" "$work/recycle-files.tsv" ;;
        fat32-root) check_saved "$1" "$work/out-root" "$volume" "$work/root-files.tsv" ;;
    esac
}
runner_run_cases run_case

runner_convert_screenshots
runner_summary
