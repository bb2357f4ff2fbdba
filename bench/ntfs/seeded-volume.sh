#!/usr/bin/env bash
# Sourced by the NTFS benchmarks. seeded_volume DIR FILES [SEED] [KEEP_IMAGE] makes
# DIR/vol.img (an NTFS volume made with mkntfs, filled through ntfs-3g with
# seeded-tree.py's tree of FILES files) and DIR/disk.vdi (the volume in one MBR
# partition), unless DIR already holds them from an earlier run with the same FILES and
# SEED. KEEP_IMAGE 0 removes vol.img once the VDI is made (the probe reads only the VDI;
# the Sleuth Kit's tools need vol.img). Needs root and FUSE.
# shellcheck shell=bash
seeded_volume() {
    local dir=$1 files=$2 seed=${3:-1} keep=${4:-1} here stamp mnt
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    stamp="files=$files seed=$seed"
    mkdir -p "$dir"
    if [ -f "$dir/disk.vdi" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ] && { [ "$keep" = 0 ] || [ -f "$dir/vol.img" ]; }; then
        [ "$keep" = 0 ] && rm -f "$dir/vol.img"
        return 0
    fi
    [ "$(id -u)" = 0 ] && [ -c /dev/fuse ] || { echo "needs root and /dev/fuse to build the volume" >&2; return 2; }
    rm -f "$dir/vol.img" "$dir/disk.vdi" "$dir/stamp"
    mnt=$dir/mnt
    mkdir -p "$mnt"
    # About 4.5 KiB a file (its record, its clusters, its index entry) and room to spare.
    truncate -s $(( 256 + files * 6 / 1000 ))M "$dir/vol.img"
    mkntfs -F -q -Q -c 4096 -p 2048 -L BENCH "$dir/vol.img" >/dev/null 2>&1
    ntfs-3g -o big_writes "$dir/vol.img" "$mnt"
    if ! python3 "$here/seeded-tree.py" "$mnt" "$files" "$seed"; then
        umount "$mnt"
        return 1
    fi
    umount "$mnt"
    # shellcheck source=tests/fixtures/lib/wrap-volume.sh
    . "$here/../../tests/fixtures/lib/wrap-volume.sh"
    wrap_volume "$dir/vol.img" "$dir/disk.vdi"
    [ "$keep" = 0 ] && rm -f "$dir/vol.img"
    echo "$stamp" > "$dir/stamp"
}
