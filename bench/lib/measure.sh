# shellcheck shell=bash
# Sourced by the bench scripts after result.sh: the timing and the comparison rows the
# file-system benches share. Each expects PROBE (grenvale-probe) and WORK (the script's
# work folder) to be set.
#   bench_warm FILE...                 reads the files once, so that no timed run pays
#                                      for the first read
#   bench_time_memory OUTFILE CMD...   "seconds KiB": the fastest of three runs of CMD
#                                      (its output in OUTFILE) and the last one's peak
#                                      memory
#   bench_best_of RUNS OUTDIR CMD...   seconds of the fastest of RUNS runs of CMD, OUTDIR
#                                      removed before each (none when OUTDIR is -)
#   bench_median                       the median of the numbers on stdin, one a line
#   bench_timed OUTFILE CMD...         "seconds KiB user-seconds system-seconds" of one
#                                      run of CMD (its output in OUTFILE): wall time from
#                                      the shell's clock, the peak and the processor
#                                      times from getrusage (through /usr/bin/time); CMD's
#                                      exit status
#   bench_fresh_timed OUTDIR OUTFILE CMD...
#                                      bench_timed of CMD writing into OUTDIR, after
#                                      removing OUTDIR and a sync
#   bench_alternating RUNS A B         RUNS rounds of the commands A and B (functions or
#                                      programs, called without arguments), A first in
#                                      odd rounds and B in even ones; each prints one line
#                                      of figures, gathered in WORK/a.runs and WORK/b.runs
#   bench_median_column FILE N         the median of column N of FILE
#   bench_list_vs_fls AREA VDI IMG PROBE-OPTION... -- FLS-OPTION...
#                                      grenvale-probe list VDI against fls -r -p IMG:
#                                      entry counts, time and peak memory, with their
#                                      result rows (BENCH_LIST_GOAL: a goal beside the bar)
#   bench_paired_list RUNS VDI IMG PROBE-OPTION... -- FLS-OPTION...
#                                      RUNS runs of the same two listings in pairs, which
#                                      of them goes first alternating: bench_probe_s,
#                                      bench_probe_kib, bench_fls_s, bench_fls_kib (the
#                                      medians) and bench_pair_speedup (the median of the
#                                      pairs' fls/probe ratios)
#   bench_list_report AREA SPEEDUP TIME-LINE
#                                      the entry counts, TIME-LINE, the memory line and
#                                      the two result rows of the listings measured last
#                                      (BENCH_MEMORY_GOAL: a goal beside the memory bar)
#   bench_export_vs_tsk AREA RUNS VDI IMG PROBE-OPTION... -- TSK-OPTION...
#                                      the probe's export of the whole volume against
#                                      tsk_recover -a, the fastest of RUNS runs each

bench_warm() { cat "$@" >/dev/null; }

bench_time_memory() {
    local out=$1 best=999999 mem=0 i s m
    shift
    for i in 1 2 3; do
        /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >"$out"
        read -r s m <"$WORK/time.txt"
        best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (b < a) ? b : a }')
        mem=$m
    done
    echo "$best $mem"
}

bench_best_of() {
    local runs=$1 out=$2 best=999999 i s
    shift 2
    for ((i = 0; i < runs; i++)); do
        [ "$out" = - ] || rm -rf "$out"
        /usr/bin/time -f '%e' -o "$WORK/time.txt" "$@" >/dev/null 2>&1 || true
        s=$(tail -n 1 "$WORK/time.txt")
        best=$(awk -v a="$best" -v b="$s" 'BEGIN { print (b < a) ? b : a }')
    done
    echo "$best"
}

# Splits "A... -- B..." into bench_left and bench_right.
bench_split_options() {
    bench_left=()
    bench_right=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        bench_left+=("$1")
        shift
    done
    [ $# -eq 0 ] || shift
    bench_right=("$@")
}

bench_median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bench_timed() {
    local out=$1 start end status=0
    shift
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$WORK/peak.txt" "$@" >"$out" || status=$?
    end=$EPOCHREALTIME
    # After a failed command, time writes a line of its own before the figures.
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(tail -n 1 "$WORK/peak.txt" | awk '{ printf "%s %.2f %.2f", $1, $2, $3 }')"
    return $status
}

bench_fresh_timed() {
    local dir=$1
    shift
    rm -rf "$dir"
    sync
    bench_timed "$@"
}

bench_alternating() {
    local runs=$1 first=$2 second=$3 i
    : >"$WORK/a.runs"
    : >"$WORK/b.runs"
    for ((i = 0; i < runs; i++)); do
        if ((i % 2 == 0)); then
            "$first" >>"$WORK/a.runs"
            "$second" >>"$WORK/b.runs"
        else
            "$second" >>"$WORK/b.runs"
            "$first" >>"$WORK/a.runs"
        fi
    done
}

bench_median_column() { awk -v n="$2" '{ print $n }' "$1" | bench_median; }

# bench_list_commands VDI IMG PROBE-OPTION... -- FLS-OPTION... -> the two listings in
# bench_probe_list and bench_fls_list, fls's as the result rows name it in bench_fls_name.
bench_list_commands() {
    local vdi=$1 img=$2
    shift 2
    bench_split_options "$@"
    bench_probe_list=("$PROBE" list "$vdi" "${bench_left[@]}")
    bench_fls_list=(fls "${bench_right[@]}" -r -p "$img")
    bench_fls_name="fls ${bench_right[*]}${bench_right[*]:+ }-r -p"
}

bench_list_vs_fls() {
    local area=$1
    shift
    bench_list_commands "$@"
    read -r bench_probe_s bench_probe_kib < <(bench_time_memory "$WORK/probe.txt" "${bench_probe_list[@]}")
    read -r bench_fls_s bench_fls_kib < <(bench_time_memory "$WORK/fls.txt" "${bench_fls_list[@]}")
    bench_list_report "$area" "$(bench_ratio "$bench_fls_s" "$bench_probe_s")" \
        "list   : probe ${bench_probe_s}s  fls ${bench_fls_s}s  speed-up (fls/probe) $(bench_ratio "$bench_fls_s" "$bench_probe_s")x  (bar: >= 2${BENCH_LIST_GOAL:+, goal $BENCH_LIST_GOAL})"
}

bench_time_probe_list() { bench_timed "$WORK/probe.txt" "${bench_probe_list[@]}"; }
bench_time_fls_list() { bench_timed "$WORK/fls.txt" "${bench_fls_list[@]}"; }

# bench_pair_speedup is for the scripts.
# shellcheck disable=SC2034
bench_paired_list() {
    local runs=$1
    shift
    bench_list_commands "$@"
    bench_alternating "$runs" bench_time_probe_list bench_time_fls_list
    bench_probe_s=$(bench_median_column "$WORK/a.runs" 1)
    bench_probe_kib=$(bench_median_column "$WORK/a.runs" 2)
    bench_fls_s=$(bench_median_column "$WORK/b.runs" 1)
    bench_fls_kib=$(bench_median_column "$WORK/b.runs" 2)
    bench_pair_speedup=$(printf '%.2f' "$(paste -d ' ' "$WORK/a.runs" "$WORK/b.runs" | awk '{ print ($1 > 0 ? $5 / $1 : 0) }' | bench_median)")
}

bench_list_report() {
    local area=$1 speedup=$2 line=$3 pm=$bench_probe_kib fm=$bench_fls_kib
    echo "entries: probe $(wc -l <"$WORK/probe.txt"), fls $(wc -l <"$WORK/fls.txt")"
    echo "$line"
    echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(bench_ratio "$pm" "$fm")  (bar: <= 1${BENCH_MEMORY_GOAL:+, goal: $BENCH_MEMORY_GOAL})"
    bench_result "$area" "list, s (speed-up $bench_fls_name/ours)" "$bench_probe_s" "$bench_fls_s" "$speedup" ">= 2"
    bench_result "$area" "peak memory of list, KiB (ours/fls)" "$pm" "$fm" "$(bench_ratio "$pm" "$fm")" "<= 1"
}

bench_export_vs_tsk() {
    local area=$1 runs=$2 vdi=$3 img=$4 ours theirs
    shift 4
    bench_split_options "$@"
    local probe_options=("${bench_left[@]}") tsk_options=("${bench_right[@]}")
    ours=$(bench_best_of "$runs" "$WORK/out" "$PROBE" export "$vdi" "${probe_options[@]}" --path ROOT --out "$WORK/out")
    theirs=$(bench_best_of "$runs" "$WORK/out" tsk_recover "${tsk_options[@]}" -a "$img" "$WORK/out")
    rm -rf "$WORK/out"
    echo "export : probe ${ours}s  tsk_recover -a ${theirs}s  ratio (tsk/probe) $(bench_ratio "$theirs" "$ours")  (bar: >= 1)"
    bench_result "$area" "export, s (speed-up tsk_recover -a/ours)" "$ours" "$theirs" "$(bench_ratio "$theirs" "$ours")" ">= 1"
}
