#!/usr/bin/env bash
# Builds the Debian package: build/release/jhqscreen_VERSION_ARCH.deb (its path is the last line printed).
# Install it with: apt-get install ./build/release/jhqscreen_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) finds the libraries the programs need; CPack asks file(1) which files are
# programs.
scripts/install-deps.sh dpkg-dev file
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"
rm -f build/release/jhqscreen_*.deb
(cd build/release && cpack -G DEB >/dev/null)
ls build/release/jhqscreen_*.deb
