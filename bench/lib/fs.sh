# shellcheck shell=bash
# Sourced by the file-system benches (bench/<fs>/list-vs-fls.sh) with ROOT set: the
# measuring (measure.sh), the volume making (volume.sh), the result rows (result.sh) and
# wrap_volume.
#   bench_fs_setup NAME FILES [PROBE] [WORKDIR]
#       PROBE (default build/native/tools/grenvale-probe), WORK (default
#       /tmp/grenvale-NAME-bench, made), FILES (the environment's, else FILES), IMG and
#       VDI (the volume and its disk in WORK); times and names under TZ=UTC, C.UTF-8.
. "$ROOT/bench/lib/setup.sh"
. "$ROOT/bench/lib/measure.sh"
. "$ROOT/bench/lib/volume.sh"
# shellcheck source=tests/fixtures/lib/wrap-volume.sh
. "$ROOT/tests/fixtures/lib/wrap-volume.sh"

# IMG and VDI are for the scripts.
# shellcheck disable=SC2034
bench_fs_setup() {
    PROBE=$(realpath "${3:-$ROOT/build/native/tools/grenvale-probe}")
    WORK=$(realpath -m "${4:-/tmp/grenvale-$1-bench}")
    FILES=${FILES:-$2}
    export LC_ALL=C.UTF-8 TZ=UTC
    mkdir -p "$WORK"
    IMG=$WORK/bench.img
    VDI=$WORK/bench.vdi
}
