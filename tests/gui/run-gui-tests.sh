#!/bin/bash
# Runs the GUI tests of a Windows x86-64 build under Wine on a virtual display.
#   tests/gui/run-gui-tests.sh BUILD_DIR
# BUILD_DIR is a build configured with cmake/mingw-w64-x86_64.cmake (the 32-bit
# builds cannot run here: Wine runs only 64-bit programs without wine32). Prints one
# line per case and "N passed, N failed"; screenshots and the driver's output go to
# BUILD_DIR/gui-logs. Exits non-zero when a case failed.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$build/gui-bin"
logs="$build/gui-logs"
work="$build/gui-work"
case_timeout=${GRENVALE_GUI_CASE_TIMEOUT:-90}

for exe in gui_driver.exe marker.exe Larkspan.exe Grenvale.exe ui_selftest.exe; do
    if [ ! -f "$bin/$exe" ]; then
        echo "$bin/$exe is missing: build the gui_tests target of an x86-64 Windows build" >&2
        exit 2
    fi
done

# shellcheck source=scripts/wine-env.sh
. "$root/scripts/wine-env.sh"
trap grenvale_wine_teardown EXIT
if ! grenvale_wine_setup "$build/wine-prefix"; then
    echo "0 passed, 1 failed"
    exit 1
fi

rm -rf "$logs" "$work"
mkdir -p "$logs" "$work"

win_bin=$(grenvale_wine_path "$bin")
win_work=$(grenvale_wine_path "$work")
win_logs=$(grenvale_wine_path "$logs")

mapfile -t cases < <("$GRENVALE_WINE" "$bin/gui_driver.exe" --list </dev/null 2>/dev/null | tr -d '\r')
if [ ${#cases[@]} -eq 0 ]; then
    echo "FAIL the driver did not list its cases"
    echo "0 passed, 1 failed"
    exit 1
fi

# Runs one case; a case listed as "started-outside" has its launcher started here from
# its Unix path (Wine's CreateProcess cannot start a program past MAX_PATH).
run_case() {
    local name=$1 how=$2 outside_pid= status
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
    out=$(timeout --kill-after=10 "$case_timeout" "$GRENVALE_WINE" "$bin/gui_driver.exe" "$name" "$win_bin" \
        "$win_work" "$win_logs" </dev/null 2>>"$logs/wine-stderr.log" | tr -d '\r')
    status=${PIPESTATUS[0]}
    printf '%s\n' "$out" >>"$logs/driver.log"
    line=$(printf '%s\n' "$out" | grep -E "^(PASS|FAIL) " | tail -n 1)
    if [ -n "$outside_pid" ]; then
        wait "$outside_pid"
        local outside_status=$?
        if [ "$outside_status" -ne 0 ] && [ "${line#PASS }" != "$line" ]; then
            line="FAIL $name: the launcher ended with status $outside_status"
            status=1
        fi
    fi
    if [ "$status" -eq 0 ] && [ "${line#PASS }" != "$line" ]; then
        echo "PASS $name"
        return 0
    fi
    if [ -n "$line" ]; then
        echo "$line"
    else
        echo "FAIL $name: no verdict (exit status $status)"
    fi
    return 1
}

passed=0
failed=0
for entry in "${cases[@]}"; do
    [ -n "$entry" ] || continue
    name=${entry%% *}
    how=
    [ "$name" != "$entry" ] && how=${entry#* }
    if run_case "$name" "$how"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        if command -v import >/dev/null 2>&1; then
            import -window root "$logs/$name-screen.png" >/dev/null 2>&1
        fi
    fi
done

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

# The driver writes BMP; PNG is easier to look at when ImageMagick is there.
if command -v convert >/dev/null 2>&1; then
    for bmp in "$logs"/*.bmp; do
        [ -f "$bmp" ] || continue
        convert "$bmp" "${bmp%.bmp}.png" >/dev/null 2>&1 && rm -f "$bmp"
    done
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
