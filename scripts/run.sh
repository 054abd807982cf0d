#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"

if [ ! -x build/release/app/jhqscreen ]; then
    echo "The window is not built yet: only the image library and its tests exist so far." >&2
    exit 1
fi
exec build/release/app/jhqscreen "$@"
