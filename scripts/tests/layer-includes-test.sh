#!/usr/bin/env bash
# layer-includes-test.sh LOWER UPPER...: the folders are layers, each above those before it; no file of
# a folder includes a header of a folder above it. Headers are found by file name, as the build's
# include paths find them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
failed=0
folders=("$@")
for ((i = 0; i < ${#folders[@]}; i++)); do
    for ((j = i + 1; j < ${#folders[@]}; j++)); do
        lower="$root/${folders[i]}" upper="$root/${folders[j]}"
        while IFS= read -r header; do
            name=$(basename "$header")
            hits=$(grep -rlE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?${name//./\\.}[\">]" \
                "$lower" || true)
            if [ -n "$hits" ]; then
                echo "${folders[i]} includes ${folders[j]}/${name}:"
                sed "s|^$root/|  |" <<<"$hits"
                failed=1
            fi
        done < <(find "$upper" -name '*.h' -not -path '*/tests/*')
    done
done
exit $failed
