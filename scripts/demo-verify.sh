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

checked=0
bytes=0
bad=0
for root in "${roots[@]}"; do
    [ -d "$old/$root" ] || continue
    while IFS= read -r -d '' src; do
        rel="${src#"$old/"}"
        want=$(sha256sum "$src" | cut -d' ' -f1)
        size=$(stat -c %s "$src")
        dst="$new/$rel"
        ok=0
        if [ -f "$dst" ] && [ "$(sha256sum "$dst" | cut -d' ' -f1)" = "$want" ]; then
            ok=1
        elif [ -d "$(dirname "$dst")" ]; then
            # A name clash: the received copy sits beside the new PC's own file under another name.
            while IFS= read -r -d '' other; do
                if [ "$(sha256sum "$other" | cut -d' ' -f1)" = "$want" ]; then ok=1; break; fi
            done < <(find "$(dirname "$dst")" -maxdepth 1 -type f -print0)
        fi
        if [ "$ok" -eq 1 ]; then
            checked=$((checked + 1))
            bytes=$((bytes + size))
        else
            echo "NOT IDENTICAL OR MISSING: C:/$rel"
            bad=$((bad + 1))
        fi
    done < <(find "$old/$root" -type f -print0)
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
installed=$(sqlite3 "$registry" "$uninstall")
for app in "$@"; do
    if printf '%s\n' "$installed" | grep -qx -- "$app"; then
        echo "installed on the new PC: $app"
    else
        echo "NOT INSTALLED ON THE NEW PC: $app"
        bad=$((bad + 1))
    fi
done

echo "$checked files ($bytes bytes) identical to their source; $bad problems"
[ "$bad" -eq 0 ] && [ "$checked" -gt 0 ]
