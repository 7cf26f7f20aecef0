#!/usr/bin/env bash
# Installs the Debian packages the build and tests need; does nothing when all are present.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang lld libclang-rt-dev pkg-config make ccache curl
      libasio-dev nlohmann-json3-dev libtinyxml2-dev zlib1g-dev libminizip-dev
      libcurl4-openssl-dev libssl-dev libsqlite3-dev libxxhash-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      socat rsync sqlite3)
# The benchmarks (make bench) count system calls with strace.
[ "${1:-}" = bench ] && pkgs+=(strace)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
