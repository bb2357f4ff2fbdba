# shellcheck shell=bash
# What the GUI test runners share. Source it from a runner in tests/gui, then:
#   runner_start KIND TIMEOUT "$@"     BUILD_DIR from the arguments; bin, logs and work
#                                      are BUILD_DIR/KIND-bin, -logs, -work; case_timeout
#                                      is GRENVALE_GUI_CASE_TIMEOUT or TIMEOUT seconds
#   runner_require_programs TARGET EXE...   the programs of the build target, in bin
#   runner_require_tools HINT TOOL...       the oracle tools (HINT names their packages)
#   runner_fresh_folders [SUB...]      empty logs and work (with work/SUB...)
#   runner_fixtures SUBDIR LABEL FILE...    sets fixtures: the fixture folder, made
#                                      under work when FILE... are not there
#   runner_wine                        Wine on a display of its own (when DISPLAY is unset)
#                                      and in the prefix BUILD_DIR/wine-prefix-KIND;
#                                      sets win_bin, win_work, win_logs
#   runner_list_cases DRIVER.exe       sets cases: the driver's --list
#   runner_run_cases CASE_FUNCTION     runs every case (GRENVALE_GUI_ONLY=PATTERN: the
#                                      matching ones only) and counts them
#   runner_convert_screenshots         the drivers' BMPs as PNG, when ImageMagick is there
#   runner_summary                     "N passed, N failed"; fails when a case failed
# Any of them may end the run with "0 passed, 1 failed" when the run cannot start.

runner_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
passed=0
failed=0

# Ends a run that could not start its cases.
runner_abort() {
    [ -z "${1:-}" ] || echo "FAIL $1"
    echo "0 passed, 1 failed"
    exit 1
}

runner_start() {
    local kind=$1 timeout=$2
    shift 2
    if [ $# -ne 1 ]; then
        echo "usage: $0 BUILD_DIR" >&2
        exit 2
    fi
    build=$(cd "$1" && pwd) || exit 2
    root=$runner_root
    runner_kind=$kind
    bin="$build/$kind-bin"
    logs="$build/$kind-logs"
    work="$build/$kind-work"
    case_timeout=${GRENVALE_GUI_CASE_TIMEOUT:-$timeout}
}

runner_require_programs() {
    local target=$1 exe
    shift
    for exe in "$@"; do
        if [ ! -f "$bin/$exe" ]; then
            echo "$bin/$exe is missing: build the $target target of an x86-64 Windows build" >&2
            runner_abort
        fi
    done
}

runner_require_tools() {
    local hint=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || runner_abort "$tool is missing ($hint)"
    done
}

runner_fresh_folders() {
    local sub
    rm -rf "$logs" "$work"
    mkdir -p "$logs" "$work"
    for sub in "$@"; do mkdir -p "$work/$sub"; done
}

runner_fixtures() {
    local subdir=$1 label=$2 file
    shift 2
    fixtures="${GRENVALE_FIXTURES:-$root/build/fixtures}/$subdir"
    for file in "$@"; do
        [ -f "$fixtures/$file" ] && continue
        fixtures="$work/fixtures"
        if ! bash "$root/tests/fixtures/$subdir/make.sh" "$fixtures" >"$logs/fixtures.log" 2>&1; then
            runner_abort "the $label fixtures could not be made (see $logs/fixtures.log)"
        fi
        return 0
    done
}

# win_bin, win_work and win_logs are for the runners.
# shellcheck disable=SC2034
runner_wine() {
    # shellcheck source=scripts/wine-env.sh
    . "$root/scripts/wine-env.sh"
    trap grenvale_wine_teardown EXIT
    # Every runner has a Wine prefix of its own, so that runners can run side by side: the
    # wineserver -k after a case then ends only this runner's programs. A new one is a
    # copy of BUILD_DIR/wine-prefix when that is there (making a prefix is slow).
    local prefix="$build/wine-prefix-$runner_kind"
    if [ ! -f "$prefix/system.reg" ] && [ -f "$build/wine-prefix/system.reg" ]; then
        runner_copy_prefix "$build/wine-prefix" "$prefix" || runner_abort "the Wine prefix could not be copied"
    fi
    grenvale_wine_setup "$prefix" || runner_abort "Wine could not be set up"
    win_bin=$(grenvale_wine_path "$bin")
    win_work=$(grenvale_wine_path "$work")
    win_logs=$(grenvale_wine_path "$logs")
}

# runner_copy_prefix SOURCE DEST: a Wine prefix of its own at DEST, made from SOURCE (whose
# wineserver has ended). The system folder's libraries and programs, nearly all of a
# prefix, are only ever read: hard links do for them; the rest (the registry, settings
# files) is copied.
runner_copy_prefix() {
    local source=$1 dest=$2
    rm -rf "$dest" && mkdir -p "$dest" || return 1
    tar -C "$source" --exclude=./drive_c/windows/system32 -cf - . | tar -C "$dest" -xf - || return 1
    if [ -d "$source/drive_c/windows/system32" ]; then
        cp -al "$source/drive_c/windows/system32" "$dest/drive_c/windows/" || return 1
    fi
    [ -f "$dest/system.reg" ]
}

runner_list_cases() {
    mapfile -t cases < <("$GRENVALE_WINE" "$bin/$1" --list </dev/null 2>/dev/null | tr -d '\r')
    [ ${#cases[@]} -gt 0 ] || runner_abort "the driver did not list its cases"
}

# Runs a program of the case under a timeout: sets case_status to its exit status and
# case_line to its last PASS or FAIL line; its whole output goes to driver.log.
runner_run_driver() {
    local out
    # Wine's console may put terminal control sequences before a line: they go. The
    # status is the program's (124 when its time ran out): tr and sed end well.
    out=$(
        set -o pipefail
        timeout --kill-after=10 "$case_timeout" "$GRENVALE_WINE" "$@" </dev/null 2>>"$logs/wine-stderr.log" |
            tr -d '\r' | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g'
    )
    case_status=$?
    case_output=$out
    printf '%s\n' "$out" >>"$logs/driver.log"
    case_line=$(printf '%s\n' "$out" | grep -E "^(PASS|FAIL) " | tail -n 1)
}

# The verdict of the last runner_run_driver: succeeds on a PASS line and exit status 0,
# else prints the case's FAIL line.
runner_report() {
    local name=$1
    if [ "$case_status" -eq 0 ] && [ "${case_line#PASS }" != "$case_line" ]; then
        return 0
    fi
    if [ "${case_line#FAIL }" != "$case_line" ]; then
        echo "$case_line"
    else
        local why="exit status $case_status" ended
        [ "$case_status" -ne 124 ] && [ "$case_status" -ne 137 ] || why="its ${case_timeout}s ran out"
        ended=$(printf '%s' "$case_output" | tail -n 3 | tr '\n' ' ')
        echo "FAIL $name: no verdict ($why; its output ended: $ended)"
    fi
    return 1
}

# CASE_FUNCTION ENTRY runs one case of the list (ENTRY is its line: the name, then what
# the driver says of it) and succeeds when it passed; when it fails it has printed its
# FAIL lines. A passed case prints "PASS name". After every case, passed or failed, no
# program of it may outlive it; after a failed one the screen is kept first.
# A runner whose cases do not depend on each other may set runner_lanes=N before
# runner_run_cases (GRENVALE_GUI_LANES=N overrides it): the cases then run in N lanes side
# by side, each lane on a display and in a Wine prefix of its own, every lane taking the
# next case of the list when it is free. A lane's lines are printed when it ends.
runner_run_cases() {
    local run=$1 entry name selected=() lanes=${GRENVALE_GUI_LANES:-${runner_lanes:-1}} lane
    for entry in "${cases[@]}"; do
        [ -n "$entry" ] || continue
        name=${entry%% *}
        # GRENVALE_GUI_ONLY=PATTERN runs the matching cases only (while working on one).
        if [ -n "${GRENVALE_GUI_ONLY:-}" ] && [[ $name != *${GRENVALE_GUI_ONLY}* ]]; then continue; fi
        selected+=("$entry")
    done
    [ "$lanes" -le ${#selected[@]} ] || lanes=${#selected[@]}
    if [ "$lanes" -le 1 ]; then
        for entry in "${selected[@]}"; do runner_run_one "$run" "$entry"; done
        return
    fi
    # The lanes' prefixes are copies of this one, taken when its wineserver has ended.
    "$GRENVALE_WINESERVER" -k >/dev/null 2>&1
    "$GRENVALE_WINESERVER" -w >/dev/null 2>&1
    local queue="$work/.lanes" pids=()
    rm -rf "$queue"
    mkdir -p "$queue"
    echo 0 >"$queue/next"
    for ((lane = 1; lane <= lanes; lane++)); do
        if ! runner_copy_prefix "$WINEPREFIX" "$WINEPREFIX-lane$lane"; then
            echo "FAIL lane $lane: its Wine prefix could not be copied"
            failed=$((failed + 1))
            continue
        fi
        runner_lane "$run" "$lane" "$queue" "${selected[@]}" >"$queue/lane$lane.out" 2>&1 &
        pids+=($!)
    done
    wait "${pids[@]}"
    for ((lane = 1; lane <= lanes; lane++)); do
        [ -f "$queue/lane$lane.out" ] || continue
        cat "$queue/lane$lane.out"
        if [ -f "$queue/lane$lane.counts" ]; then
            read -r lane_passed lane_failed <"$queue/lane$lane.counts"
            passed=$((passed + lane_passed))
            failed=$((failed + lane_failed))
        else
            echo "FAIL lane $lane: it ended before its count"
            failed=$((failed + 1))
        fi
    done
}

runner_run_one() {  # CASE_FUNCTION ENTRY
    local run=$1 entry=$2 name=${2%% *}
    if "$run" "$entry"; then
        "$GRENVALE_WINESERVER" -k >/dev/null 2>&1
        echo "PASS $name"
        passed=$((passed + 1))
    else
        command -v import >/dev/null 2>&1 && import -window root "$logs/$name-failed.png" >/dev/null 2>&1
        "$GRENVALE_WINESERVER" -k >/dev/null 2>&1
        failed=$((failed + 1))
    fi
}

# One lane (in a subshell of its own): its own display and prefix, then the next case of
# the queue until there is none; its counts go to QUEUE/laneN.counts.
runner_lane() {  # CASE_FUNCTION LANE QUEUE ENTRY...
    local run=$1 lane=$2 queue=$3 next
    shift 3
    passed=0
    failed=0
    unset DISPLAY
    export WINEPREFIX="$WINEPREFIX-lane$lane"
    trap grenvale_wine_teardown EXIT
    if ! grenvale_display_setup; then
        echo "FAIL lane $lane: no display"
        echo "0 1" >"$queue/lane$lane.counts"
        return 1
    fi
    while :; do
        next=$(
            exec 9>"$queue/lock"
            flock 9
            read -r n <"$queue/next"
            echo $((n + 1)) >"$queue/next"
            echo "$n"
        )
        [ "$next" -lt $# ] || break
        runner_run_one "$run" "${@:next+1:1}"
    done
    echo "$passed $failed" >"$queue/lane$lane.counts"
}

# The drivers write BMP; PNG is easier to look at when ImageMagick is there.
runner_convert_screenshots() {
    local bmp
    command -v convert >/dev/null 2>&1 || return 0
    for bmp in "$logs"/*.bmp; do
        [ -f "$bmp" ] || continue
        convert "$bmp" "${bmp%.bmp}.png" >/dev/null 2>&1 && rm -f "$bmp"
    done
}

runner_summary() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
