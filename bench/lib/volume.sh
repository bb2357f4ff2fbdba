# shellcheck shell=bash
# Sourced by the bench scripts: making the bench volumes' contents.
#   bench_make_tree DIR FILES [FOLDER-FORMAT FILE-FORMAT]
#       FILES small files under DIR, 1,000 to a folder; folder d holds file f with the
#       text "d f". The names are printf formats of d and f (default dir%d, file%d.txt).
#   bench_seeded_tree [--profile small|even|ntfs] DIR FILES [SEED]
#       FILES files under DIR in a tree drawn from a fixed seed: varied depth, fan-out,
#       name lengths and sizes (make-tree.py, whose profiles differ in the last two, and
#       ntfs also in how the folders fill)
#   bench_ntfs_image IMG MIB MOUNTPOINT LABEL COMMAND...
#       IMG: a new NTFS volume of MIB MiB (mkntfs, 4 KiB clusters, labelled LABEL unless
#       it is empty) filled by COMMAND run in its root, mounted at MOUNTPOINT through
#       ntfs-3g (needs root and FUSE); unmounted after, also when COMMAND fails
#   bench_random_files DIR COUNT MIB FORMAT
#       COUNT files of MIB MiB of random bytes under DIR, named FORMAT of 1..COUNT.
#   bench_unmount_on_exit MOUNTPOINT [LOOP-VARIABLE]
#       on exit, unmounts MOUNTPOINT and detaches the loop device named in the variable

# The names' formats come from the scripts.
# shellcheck disable=SC2059
bench_make_tree() {
    local dir=$1 files=$2 folder_format=${3:-dir%d} file_format=${4:-file%d.txt} per=1000 d f sub name
    for ((d = 0; d < files / per; d++)); do
        printf -v sub "$folder_format" "$d"
        mkdir -p "$dir/$sub"
        for ((f = 0; f < per; f++)); do
            printf -v name "$file_format" "$f"
            printf '%d %d\n' "$d" "$f" >"$dir/$sub/$name"
        done
    done
}

bench_seeded_tree() {
    python3 "$(dirname "${BASH_SOURCE[0]}")/make-tree.py" "$@" >/dev/null
}

bench_ntfs_image() {
    local img=$1 mib=$2 mnt=$3 label=$4
    shift 4
    if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ]; then
        echo "needs root and /dev/fuse to build the volume" >&2
        return 2
    fi
    rm -f "$img"
    truncate -s "${mib}M" "$img"
    mkntfs -F -q -Q -c 4096 -p 2048 ${label:+-L "$label"} "$img" >/dev/null 2>&1
    mkdir -p "$mnt"
    ntfs-3g -o big_writes "$img" "$mnt"
    if ! (cd "$mnt" && "$@"); then
        umount "$mnt"
        return 1
    fi
    umount "$mnt"
}

# shellcheck disable=SC2059
bench_random_files() {
    local dir=$1 count=$2 mib=$3 format=$4 i name
    mkdir -p "$dir"
    for ((i = 1; i <= count; i++)); do
        printf -v name "$format" "$i"
        head -c $((mib << 20)) /dev/urandom >"$dir/$name"
    done
}

bench_unmount_on_exit() {
    bench_mountpoint=$1
    bench_loop_variable=${2:-}
    trap bench_unmount EXIT
}

bench_unmount() {
    if [ -n "${bench_mountpoint:-}" ]; then
        mountpoint -q "$bench_mountpoint" && umount "$bench_mountpoint" || true
    fi
    if [ -n "${bench_loop_variable:-}" ] && [ -n "${!bench_loop_variable:-}" ]; then
        losetup -d "${!bench_loop_variable}" 2>/dev/null || true
    fi
}
