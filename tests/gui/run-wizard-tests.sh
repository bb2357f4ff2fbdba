#!/bin/bash
# Runs the wizard's GUI tests of a Windows x86-64 build under Wine on a virtual display.
#   tests/gui/run-wizard-tests.sh BUILD_DIR
# BUILD_DIR is a build configured with cmake/mingw-w64-x86_64.cmake (Wine here runs
# 64-bit programs only). The images come from tests/fixtures/disk/make.sh; the
# expected volume rows from mmls and fsstat, the expected copy from
# qemu-img convert -O raw, all computed here before Wine starts. Prints one line per
# case and "N passed, N failed"; screenshots of every page and the driver's output go to
# BUILD_DIR/wizard-gui-logs. Exits non-zero when a case failed.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$build/wizard-gui-bin"
logs="$build/wizard-gui-logs"
work="$build/wizard-gui-work"
case_timeout=${GRENVALE_GUI_CASE_TIMEOUT:-150}

for exe in wizard_driver.exe checkbox_tree_check.exe Grenvale.exe; do
    if [ ! -f "$bin/$exe" ]; then
        echo "$bin/$exe is missing: build the wizard_gui_tests target of an x86-64 Windows build" >&2
        echo "0 passed, 1 failed"
        exit 1
    fi
done
for tool in qemu-img mmls fsstat; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "FAIL $tool is missing (qemu-utils, sleuthkit)"
        echo "0 passed, 1 failed"
        exit 1
    fi
done

rm -rf "$logs" "$work"
mkdir -p "$logs" "$work/oracle"

# ---------- images and their oracles, before Wine starts ----------
fixtures="${GRENVALE_FIXTURES:-$root/build/fixtures}/disk"
if [ ! -f "$fixtures/mbr.vdi" ] || [ ! -f "$fixtures/gpt.vdi" ]; then
    fixtures="$work/fixtures"
    if ! bash "$root/tests/fixtures/disk/make.sh" "$fixtures" >"$logs/fixtures.log" 2>&1; then
        echo "FAIL the disk fixtures could not be made (see $logs/fixtures.log)"
        echo "0 passed, 1 failed"
        exit 1
    fi
fi
cp "$fixtures/mbr.vdi" "$fixtures/gpt.vdi" "$work/"
qemu-img convert -f vdi -O raw "$work/mbr.vdi" "$work/oracle/mbr.raw"
# A large disk with one sector written (a VDI needs one allocated block): its search
# runs long enough to be stopped.
qemu-img create -q -f vdi "$work/big.vdi" 256G
qemu-io -f vdi "$work/big.vdi" -c "write -q 0 512" >/dev/null
qemu-img convert -f vdi -O raw "$work/gpt.vdi" "$work/oracle/gpt.raw"

# One line per volume in table order: start, length, file system as the scans name it
# (from fsstat), the entry's description (from mmls).
fs_name() {
    case "$(fsstat -o "$2" "$1" 2>/dev/null | sed -n 's/^File System Type: *//p' | head -n 1)" in
        NTFS) echo NTFS ;;
        FAT12) echo FAT12 ;;
        FAT16) echo FAT16 ;;
        FAT32) echo FAT32 ;;
        exFAT) echo FAT64 ;;
        Ext2 | Ext3 | Ext4) echo extX ;;
        HFS+) echo HFS+ ;;
        *) echo Unknown ;;
    esac
}
expected_rows() {
    local raw=$1 type=$2 pattern
    if [ "$type" = dos ]; then pattern='^[0-9]+: +[0-9]+:[0-9]+ '; else pattern='^[0-9]+: +[0-9]+ '; fi
    mmls -t "$type" "$raw" | grep -E "$pattern" | while read -r _ _ start _ length description; do
        start=$((10#$start)); length=$((10#$length))
        printf '%s\t%s\t%s\t%s\n' "$start" "$length" "$(fs_name "$raw" "$start")" "$description"
    done
}
expected_rows "$work/oracle/mbr.raw" dos > "$work/oracle/mbr.rows"
expected_rows "$work/oracle/gpt.raw" gpt > "$work/oracle/gpt.rows"
cp "$work/oracle/"*.rows "$logs/"

info=$(qemu-img info --output=json "$work/mbr.vdi")
json_number() { printf '%s' "$info" | tr -d ' \n' | grep -o "\"$1\":[0-9]*" | head -n 1 | cut -d: -f2; }
virtual=$(json_number virtual-size)
cluster=$(json_number cluster-size)

# shellcheck source=scripts/wine-env.sh
. "$root/scripts/wine-env.sh"
trap grenvale_wine_teardown EXIT
if ! grenvale_wine_setup "$build/wine-prefix"; then
    echo "FAIL Wine could not be set up"
    echo "0 passed, 1 failed"
    exit 1
fi

export WIZ_BIG_VDI WIZ_MBR_VDI WIZ_GPT_VDI WIZ_MBR_ROWS WIZ_GPT_ROWS WIZ_MBR_RAW WIZ_MBR_MB WIZ_MBR_BLOCK WIZ_MBR_BLOCKS
WIZ_MBR_VDI=$(grenvale_wine_path "$work/mbr.vdi")
WIZ_GPT_VDI=$(grenvale_wine_path "$work/gpt.vdi")
WIZ_BIG_VDI=$(grenvale_wine_path "$work/big.vdi")
WIZ_MBR_ROWS=$(grenvale_wine_path "$work/oracle/mbr.rows")
WIZ_GPT_ROWS=$(grenvale_wine_path "$work/oracle/gpt.rows")
WIZ_MBR_RAW=$(grenvale_wine_path "$work/oracle/mbr.raw")
WIZ_MBR_MB=$((virtual >> 20))
WIZ_MBR_BLOCK=$cluster
WIZ_MBR_BLOCKS=$(((virtual + cluster - 1) / cluster))

win_bin=$(grenvale_wine_path "$bin")
win_work=$(grenvale_wine_path "$work")
win_logs=$(grenvale_wine_path "$logs")

mapfile -t cases < <("$GRENVALE_WINE" "$bin/wizard_driver.exe" --list </dev/null 2>/dev/null | tr -d '\r')
cases+=("checkbox-tree")

passed=0
failed=0
for name in "${cases[@]}"; do
    [ -n "$name" ] || continue
    # GRENVALE_GUI_ONLY=PATTERN runs the matching cases only (while working on one).
    if [ -n "${GRENVALE_GUI_ONLY:-}" ] && [[ $name != *${GRENVALE_GUI_ONLY}* ]]; then continue; fi
    if [ "$name" = checkbox-tree ]; then
        out=$(timeout --kill-after=10 "$case_timeout" "$GRENVALE_WINE" "$bin/checkbox_tree_check.exe" "$win_logs" \
            </dev/null 2>>"$logs/wine-stderr.log" | tr -d '\r')
    else
        out=$(timeout --kill-after=10 "$case_timeout" "$GRENVALE_WINE" "$bin/wizard_driver.exe" "$name" "$win_bin" \
            "$win_work" "$win_logs" </dev/null 2>>"$logs/wine-stderr.log" | tr -d '\r')
    fi
    status=${PIPESTATUS[0]}
    printf '%s\n' "$out" >>"$logs/driver.log"
    line=$(printf '%s\n' "$out" | grep -E "^(PASS|FAIL) " | tail -n 1)
    if [ "$status" -eq 0 ] && [ "${line#PASS }" != "$line" ]; then
        "$GRENVALE_WINESERVER" -k >/dev/null 2>&1
        echo "PASS $name"
        passed=$((passed + 1))
    else
        # The screen as the failure left it, then no Grenvale of this case may outlive it.
        command -v import >/dev/null 2>&1 && import -window root "$logs/$name-failed.png" >/dev/null 2>&1
        "$GRENVALE_WINESERVER" -k >/dev/null 2>&1
        if [ -n "$line" ]; then echo "$line"; else echo "FAIL $name: no verdict (exit status $status)"; fi
        failed=$((failed + 1))
    fi
done

if command -v convert >/dev/null 2>&1; then
    for bmp in "$logs"/*.bmp; do
        [ -f "$bmp" ] || continue
        convert "$bmp" "${bmp%.bmp}.png" >/dev/null 2>&1 && rm -f "$bmp"
    done
fi
[ -n "${GRENVALE_GUI_KEEP:-}" ] || rm -f "$work/oracle/"*.raw "$work"/copies/*.img 2>/dev/null

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
