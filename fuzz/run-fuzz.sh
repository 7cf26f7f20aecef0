#!/usr/bin/env bash
# Runs every fuzz program in BIN_DIR (or those named in FUZZ_TARGETS) for FUZZ_SECONDS each, FUZZ_JOBS
# at a time. A target starts from its tracked corpus in fuzz/corpus/<target>/ plus what earlier runs
# found, and writes what it finds under BIN_DIR/../fuzz-out/: new inputs to corpus/<target>/, a crash
# to crashes/<target>/ (which fails the run). The tracked folders are only read; fuzz/merge-corpus.sh
# minimises a run's finds into them. Each target's last status line (executions per second, edges
# reached) is printed at the end; logs stay in BIN_DIR/../fuzz-logs.
set -uo pipefail
BIN_DIR=${1:?usage: run-fuzz.sh <bin dir>}
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_JOBS:-3}
ROOT=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$BIN_DIR/.." && pwd)
LOGS=$BUILD/fuzz-logs
OUT=$BUILD/fuzz-out
mkdir -p "$LOGS"

targets=${FUZZ_TARGETS:-$(cd "$ROOT/targets" && ls *.cpp | sed 's/\.cpp$//')}

run_one() {
    local t=$1
    mkdir -p "$OUT/corpus/$t" "$OUT/crashes/$t"
    # libFuzzer writes new inputs into the first folder only.
    env -u RELOCRA_MACHINE "$BIN_DIR/fuzz_$t" "$OUT/corpus/$t" "$ROOT/corpus/$t" \
        -max_total_time="$SECONDS_EACH" -artifact_prefix="$OUT/crashes/$t/" -max_len=4096 -timeout=30 \
        -rss_limit_mb=4096 -print_final_stats=1 -detect_leaks=0 >"$LOGS/$t.log" 2>&1
    local rc=$?
    echo "$rc" >"$LOGS/$t.rc"
}

running=0
for t in $targets; do
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

failed=0
for t in $targets; do
    rc=$(cat "$LOGS/$t.rc" 2>/dev/null || echo 1)
    stats=$(grep -E '^#[0-9]+' "$LOGS/$t.log" | tail -1)
    execs=$(grep -E 'stat::average_exec_per_sec' "$LOGS/$t.log" | awk '{print $2}')
    printf '%-22s rc=%s exec/s=%s %s\n' "$t" "$rc" "${execs:-?}" "$stats"
    if [ "$rc" -ne 0 ]; then
        failed=1
        grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$LOGS/$t.log" | head -5
    fi
done
[ "$failed" -eq 0 ] && echo "new inputs: $OUT/corpus (keep them with fuzz/merge-corpus.sh $BIN_DIR)"
exit $failed
