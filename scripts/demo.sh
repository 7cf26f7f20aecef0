#!/usr/bin/env bash
# The demo: two sample PCs on one air, `relocra new-pc` and `relocra old-pc` as two processes, the PIN
# read from the new PC's screen and typed at the old PC's prompt, the user folders, the settings and
# the applications selected. The migration is cut by a Ctrl-C on the old PC and resumed: both PCs
# meet again, the old PC offers to resume and is told yes. Then the summary, both PCs' history and a
# SHA-256 check of every file.
# The applications are installed on the new PC from the app-server stand-in on loopback (its installer
# writes each application's uninstall entry); nothing reaches the internet.
#
#   scripts/demo.sh [--size-mb N] [--work DIR] [--bin DIR]
#
# Without --bin it installs the packages and makes a Release build of the host and what it links
# (with ccache where present). --size-mb sizes the old PC's user files (300 by default).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mb=300
work="$here/build/demo"
bin=""
while [ $# -gt 0 ]; do
    case "$1" in
    --size-mb) size_mb="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    *) echo "demo: unknown argument $1" >&2; exit 2 ;;
    esac
done

say() { printf '\n== %s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }

if [ -z "$bin" ]; then
    say "Packages and the Release build of relocra"
    bash "$here/scripts/install-deps.sh"
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
    cmake --build "$here/build/release" --target relocra AppServerStandIn FakeInstaller -j "${JOBS:-$(nproc)}"
    bin="$here/build/release/bin"
fi
relocra="$bin/relocra"
[ -x "$relocra" ] || fail "no relocra program in $bin"
[ -x "$bin/AppServerStandIn" ] && [ -x "$bin/FakeInstaller" ] || fail "no app-server stand-in in $bin"

rm -rf "$work"
mkdir -p "$work"
old="$work/old-pc"
new="$work/new-pc"
export RELOCRA_AIR="$work/air"
unset RELOCRA_MACHINE

new_pid=""
old_pid=""
server_pid=""
cleanup() {
    # Ctrl-C or a failure: both PCs are told to stop, and neither outlives the demo; nor does the
    # app-server stand-in.
    for pid in $old_pid $new_pid $server_pid; do kill -CONT "$pid" 2>/dev/null || true; done
    for pid in $old_pid $new_pid $server_pid; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in $old_pid $new_pid $server_pid; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "The app-server stand-in on loopback"
mkdir -p "$work/app-server"
"$bin/AppServerStandIn" --installer "$bin/FakeInstaller" --ca-out "$work/app-server/ca.pem" \
    --port-out "$work/app-server/port" >"$work/app-server.out" 2>&1 &
server_pid=$!
for _ in $(seq 300); do
    [ -s "$work/app-server/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
[ -s "$work/app-server/port" ] || { cat "$work/app-server.out"; fail "the app-server stand-in did not start"; }
port=$(cat "$work/app-server/port")
cat "$work/app-server.out"

say "Two sample PCs"
"$relocra" machine create "$old" --sample old --size-mb "$size_mb"
"$relocra" machine create "$new" --sample new --app-server-port "$port" --app-server-ca "$work/app-server/ca.pem"

# What the new PC held before: it must still hold it, byte for byte, afterwards.
snapshot() { (cd "$1/drives" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
snapshot "$new" >"$work/new-before.sha256"

# One migration: the new PC hosts its network, the old PC joins with the PIN read from the new PC's
# screen. Their screens go to $work/new-pc$1.out and $work/old-pc$1.out; the old PC's input stays open
# on descriptor 3 for its questions. With a second argument the selection is given up front; without
# it, the old PC asks for it and it is typed there. The runs that meet an interrupted migration give
# none: an offer to resume that comes late on a busy machine is then still asked, before anything new
# is chosen.
start_pair() {
    say "The new PC hosts its network"
    "$relocra" --machine "$new" new-pc >"$work/new-pc$1.out" 2>&1 &
    new_pid=$!
    pin=""
    network=""
    for _ in $(seq 1200); do
        network=$(sed -n 's/^Network: //p' "$work/new-pc$1.out" | head -n1)
        pin=$(sed -n 's/^PIN: \([0-9]\{6\}\)$/\1/p' "$work/new-pc$1.out" | head -n1)
        [ -n "$pin" ] && [ -n "$network" ] && break
        kill -0 "$new_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/new-pc$1.out"
    [ -n "$pin" ] || fail "the new PC showed no PIN"
    echo "(read from the new PC's screen: network \"$network\", PIN $pin)"

    say "The old PC joins, is given the PIN and sends"
    rm -f "$work/old-pc.in"
    mkfifo "$work/old-pc.in"
    chosen=()
    [ $# -lt 2 ] || chosen=(--select "$2")
    "$relocra" --machine "$old" old-pc --network "$network" "${chosen[@]}" \
        <"$work/old-pc.in" >"$work/old-pc$1.out" 2>&1 &
    old_pid=$!
    exec 3>"$work/old-pc.in"
    for _ in $(seq 1200); do
        grep -q '^PIN: *$\|Enter the PIN' "$work/old-pc$1.out" 2>/dev/null && break
        kill -0 "$old_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "$pin" >&3
}

# Waits (at most two minutes) until the file $1 holds a line matching the pattern $2, while the process
# $3 runs; fails with $4 when it does not.
wait_for_line() {
    for _ in $(seq 1200); do
        grep -qE "$2" "$1" 2>/dev/null && return
        kill -0 "$3" 2>/dev/null || break
        sleep 0.1
    done
    grep -qE "$2" "$1" 2>/dev/null || { cat "$1"; fail "$4"; }
}

# Whether every thread of process $1 has stopped: a stop signal lands some time after it is sent, and
# the process runs on meanwhile.
all_stopped() {
    local stat
    for stat in /proc/"$1"/task/*/stat; do
        [ "$(sed 's/.*) //' "$stat" | cut -c1)" = T ] || return 1
    done
}

# Holds the PC of process $1 still. A PC stopped while it holds the air's lock would hold every look of
# the other PC at the air as well: it is let go on and stopped again until, once stopped, it holds none.
hold() {
    for _ in $(seq 200); do
        kill -STOP "$1"
        for _ in $(seq 100); do all_stopped "$1" && break; sleep 0.01; done
        all_stopped "$1" && flock -n "$RELOCRA_AIR/air.lock" true && return
        kill -CONT "$1"
        sleep 0.01
    done
    fail "the new PC could not be held still"
}

selection='user-folders,C:\Archiv,settings,apps'
start=$(date +%s)
start_pair "-cut"
# The cut lands among the files however fast this machine is: the new PC, ready to receive, is held
# still before it takes a byte, so the old PC can send no more than the connection holds; once the old
# PC shows bytes sent, its user presses Ctrl-C, and the new PC goes on with what had reached it.
wait_for_line "$work/old-pc-cut.out" '^Select \(' "$old_pid" "the old PC did not ask what to move"
wait_for_line "$work/new-pc-cut.out" '^The old PC is connected' "$new_pid" "the new PC did not get ready to receive"
hold "$new_pid"
echo "$selection" >&3
wait_for_line "$work/old-pc-cut.out" '[1-9][0-9.]* (B|KB|MB|GB) of' "$old_pid" "the old PC sent nothing"
kill -INT "$old_pid"
exec 3>&-
cut_rc=0
wait "$old_pid" || cut_rc=$?
old_pid=""
kill -CONT "$new_pid"
cut_new_rc=0
wait "$new_pid" || cut_new_rc=$?
new_pid=""
say "Old PC, cut by a Ctrl-C"
cat "$work/old-pc-cut.out"
say "New PC"
cat "$work/new-pc-cut.out"
[ "$cut_rc" -eq 130 ] || fail "relocra old-pc, cut by a Ctrl-C, ended with exit code $cut_rc"
grep -q 'run relocra old-pc again with the same new PC to resume' "$work/old-pc-cut.out" ||
    fail "the old PC did not say how to resume"
grep -q 'The old PC stopped the migration' "$work/new-pc-cut.out" || fail "the new PC did not see the old PC stop"
# Cut by the old PC, the run is interrupted, not cancelled: what was not sent yet is no failure. The
# one item whose content the cut broke off may count, when the broken socket is seen before the cut.
grep -q '^Files moved: [0-9]*, failed: [01], .*(interrupted)$' "$work/new-pc-cut.out" ||
    fail "the new PC's summary of the cut run does not read as interrupted, failing only what was in hand"
! grep -q 'cancelled' "$work/new-pc-cut.out" || fail "the new PC calls the cut run cancelled"

# Waits (at most two minutes) until the old PC, writing to $1, asks whether to resume; fails when it does not.
wait_for_resume_question() {
    for _ in $(seq 1200); do
        grep -q 'Resume the interrupted migration of .*? \[y/n\]' "$1" && break
        kill -0 "$old_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q 'Resume the interrupted migration' "$1" || { cat "$1"; fail "the old PC offered no resume"; }
}

# Waits up to 30 s for a PC's process to end; its exit code in bounded_rc, 124 when it still runs.
wait_bounded() {
    for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    bounded_rc=124
    kill -0 "$1" 2>/dev/null && return
    bounded_rc=0
    wait "$1" || bounded_rc=$?
}

# The PCs meet again and the old PC offers to resume; the user leaves with a Ctrl-C at that question.
# The old PC ends at once, and the migration stays open for the next meeting.
start_pair "-asked"
wait_for_resume_question "$work/old-pc-asked.out"
kill -INT "$old_pid"
wait_bounded "$old_pid"
asked_rc=$bounded_rc
old_pid=""
exec 3>&-
wait_bounded "$new_pid"
asked_new_rc=$bounded_rc
[ "$asked_new_rc" -ne 124 ] || kill -INT "$new_pid"
new_pid=""
say "Old PC, left at the question to resume"
cat "$work/old-pc-asked.out"
[ "$asked_rc" -eq 130 ] || fail "relocra old-pc, stopped at the question to resume, ended with exit code $asked_rc"
[ "$asked_new_rc" -ne 124 ] || fail "the new PC did not end once the old PC left"

start_pair ""
wait_for_resume_question "$work/old-pc.out"
echo y >&3
exec 3>&-

old_rc=0
wait "$old_pid" || old_rc=$?
old_pid=""
new_rc=0
wait "$new_pid" || new_rc=$?
new_pid=""
seconds=$(( $(date +%s) - start ))
kill -INT "$server_pid" 2>/dev/null || true
wait "$server_pid" || true
server_pid=""
trap - EXIT

say "Old PC, resumed"
cat "$work/old-pc.out"
say "New PC"
cat "$work/new-pc.out"
[ "$old_rc" -eq 0 ] || fail "relocra old-pc ended with exit code $old_rc"
[ "$new_rc" -eq 0 ] || fail "relocra new-pc ended with exit code $new_rc"
# The old PC's summary is the task's verdict: it names every file that failed.
grep -q '^Files moved: [0-9]*, failed: 0, ' "$work/old-pc.out" || fail "the old PC's summary is missing or has failures"
grep -q '^Files moved: .* at .*/s' "$work/old-pc.out" || fail "the old PC's summary has no rate"
grep -q '^Files moved: ' "$work/new-pc.out" || fail "the new PC showed no summary"
# Each application of the sample old PC: installed, as both PCs report, and on the new PC its
# uninstall entry, written by the installer it downloaded.
apps=("WeChat" "Tencent QQ" "DingTalk")
for app in "${apps[@]}"; do
    for pc in old-pc new-pc; do
        grep -qx "    $app: installed" "$work/$pc.out" || fail "the $pc shows no \"$app: installed\""
    done
done
tail -n 1 "$work/app-server.out"

say "History"
echo "(the history counts files and folders: the empty folder made on the new PC is one item more than the summary's files)"
"$relocra" --machine "$old" history
"$relocra" --machine "$new" history

say "Every received file against its source"
bash "$here/scripts/demo-verify.sh" "$old" "$new" "$work/new-before.sha256" "${apps[@]}"
echo "the migration, cut and resumed, took ${seconds} s"
