#!/usr/bin/env bash
# Writes cmake/TestTimes.txt anew from a run of the tests: each GoogleTest program reports its cases'
# times, and the cases of a second or more are kept. By hand only, on an otherwise quiet machine, after
# tests that take long were added or made faster; extra arguments go to ctest (for example -j 2).
#   scripts/test-times.sh BUILD_DIR [ctest options...]
set -euo pipefail
build=${1:?build directory}
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# A directory as the output: each program's report gets a name of its own there.
(cd "$build" && GTEST_OUTPUT="json:$reports/" ctest --timeout 600 "$@") || true
python3 - "$reports" "$source_dir/cmake/TestTimes.txt" <<'PY'
import glob, json, sys
reports, out = sys.argv[1], sys.argv[2]
times = {}
for path in glob.glob(reports + "/*.json"):
    try:
        report = json.load(open(path))
    except ValueError:
        continue
    for suite in report.get("testsuites", []):
        for case in suite.get("testsuite", []):
            seconds = float(case.get("time", "0s").rstrip("s"))
            name = suite["name"] + "." + case["name"]
            times[name] = max(times.get(name, 0), seconds)
head = [line for line in open(out) if line.startswith("#")]
kept = sorted(((round(s), n) for n, s in times.items() if s >= 1), key=lambda x: (-x[0], x[1]))
with open(out, "w") as f:
    f.writelines(head)
    f.writelines(f"{n} {s}\n" for s, n in kept)
PY
