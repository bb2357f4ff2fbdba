# shellcheck shell=bash
# Sourced by the NTFS benchmarks with ROOT set. seeded_volume DIR FILES [SEED]
# [KEEP_IMAGE] makes DIR/vol.img (an NTFS volume filled with bench/lib/make-tree.py's
# ntfs tree of FILES files) and DIR/disk.vdi (the volume in one MBR partition), unless
# DIR already holds them from an earlier run with the same FILES and SEED. KEEP_IMAGE 0
# removes vol.img once the VDI is made (the probe reads only the VDI; the Sleuth Kit's
# tools need vol.img). Needs root and FUSE.
. "$ROOT/bench/lib/volume.sh"
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"

seeded_volume() {
    local dir=$1 files=$2 seed=${3:-1} keep=${4:-1} stamp
    stamp="files=$files seed=$seed"
    mkdir -p "$dir"
    if [ -f "$dir/disk.vdi" ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ] && { [ "$keep" = 0 ] || [ -f "$dir/vol.img" ]; }; then
        [ "$keep" = 0 ] && rm -f "$dir/vol.img"
        return 0
    fi
    rm -f "$dir/vol.img" "$dir/disk.vdi" "$dir/stamp"
    # About 4.5 KiB a file (its record, its clusters, its index entry) and room to spare.
    bench_ntfs_image "$dir/vol.img" $((256 + files * 6 / 1000)) "$dir/mnt" BENCH \
        bench_seeded_tree --profile ntfs . "$files" "$seed"
    wrap_volume "$dir/vol.img" "$dir/disk.vdi"
    [ "$keep" = 0 ] && rm -f "$dir/vol.img"
    echo "$stamp" > "$dir/stamp"
}
