# shellcheck shell=bash
# Sourced by the bench scripts. bench_result AREA MEASURE OURS ANCHOR RATIO BAR prints
# one tab-separated line starting with "result" that bench/report gathers into its
# table; the scripts' own lines for people stay as they are.
bench_result() { printf 'result\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@"; }
# bench_ratio A B [DIGITS] -> A / B with DIGITS decimals, 2 by default (0 when B is 0)
bench_ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { printf "%.*f", d, (b > 0 ? a / b : 0) }'; }
