#!/usr/bin/env bash
# de-one-body.sh <nm> <objects.txt>: objects.txt holds "<library> <object file>" lines. Prints every
# DE:: function that the objects of more than one library define, and fails when there is one.
set -euo pipefail
nm_tool=$1
list=$2

awk 'NF == 2 { print $2 }' "$list" | xargs -r "$nm_tool" -A -C --defined-only | awk -v list="$list" '
    BEGIN {
        while ((getline line < list) > 0) {
            split(line, field, " ")
            if (field[2] != "")
                library[field[2]] = field[1]
        }
    }
    # "<object>:<address> T <name>" (binutils) or "<object>: <address> T <name>" (LLVM); a strong
    # definition of code is of type T.
    match($0, /^[^:]+: ?[0-9a-fA-F]+ T DE::/) {
        object = substr($0, 1, index($0, ":") - 1)
        printf "%s\t%s\t%s\n", substr($0, RSTART + RLENGTH - 4), library[object], object
    }' | sort -t $'\t' -k1,1 -k2,2 | awk -F '\t' '
    function flush() {
        if (count > 1) {
            bad++
            print "DE:: function defined by " count " libraries: " name
            printf "%s", where
        }
    }
    $1 != name { flush(); name = $1; count = 0; where = ""; last = "" }
    $2 != last { count++; last = $2 }
    { where = where "  " $2 ": " $3 "\n" }
    END {
        flush()
        if (bad) {
            print bad " DE:: function(s) with more than one body: keep one, in the DE helper unit when several libraries need it."
            exit 1
        }
    }' >&2
