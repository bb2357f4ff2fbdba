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

# shellcheck source=tests/gui/lib/runner.sh
. "$(dirname "$0")/lib/runner.sh"
runner_start wizard-gui 150 "$@"
runner_require_programs wizard_gui_tests wizard_driver.exe checkbox_tree_check.exe Grenvale.exe
runner_require_tools "qemu-utils, sleuthkit" qemu-img mmls fsstat
runner_fresh_folders oracle

# The number that qemu-img info's JSON gives for KEY about IMAGE (the first, should KEY recur).
#   qemu_number IMAGE KEY
qemu_number() {
    qemu-img info --output=json "$1" | tr -d ' \n' | grep -o "\"$2\":[0-9]*" | head -n 1 | cut -d: -f2
}

# ---------- images and their oracles, before Wine starts ----------
runner_fixtures disk disk mbr.vdi gpt.vdi snap-diff.vdi
cp "$fixtures/mbr.vdi" "$fixtures/gpt.vdi" "$fixtures/snap-diff.vdi" "$work/"
# An NTFS volume with its boot sectors zeroed (the advanced options page's road), and the
# undamaged volume for icat.
runner_fixtures advanced advanced ntfs-noboot.vdi fat32-noboot.vdi fat32-undamaged.img
cp "$fixtures/ntfs-noboot.vdi" "$fixtures/fat32-noboot.vdi" "$work/"
cp "$fixtures/fat32-noboot.vdi" "$work/fat32-root-noboot.vdi"
fat32_volume="$fixtures/fat32-undamaged.img"
runner_fixtures ntfs NTFS main.img
ntfs_volume="$fixtures/main.img"
# The cut-image fixtures' FAT32 disk with its image file cut to 70 %: the VDI's blocks
# lie in disk order, so the file lacks what the cut took.
runner_fixtures cut "cut-image" fat32.vdi
cut_bytes=$(( $(stat -c %s "$fixtures/fat32.vdi") * 7 / 10 ))
missing=$(( $(stat -c %s "$fixtures/fat32.vdi") - cut_bytes ))
head -c "$cut_bytes" "$fixtures/fat32.vdi" >"$work/cut.vdi"
export WIZ_CUT_VDI WIZ_CUT_SHORT WIZ_CUT_KEPT WIZ_CUT_DISK WIZ_CUT_DISK_BYTES
WIZ_CUT_SHORT=$(awk -v b="$missing" 'BEGIN { printf "%.2f MB", b / 1048576 }')
WIZ_CUT_DISK_BYTES=$(qemu_number "$fixtures/fat32.vdi" virtual-size)
WIZ_CUT_DISK=$(awk -v b="$WIZ_CUT_DISK_BYTES" 'BEGIN { printf "%.2f MB", b / 1048576 }')
WIZ_CUT_KEPT=$(awk -v b="$WIZ_CUT_DISK_BYTES" -v m="$missing" 'BEGIN { printf "%.2f MB", (b - m) / 1048576 }')
# A differencing VDI as VirtualBox keeps a VM's state after a snapshot (the disk
# fixtures' snap-diff.vdi): its parent's UUID as VirtualBox shows it (the first three
# fields little-endian) and how much of its disk only the parent holds (every block its
# map leaves unallocated).
export WIZ_DIFF_VDI WIZ_DIFF_PARENT WIZ_DIFF_HELD
read -r WIZ_DIFF_PARENT held_mb < <(python3 - "$work/snap-diff.vdi" <<'PY'
import struct, sys
h = open(sys.argv[1], "rb").read()
u = h[0x1A8:0x1B8]
uuid = "%08x-%04x-%04x-%s-%s" % (struct.unpack_from("<IHH", u) + (u[8:10].hex(), u[10:16].hex()))
at, size, count = (struct.unpack_from("<I", h, o)[0] for o in (0x154, 0x178, 0x180))
held = sum(size for e in struct.unpack_from("<%dI" % count, h, at) if e == 0xFFFFFFFF)
print(uuid, "%.2f" % (held / 1048576))
PY
)
WIZ_DIFF_HELD="$held_mb MB"
mkdir -p "$work/advanced-out" "$work/fat32-out" "$work/fat32-root-out"
# A 64 GiB disk with one empty NTFS partition: the MFT search over it runs long enough
# to be paused, stopped and left.
truncate -s 64G "$work/bigntfs.raw"
printf 'label: dos\nunit: sectors\nstart=2048, type=7\n' | sfdisk -q "$work/bigntfs.raw"
qemu-img convert -f raw -O vdi "$work/bigntfs.raw" "$work/bigntfs.vdi"
rm -f "$work/bigntfs.raw"
qemu-img convert -f vdi -O raw "$work/mbr.vdi" "$work/oracle/mbr.raw"
# A large disk with one sector written (a VDI needs one allocated block): its search
# runs long enough to be stopped.
qemu-img create -q -f vdi "$work/big.vdi" 256G
qemu-io -f vdi "$work/big.vdi" -c "write -q 0 512" >/dev/null
qemu-img convert -f vdi -O raw "$work/gpt.vdi" "$work/oracle/gpt.raw"
# The GPT disk with its table at the start zeroed (the header and its entries, sectors 1
# to 33), whose backup at the disk's end stays.
cp --sparse=always "$work/oracle/gpt.raw" "$work/gpt-backup.raw"
dd if=/dev/zero of="$work/gpt-backup.raw" bs=512 seek=1 count=33 conv=notrunc status=none
qemu-img convert -f raw -O vdi "$work/gpt-backup.raw" "$work/gpt-backup.vdi"
rm -f "$work/gpt-backup.raw"
# The GPT disk as a fixed-size VDI, and a file that is no VDI (random bytes).
qemu-img convert -f vdi -O vdi -o static=on "$work/gpt.vdi" "$work/gpt-fixed.vdi"
head -c $((3 << 20)) /dev/urandom >"$work/plain.img"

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

virtual=$(qemu_number "$work/mbr.vdi" virtual-size)
cluster=$(qemu_number "$work/mbr.vdi" cluster-size)
gpt_virtual=$(qemu_number "$work/gpt.vdi" virtual-size)

runner_wine

export WIZ_NOBOOT_VDI WIZ_BIGNTFS_VDI WIZ_ADV_OUT WIZ_FAT32_NOBOOT_VDI WIZ_FAT32_OUT
export WIZ_FAT32_ROOT_VDI WIZ_FAT32_ROOT_OUT WIZ_FAT32_ROOT_FILES
WIZ_FAT32_ROOT_VDI=$(grenvale_wine_path "$work/fat32-root-noboot.vdi")
WIZ_FAT32_ROOT_OUT=$(grenvale_wine_path "$work/fat32-root-out")
# The files Save of ROOT counts: every file of the volume, the label left out.
WIZ_FAT32_ROOT_FILES=$(fls -r -p "$fat32_volume" | grep -c -v -e '^[dV]/' -e '^v/v' -e '(Volume Label Entry)')
WIZ_NOBOOT_VDI=$(grenvale_wine_path "$work/ntfs-noboot.vdi")
WIZ_FAT32_NOBOOT_VDI=$(grenvale_wine_path "$work/fat32-noboot.vdi")
WIZ_FAT32_OUT=$(grenvale_wine_path "$work/fat32-out")
WIZ_BIGNTFS_VDI=$(grenvale_wine_path "$work/bigntfs.vdi")
WIZ_ADV_OUT=$(grenvale_wine_path "$work/advanced-out")
export WIZ_GPT_FIXED_VDI WIZ_GPT_MB WIZ_PLAIN_IMG WIZ_PLAIN_MB
WIZ_GPT_FIXED_VDI=$(grenvale_wine_path "$work/gpt-fixed.vdi")
WIZ_GPT_MB=$((gpt_virtual >> 20))
WIZ_PLAIN_IMG=$(grenvale_wine_path "$work/plain.img")
WIZ_PLAIN_MB=3
export WIZ_BIG_VDI WIZ_MBR_VDI WIZ_GPT_VDI WIZ_MBR_ROWS WIZ_GPT_ROWS WIZ_MBR_RAW WIZ_MBR_MB WIZ_MBR_BLOCK WIZ_MBR_BLOCKS
WIZ_MBR_VDI=$(grenvale_wine_path "$work/mbr.vdi")
WIZ_CUT_VDI=$(grenvale_wine_path "$work/cut.vdi")
WIZ_DIFF_VDI=$(grenvale_wine_path "$work/snap-diff.vdi")
WIZ_GPT_VDI=$(grenvale_wine_path "$work/gpt.vdi")
export WIZ_GPT_BACKUP_VDI
WIZ_GPT_BACKUP_VDI=$(grenvale_wine_path "$work/gpt-backup.vdi")
WIZ_BIG_VDI=$(grenvale_wine_path "$work/big.vdi")
WIZ_MBR_ROWS=$(grenvale_wine_path "$work/oracle/mbr.rows")
WIZ_GPT_ROWS=$(grenvale_wine_path "$work/oracle/gpt.rows")
WIZ_MBR_RAW=$(grenvale_wine_path "$work/oracle/mbr.raw")
WIZ_MBR_MB=$((virtual >> 20))
WIZ_MBR_BLOCK=$cluster
WIZ_MBR_BLOCKS=$(((virtual + cluster - 1) / cluster))

runner_list_cases wizard_driver.exe
cases+=("checkbox-tree")

# The files an advanced road saved below Docs (or FOLDER, "/" for the whole volume)
# against icat of the undamaged volume, with fls's modification times; deleted files
# and the volume label are left out (their data may be gone; a label is no file).
#   check_advanced_files CASE VOLUME OUT [FOLDER]
check_advanced_files() {
    local name=$1 volume=$2 out=$3 folder=${4:-/Docs/} bad=0 inode rel mtime
    fls -r -p -m / "$volume" | awk -F'|' -v folder="$folder" 'index($2, folder) == 1 && $2 !~ /:/ && $2 !~ /\(deleted\)/ && $2 !~ /\(\$FILE_NAME\)/ && $2 !~ /\(Volume Label Entry\)/ && $4 ~ /^r/ { split($3, i, "-"); print i[1] "\t" substr($2, length(folder) + 1) "\t" $9 }' \
        >"$work/$name-files.tsv"
    [ -s "$work/$name-files.tsv" ] || { echo "FAIL $name: no allocated files below $folder"; return 1; }
    while IFS=$'\t' read -r inode rel mtime; do
        if [ ! -f "$out/$rel" ]; then
            echo "FAIL $name: $rel was not saved"
            bad=1
        elif ! icat "$volume" "$inode" | cmp -s - "$out/$rel"; then
            echo "FAIL $name: $rel differs from icat $inode"
            bad=1
        elif [ "$(stat -c %Y "$out/$rel")" != "$mtime" ]; then
            echo "FAIL $name: $rel has the wrong modification time"
            bad=1
        fi
    done <"$work/$name-files.tsv"
    return $bad
}

run_case() {
    if [ "$1" = checkbox-tree ]; then
        runner_run_driver "$bin/checkbox_tree_check.exe" "$win_logs"
    else
        runner_run_driver "$bin/wizard_driver.exe" "$1" "$win_bin" "$win_work" "$win_logs"
    fi
    runner_report "$1" || return 1
    case $1 in
        wizard-advanced-ntfs) check_advanced_files "$1" "$ntfs_volume" "$work/advanced-out" || return 1 ;;
        wizard-advanced-fat32) check_advanced_files "$1" "$fat32_volume" "$work/fat32-out" || return 1 ;;
        wizard-advanced-fat32-root) check_advanced_files "$1" "$fat32_volume" "$work/fat32-root-out" / || return 1 ;;
    esac
}
# Every case starts its own program over its own images and output folders: they run
# side by side.
runner_lanes=3
runner_run_cases run_case

runner_convert_screenshots
[ -n "${GRENVALE_GUI_KEEP:-}" ] || rm -f "$work/oracle/"*.raw "$work"/copies/*.img 2>/dev/null
runner_summary
