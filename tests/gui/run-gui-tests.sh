#!/bin/bash
# Runs the GUI tests of a Windows x86-64 build under Wine on a virtual display.
#   tests/gui/run-gui-tests.sh BUILD_DIR
# BUILD_DIR is a build configured with cmake/mingw-w64-x86_64.cmake (the 32-bit
# builds cannot run here: Wine runs only 64-bit programs without wine32). Prints one
# line per case and "N passed, N failed"; screenshots and the driver's output go to
# BUILD_DIR/gui-logs. Exits non-zero when a case failed.
set -u

# shellcheck source=tests/gui/lib/runner.sh
. "$(dirname "$0")/lib/runner.sh"
runner_start gui 90 "$@"
runner_require_programs gui_tests gui_driver.exe marker.exe Larkspan.exe Grenvale.exe ui_selftest.exe
runner_fresh_folders
runner_wine
runner_list_cases gui_driver.exe

# Runs one case; a case listed as "started-outside" has its launcher started here from
# its Unix path (Wine's CreateProcess cannot start a program past MAX_PATH).
run_case() {
    local name=${1%% *} how='' outside_pid='' outside_status
    [ "$name" != "$1" ] && how=${1#* }
    if [ "$how" = "started-outside" ]; then
        local win_exe unix_exe
        win_exe=$("$GRENVALE_WINE" "$bin/gui_driver.exe" --prepare "$name" "$win_bin" "$win_work" "$win_logs" \
            </dev/null 2>>"$logs/wine-stderr.log" | tr -d '\r')
        unix_exe=${win_exe#Z:}
        unix_exe=${unix_exe//\\//}
        if [ -z "$win_exe" ] || [ ! -f "$unix_exe" ]; then
            echo "FAIL $name: the driver did not prepare the case"
            return 1
        fi
        (cd "$work" && exec timeout --kill-after=10 "$case_timeout" "$GRENVALE_WINE" "$unix_exe" \
            </dev/null >/dev/null 2>>"$logs/wine-stderr.log") &
        outside_pid=$!
    fi
    runner_run_driver "$bin/gui_driver.exe" "$name" "$win_bin" "$win_work" "$win_logs"
    if [ -n "$outside_pid" ]; then
        wait "$outside_pid"
        outside_status=$?
        if [ "$outside_status" -ne 0 ] && [ "${case_line#PASS }" != "$case_line" ]; then
            case_line="FAIL $name: the launcher ended with status $outside_status"
            case_status=1
        fi
    fi
    runner_report "$name"
}
runner_run_cases run_case

# The class-library self-test prints one verdict line per check.
selftest=$(timeout --kill-after=10 "$case_timeout" "$GRENVALE_WINE" "$bin/ui_selftest.exe" </dev/null \
    2>>"$logs/wine-stderr.log" | tr -d '\r')
selftest_status=${PIPESTATUS[0]}
printf '%s\n' "$selftest" >>"$logs/driver.log"
while IFS= read -r line; do
    case "$line" in
        "PASS "*) passed=$((passed + 1)); echo "PASS ui/${line#PASS }" ;;
        "FAIL "*) failed=$((failed + 1)); echo "FAIL ui/${line#FAIL }" ;;
    esac
done <<<"$selftest"
if [ "$selftest_status" -ne 0 ] && ! grep -q '^FAIL ' <<<"$selftest"; then
    failed=$((failed + 1))
    echo "FAIL ui/self-test: ended with status $selftest_status"
fi

runner_convert_screenshots
runner_summary
