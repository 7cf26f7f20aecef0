#!/usr/bin/env bash
# Runs the tests whose scenes rest on two programs' timing (kills, cuts, resumes, stalls, pairing) many
# times on a few cores, LANES at once, so that a scene a test can miss shows here before it reaches CI,
# which may have two cores. With BUSY=1 every other core of the machine is kept busy meanwhile, as
# another job on a shared CI machine would.
#   scripts/stress.sh BUILD_DIR   (make stress sets the variables below)
#   STRESS_TESTS  the CTest names, a regular expression   REPEAT  runs of each test (until one fails)
#   STRESS_CPUS   the cores the tests run on (taskset)      LANES   tests at once
set -euo pipefail
build=${1:?build directory}
tests=${STRESS_TESTS:-CliInterrupt|CliLeftBehind|MigrationResumeE2E|Kill|CliResume|CliHeldStill|CliAsleep|CliPairing|CliStranger}
repeat=${REPEAT:-20}
cpus=${STRESS_CPUS:-0,1}
lanes=${LANES:-2}

busy=()
stop_busy() {
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_busy EXIT
if [ "${BUSY:-0}" = 1 ]; then
    # The cores outside STRESS_CPUS, each held by a loop of its own.
    in_use=$(python3 -c "import sys
cpus=set()
for part in sys.argv[1].split(','):
    a,_,b=part.partition('-'); cpus.update(range(int(a),int(b or a)+1))
print(' '.join(map(str,sorted(cpus))))" "$cpus")
    for cpu in $(seq 0 $(($(nproc) - 1))); do
        case " $in_use " in *" $cpu "*) continue ;; esac
        taskset -c "$cpu" bash -c 'while :; do :; done' &
        busy+=($!)
    done
fi

echo "running /${tests}/ ${repeat} times each on CPUs ${cpus}, ${lanes} at once${busy:+, ${#busy[@]} other CPUs busy}"
cd "$build"
taskset -c "$cpus" ctest -R "$tests" -j "$lanes" --repeat "until-fail:${repeat}" --timeout 900 --output-on-failure
