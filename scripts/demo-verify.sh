#!/usr/bin/env bash
# demo-verify.sh OLD NEW BEFORE [APP...]: every file under the old PC's user folders and C:\Archiv must
# be on the new PC at the same path with the same SHA-256, or, where the new PC already had a file of
# that name, beside it under a new name; every file the new PC held before (BEFORE, sha256sum lines
# relative to its drives folder) must be unchanged; every empty folder must exist; every APP must have
# its uninstall entry in the new PC's registry (HKLM, 64-bit view).
set -euo pipefail
old="$1/drives/C"
new="$2/drives/C"
new_drives="$2/drives"
before=$(realpath "$3")
registry="$2/registry.db"
shift 3
user="Users/User"
roots=("$user/Desktop" "$user/Documents" "$user/Downloads" "$user/Music" "$user/Pictures" "$user/Videos" "Archiv")

# Every file is hashed by one sha256sum per tree, not one per file: the verdicts come from the tables.
declare -A new_hash dir_hashes size_of
hashes() { # hashes DIR ROOT...: "<sha256>  <path under DIR>" records, NUL-ended, for the roots present
    local dir="$1" present=()
    shift
    for root in "$@"; do [ -d "$dir/$root" ] && present+=("$root"); done
    [ ${#present[@]} -gt 0 ] || return 0
    (cd "$dir" && find "${present[@]}" -type f -print0 | xargs -0 -r sha256sum -z)
}
while IFS= read -r -d '' record; do
    rel="${record#*  }"
    new_hash["$rel"]="${record%%  *}"
    dir_hashes["${rel%/*}/${record%%  *}"]=1
done < <(hashes "$new" "${roots[@]}")
while IFS= read -r -d '' record; do
    size_of["${record#* }"]="${record%% *}"
done < <(cd "$old" && for root in "${roots[@]}"; do [ -d "$root" ] && find "$root" -type f -printf '%s %p\0'; done)

checked=0
bytes=0
bad=0
while IFS= read -r -d '' record; do
    want="${record%%  *}"
    rel="${record#*  }"
    # A name clash leaves the received copy beside the new PC's own file under another name.
    if [ "${new_hash["$rel"]-}" = "$want" ] || [ -n "${dir_hashes["${rel%/*}/$want"]-}" ]; then
        checked=$((checked + 1))
        bytes=$((bytes + ${size_of["$rel"]}))
    else
        echo "NOT IDENTICAL OR MISSING: C:/$rel"
        bad=$((bad + 1))
    fi
done < <(hashes "$old" "${roots[@]}")
for root in "${roots[@]}"; do
    [ -d "$old/$root" ] || continue
    while IFS= read -r -d '' dir; do
        rel="${dir#"$old/"}"
        [ -d "$new/$rel" ] || { echo "EMPTY FOLDER MISSING: C:/$rel"; bad=$((bad + 1)); }
    done < <(find "$old/$root" -type d -empty -print0)
done

if ! (cd "$new_drives" && sha256sum --quiet -c "$before"); then
    echo "a file the new PC held before the migration was changed"
    bad=$((bad + 1))
fi

# The machine's registry is a SQLite file of keys (parent, upper-case name) and values.
uninstall="SELECT name FROM keys WHERE parent = (SELECT id FROM keys WHERE uname = 'UNINSTALL' AND parent =
 (SELECT id FROM keys WHERE uname = 'CURRENTVERSION' AND parent = (SELECT id FROM keys WHERE uname = 'WINDOWS'
 AND parent = (SELECT id FROM keys WHERE uname = 'MICROSOFT' AND parent = (SELECT id FROM keys WHERE
 uname = 'SOFTWARE' AND parent = 1)))));"
# The names are kept in a table, not piped to a reader that may leave at the first match: the writer
# left behind would fail on its next line, and with pipefail that failure would read as a missing entry.
names=$(sqlite3 "$registry" "$uninstall")
declare -A installed
while IFS= read -r name; do
    installed["$name"]=1
done <<<"$names"
for app in "$@"; do
    if [ -n "${installed["$app"]-}" ]; then
        echo "installed on the new PC: $app"
    else
        echo "NOT INSTALLED ON THE NEW PC: $app"
        bad=$((bad + 1))
    fi
done

echo "$checked files ($bytes bytes) identical to their source; $bad problems"
[ "$bad" -eq 0 ] && [ "$checked" -gt 0 ]
