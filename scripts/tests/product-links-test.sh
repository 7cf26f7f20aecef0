#!/usr/bin/env bash
# product-links-test.sh PROGRAM...: a shipped program carries no test kit. Its own dynamic section names
# no TLS library (the kit's HTTPS server and test CA bring it), and none of its symbols comes from the
# kit's namespace.
set -euo pipefail
failed=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if grep -q '^libssl' <<<"$needed"; then
        echo "$program needs $(grep '^libssl' <<<"$needed")"
        failed=1
    fi
    kit=$(nm -C "$program" | grep -c 'platform::testing::' || true)
    if [ "$kit" -ne 0 ]; then
        echo "$program holds $kit symbols of the test kit, for example:"
        nm -C "$program" | grep 'platform::testing::' | sed 's/^[0-9a-f ]*[A-Za-z] //; s/(.*//' | sort -u | head -5
        failed=1
    fi
done
exit $failed
