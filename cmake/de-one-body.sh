#!/usr/bin/env bash
# de-one-body.sh <nm> <objects.txt>: objects.txt holds "<library> <object file>" lines. Prints every
# DE:: function that the objects of more than one library define out of line, or that an object
# defines out of line while another holds an inline body of it (a header's beside the unit's), and
# fails when there is one.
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
    # "<object>:<address> T <name>" (binutils) or "<object>: <address> T <name>" (LLVM); a definition of
    # code out of line is of type T, an inline body that an object emitted of type W.
    match($0, /^[^:]+: ?[0-9a-fA-F]+ [TW] DE::/) {
        object = substr($0, 1, index($0, ":") - 1)
        kind = substr($0, RSTART + RLENGTH - 6, 1)
        printf "%s\t%s\t%s\t%s\n", substr($0, RSTART + RLENGTH - 4), library[object], kind, object
    }' | sort -t $'\t' -k1,1 -k2,2 -k3,3 | awk -F '\t' '
    function flush() {
        if (outOfLine > 1 || (outOfLine > 0 && inline > 0)) {
            bad++
            if (outOfLine > 1)
                print "DE:: function defined out of line by " outOfLine " libraries: " name
            else
                print "DE:: function defined out of line and with an inline body elsewhere: " name
            printf "%s", where
        }
    }
    $1 != name { flush(); name = $1; outOfLine = 0; inline = 0; where = ""; last = "" }
    $3 == "T" && $2 != last { outOfLine++; last = $2 }
    $3 == "W" { inline++ }
    { where = where "  " $2 ": " $4 ($3 == "W" ? " (inline)" : "") "\n" }
    END {
        flush()
        if (bad) {
            print bad " DE:: function(s) with more than one body: keep one, in the DE helper unit when several libraries need it."
            exit 1
        }
    }' >&2
