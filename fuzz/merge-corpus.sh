#!/usr/bin/env bash
# Keeps what `make fuzz` found: for every target with a run's finds under BIN_DIR/../fuzz-out/corpus/
# (or those named in FUZZ_TARGETS), adds to the tracked fuzz/corpus/<target>/ only the inputs that
# reach edges the folder does not (libFuzzer's -merge=1; hit counts left aside, which would keep
# several times as many inputs for the same edges), so the corpus that `make test` replays stays
# small. Prints each target's corpus size before and after.
set -uo pipefail
BIN_DIR=${1:?usage: merge-corpus.sh <bin dir>}
ROOT=$(cd "$(dirname "$0")" && pwd)
OUT=$(cd "$BIN_DIR/.." && pwd)/fuzz-out/corpus
[ -d "$OUT" ] || { echo "no run's finds in $OUT"; exit 1; }
targets=${FUZZ_TARGETS:-$(cd "$OUT" && ls)}

failed=0
for t in $targets; do
    [ -d "$OUT/$t" ] || continue
    mkdir -p "$ROOT/corpus/$t"
    before=$(ls "$ROOT/corpus/$t" | wc -l)
    if ! env -u RELOCRA_MACHINE "$BIN_DIR/fuzz_$t" -merge=1 -use_counters=0 -max_len=4096 -timeout=30 -rss_limit_mb=4096 \
        -detect_leaks=0 "$ROOT/corpus/$t" "$OUT/$t" >"$OUT/../merge-$t.log" 2>&1; then
        echo "$t: merge failed, see $OUT/../merge-$t.log"
        failed=1
        continue
    fi
    printf '%-22s %5d -> %5d\n' "$t" "$before" "$(ls "$ROOT/corpus/$t" | wc -l)"
done
exit $failed
