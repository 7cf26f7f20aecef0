#!/usr/bin/env bash
# relocated-demo-test.sh BIN WORK [DEMO OPTIONS]: the demo run by relocra copied, with its libraries and
# its sample files, into a folder of its own. Nothing points back at the build: no RELOCRA_BIN_DIR, and
# every library the program loads is one of the copy's.
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$2
shift 2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

rm -rf "$work"
copy="$work/copy"
mkdir -p "$copy/bin" "$copy/lib"
cp "$bin/relocra" "$bin/AppServerStandIn" "$bin/FakeInstaller" "$copy/bin/"
cp -R "$bin/sample-files" "$copy/bin/"
cp -P "$bin"/../lib/*.so* "$copy/lib/"

export LD_LIBRARY_PATH="$copy/lib"
unset RELOCRA_BIN_DIR
outside=$(ldd "$copy/bin/relocra" | awk -v lib="$copy/lib/" '$3 ~ /^\// && index($3, lib) != 1 && index($3, "/lib") != 1 && index($3, "/usr/") != 1 {print $3}')
if [ -n "$outside" ]; then
    echo "relocra loads libraries from outside its copy: $outside" >&2
    exit 1
fi
bash "$here/scripts/demo.sh" --bin "$copy/bin" --work "$work/demo" "$@"
