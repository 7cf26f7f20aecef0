#!/usr/bin/env bash
# Regenerates the seed corpus (fuzz/corpus/<target>/seed-*) from valid examples: builds the seed
# writer in the Debug build and runs it. Files that fuzzing kept in the corpus are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${DEBUG_DIR:-build/debug}
make -s configure DEBUG_DIR="$BUILD"
cmake --build "$BUILD" --target fuzz_seeds -j "${JOBS:-$(nproc)}"
find fuzz/corpus -name 'seed-*' -delete 2>/dev/null || true
"$BUILD/bin/fuzz_seeds"
