#!/usr/bin/env bash
# demo-verify-test.sh: demo-verify.sh's verdict on the applications of the new PC's registry, on a PC with
# many uninstall entries. The entries are read in name order, so an application's name comes long before
# the end of the list: its verdict must not depend on whether the rest of the list was read.
set -euo pipefail
verify="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/demo-verify.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# machine ROOT ENTRY...: a PC whose C:\Archiv holds one file and whose registry's 64-bit uninstall key
# holds the entries named, then enough others (sorted after them) to outgrow a pipe's buffer.
machine() {
    local root="$1"
    shift
    mkdir -p "$root/drives/C/Archiv"
    printf 'the same bytes on both PCs\n' >"$root/drives/C/Archiv/a.txt"
    {
        echo "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
        echo " uname TEXT NOT NULL, nlen INTEGER NOT NULL, written INTEGER NOT NULL, UNIQUE(parent, uname));"
        echo "BEGIN;"
        local id=1 parent=0 part
        for part in MACHINE SOFTWARE Microsoft Windows CurrentVersion Uninstall; do
            echo "INSERT INTO keys VALUES ($id, $parent, '$part', upper('$part'), length('$part'), 0);"
            parent=$id
            id=$((id + 1))
        done
        local name
        for name in "$@"; do
            echo "INSERT INTO keys VALUES ($id, $parent, '$name', upper('$name'), length('$name'), 0);"
            id=$((id + 1))
        done
        for i in $(seq 4000); do
            name="Zz application $i with a long name as installers give them"
            echo "INSERT INTO keys VALUES ($id, $parent, '$name', upper('$name'), length('$name'), 0);"
            id=$((id + 1))
        done
        echo "COMMIT;"
    } | sqlite3 "$root/registry.db"
}

failures=0
# expect NAME WANT_RC EXPECTED_LINE [ENTRY...]: runs the check against a new PC holding the entries.
expect() {
    local name="$1" want_rc="$2" line="$3"
    shift 3
    local case="$work/$name"
    mkdir -p "$case"
    machine "$case/old"
    machine "$case/new" "$@"
    (cd "$case/new/drives" && find . -type f -print0 | xargs -0 sha256sum) >"$case/before.sha256"
    local rc=0
    bash "$verify" "$case/old" "$case/new" "$case/before.sha256" DingTalk "Tencent QQ" WeChat \
        >"$case/out" 2>&1 || rc=$?
    if [ "$rc" -ne "$want_rc" ] || ! grep -qxF -- "$line" "$case/out"; then
        echo "FAILED: $name (exit code $rc, wanted $want_rc; wanted the line \"$line\"):"
        cat "$case/out"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

expect every-application-installed 0 "1 files (27 bytes) identical to their source; 0 problems" \
    DingTalk "Tencent QQ" WeChat
expect one-application-missing 1 "NOT INSTALLED ON THE NEW PC: DingTalk" "Tencent QQ" WeChat
[ "$failures" -eq 0 ]
