#!/usr/bin/env bash
# clock-door.sh <source root> <folder>...: every wait with a bound goes through the platform clock's door
# (platform/clock.h: WaitFor/WaitUntil, SleepMs, Deadline), whose end a change of pace or a leap of the
# simulated clock moves. Prints each place in the folders' product sources (tests, benches and fuzzers
# aside) that waits on the real clock instead, and fails when there is one:
#   - a conversion of a simulated span to real time outside the clock itself (ToReal), which a later
#     change of pace no longer follows;
#   - outside the platform, which builds the door, a sleep, a condition's or a future's timed wait, a
#     timed run of asio's loop or an asio timer, unless it waits for a Deadline's next look
#     (NextLook()) or a look interval (LookInterval()), and a lock's wait on the wall clock
#     (WaitForWallClock), which only the platform's test hooks may take.
set -euo pipefail
root=$1
shift
cd "$root"
sources=(--include='*.cpp' --include='*.h' --include='*.c' --exclude-dir=tests --exclude-dir=bench
         --exclude-dir=fuzz --exclude-dir=testing)
# A statement that waits, from its call to its semicolon (a call may be wrapped over several lines).
waits_outside_the_door() {
    perl -0777 -ne '
        my $text = $_;
        $text =~ s{//[^\n]*}{}g;
        while ($text =~ /\b(?:WaitForWallClock|sleep_for|sleep_until|wait_for|wait_until|run_for|run_until|run_one_for|run_one_until|expires_after|expires_at)\(/g) {
            my $at = $-[0];
            my $end = index($text, ";", $at);
            my $statement = substr($text, $at, ($end < 0 ? length($text) : $end) - $at);
            next if $statement =~ /NextLook\(\)|LookInterval\(/;
            my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
            (my $shown = $statement) =~ s/\s+/ /g;
            print "$ARGV:$line: $shown\n";
        }' "$@"
}
found=$(
    {
        grep -rnE "${sources[@]}" '\bToReal(Ms)?\(' "$@" | grep -v '^platform/src/core/clock\.cpp:' |
            grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true
        for folder in "$@"; do
            [ "$folder" = platform ] && continue
            grep -rlE "${sources[@]}" '\b(sleep|wait|run|run_one)_(for|until)\(|\bexpires_(after|at)\(|\bWaitForWallClock\(' "$folder" |
                while IFS= read -r file; do waits_outside_the_door "$file"; done || true
        done
    }
)
if [ -n "$found" ]; then
    echo "$found" >&2
    echo "A wait with a bound outside the clock's door: wait through platform::clock::WaitFor/WaitUntil," \
         "SleepMs or a Deadline (platform/clock.h), so that a change of pace or a leap moves its end." >&2
    exit 1
fi
