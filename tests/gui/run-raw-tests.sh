#!/bin/bash
# Runs the raw recovery page's GUI tests of a Windows x86-64 build under Wine on a
# virtual display.
#   tests/gui/run-raw-tests.sh BUILD_DIR
# BUILD_DIR is a build configured with cmake/mingw-w64-x86_64.cmake (Wine here runs
# 64-bit programs only). The disk is the placed-files volume of tests/fixtures/raw
# (files written with dd at known offsets, listed in placed.truth). Prints one line per
# case and "N passed, N failed"; screenshots and the driver's output go to
# BUILD_DIR/raw-gui-logs. Exits non-zero when a case failed.
set -u

# shellcheck source=tests/gui/lib/runner.sh
. "$(dirname "$0")/lib/runner.sh"
runner_start raw-gui 150 "$@"
runner_require_programs raw_gui_tests raw_driver.exe Grenvale.exe FileSetting.txt
runner_fresh_folders samples

runner_fixtures raw raw placed.vdi placed.truth samples/noise.png
cp "$fixtures/placed.vdi" "$fixtures/placed.truth" "$work/"
cp "$fixtures/samples/"* "$work/samples/"

# The folder the programs run from, made as scripts/run makes build/run.
# shellcheck source=scripts/lib/run-folder.sh
. "$root/scripts/lib/run-folder.sh"
run_folder_fill "$work/run" "$build"

runner_wine

export RAW_VDI RAW_TRUTH RAW_SAMPLES RAW_RUN_DIR
RAW_RUN_DIR=$(grenvale_wine_path "$work/run")
RAW_VDI=$(grenvale_wine_path "$work/placed.vdi")
RAW_TRUTH=$(grenvale_wine_path "$work/placed.truth")
RAW_SAMPLES=$(grenvale_wine_path "$work/samples")

runner_list_cases raw_driver.exe

run_case() {
    runner_run_driver "$bin/raw_driver.exe" "$1" "$win_bin" "$win_work" "$win_logs"
    runner_report "$1"
}
runner_run_cases run_case

runner_convert_screenshots
runner_summary
