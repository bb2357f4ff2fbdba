# shellcheck shell=bash
# Sourced by the benches that time the browser page under Wine, with ROOT set; brings in
# the result rows (result.sh). The script calls bench_browser_start, makes its volume
# with bench_ntfs_disk, exports the driver's BRW_* variables and calls
# bench_browser_case for each case it times.
#   bench_browser_start                names and times under C.UTF-8 and UTC, then
#                                      bench_browser_programs and bench_work
#   bench_browser_programs             BUILD (build/win64) with the browser's GUI test
#                                      programs, built when they are missing
#   bench_work                         WORK (a new temporary folder) and MNT, both gone
#                                      on exit
#   bench_ntfs_disk MIB COMMAND...     an NTFS volume of MIB MiB (bench_ntfs_image: needs
#                                      root and FUSE) filled by COMMAND run in its root,
#                                      in the disk WORK/disk.vdi
#   bench_browser_case CASE WHAT BAR AREA MEASURE
#                                      runs the browser driver's CASE under Wine (set up
#                                      on the first call), prints its "WHAT ...: N s" line
#                                      against BAR seconds with its result row; fails when
#                                      it took longer than BAR
. "$ROOT/bench/lib/result.sh"
. "$ROOT/bench/lib/volume.sh"

bench_browser_start() {
    export LC_ALL=C.UTF-8 TZ=UTC
    bench_browser_programs
    bench_work
}

bench_browser_programs() {
    BUILD=$ROOT/build/win64
    if [ ! -f "$BUILD/browser-gui-bin/browser_driver.exe" ]; then
        (cd "$ROOT" && cmake --preset win64 >/dev/null && cmake --build --preset win64 --target browser_gui_tests >/dev/null)
    fi
}

bench_work() {
    WORK=$(mktemp -d)
    MNT=$WORK/m
    trap bench_work_cleanup EXIT
    mkdir -p "$MNT"
}

bench_work_cleanup() {
    if declare -F grenvale_wine_teardown >/dev/null; then grenvale_wine_teardown; fi
    mountpoint -q "$MNT" && umount "$MNT"
    rm -rf "$WORK"
}

bench_ntfs_disk() {
    local mib=$1
    shift
    bench_ntfs_image "$WORK/vol.img" "$mib" "$MNT" "" "$@"
    # shellcheck source=tests/fixtures/lib/wrap-volume.sh
    . "$ROOT/tests/fixtures/lib/wrap-volume.sh"
    wrap_volume "$WORK/vol.img" "$WORK/disk.vdi"
    rm -f "$WORK/vol.img"
}

# The driver's Wine prefix and its volume and folders, once for all cases.
bench_browser_wine() {
    [ -z "${bench_wine_ready:-}" ] || return 0
    # shellcheck source=scripts/wine-env.sh
    . "$ROOT/scripts/wine-env.sh"
    grenvale_wine_setup "$BUILD/wine-prefix"
    mkdir -p "$WORK/out" "$WORK/logs"
    export BRW_VDI BRW_OUT
    BRW_VDI=$(grenvale_wine_path "$WORK/disk.vdi")
    BRW_OUT=$(grenvale_wine_path "$WORK/out")
    bench_wine_ready=1
}

bench_browser_case() {
    local name=$1 what=$2 bar=$3 area=$4 measure=$5 out line seconds
    bench_browser_wine
    out=$("$GRENVALE_WINE" "$BUILD/browser-gui-bin/browser_driver.exe" "$name" \
        "$(grenvale_wine_path "$BUILD/browser-gui-bin")" "$(grenvale_wine_path "$WORK")" \
        "$(grenvale_wine_path "$WORK/logs")" </dev/null 2>/dev/null | tr -d '\r')
    line=$(printf '%s\n' "$out" | grep -E "^$what " | tail -n 1)
    if [ -z "$line" ]; then
        printf '%s\n' "$out"
        echo "$what bench failed"
        return 1
    fi
    seconds=$(printf '%s\n' "$line" | sed -E 's/.*: ([0-9.]+) s$/\1/')
    echo "$line"
    echo "bar: ${bar} s; ratio bar/measured: $(awk "BEGIN{printf \"%.2f\", $bar / ($seconds > 0 ? $seconds : 0.01)}")"
    bench_result "$area" "$measure" "$seconds" "$bar" "$(bench_ratio "$bar" "$seconds")" ">= 1"
    awk "BEGIN{exit !($seconds <= $bar)}"
}
