# shellcheck shell=bash
# Sourced by the bench scripts with ROOT set: the result rows (result.sh) and the common
# start of a script.
#   bench_probe [PROBE]                PROBE: the given program, else
#                                      build/native/tools/grenvale-probe; fails when it
#                                      is not there
#   bench_temp_work NAME               WORK: a new folder NAME.XXXXXX under TMPDIR (or
#                                      /tmp), removed on exit
. "$ROOT/bench/lib/result.sh"

bench_probe() {
    PROBE=$(realpath "${1:-$ROOT/build/native/tools/grenvale-probe}")
    [ -x "$PROBE" ] || { echo "no probe at $PROBE (build it first)" >&2; exit 2; }
}

bench_temp_work() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
}
