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
#                                      removed before each
#   bench_list_vs_fls AREA VDI IMG PROBE-OPTION... -- FLS-OPTION...
#                                      grenvale-probe list VDI against fls -r -p IMG:
#                                      entry counts, time and peak memory, with their
#                                      result rows (BENCH_LIST_GOAL: a goal beside the bar)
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
        rm -rf "$out"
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

bench_list_vs_fls() {
    local area=$1 vdi=$2 img=$3 ps pm fs fm
    shift 3
    bench_split_options "$@"
    local probe_options=("${bench_left[@]}") fls_options=("${bench_right[@]}")
    read -r ps pm < <(bench_time_memory "$WORK/probe.txt" "$PROBE" list "$vdi" "${probe_options[@]}")
    read -r fs fm < <(bench_time_memory "$WORK/fls.txt" fls "${fls_options[@]}" -r -p "$img")
    local fls_name="fls ${fls_options[*]}${fls_options[*]:+ }-r -p"
    echo "entries: probe $(wc -l <"$WORK/probe.txt"), fls $(wc -l <"$WORK/fls.txt")"
    echo "list   : probe ${ps}s  fls ${fs}s  speed-up (fls/probe) $(bench_ratio "$fs" "$ps")x  (bar: >= 2${BENCH_LIST_GOAL:+, goal $BENCH_LIST_GOAL})"
    echo "memory : probe ${pm} KiB  fls ${fm} KiB  ratio (probe/fls) $(bench_ratio "$pm" "$fm")  (bar: <= 1)"
    bench_result "$area" "list, s (speed-up $fls_name/ours)" "$ps" "$fs" "$(bench_ratio "$fs" "$ps")" ">= 2"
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
