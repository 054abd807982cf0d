#!/usr/bin/env bash
# Installs what is missing, builds and starts the program (with the arguments given, e.g. a bitmap to load).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the window and what it links; scripts/test.sh builds everything.
if ! cmake --build build/release --target help | grep -q '^jhqscreen:'; then
    echo "The window cannot be built: CMake did not find Qt 6 Widgets (package qt6-base-dev)." >&2
    exit 1
fi
cmake --build build/release --target jhqscreen -j "$(nproc 2>/dev/null || echo 2)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: start scripts/run.sh from a desktop session (DISPLAY or WAYLAND_DISPLAY unset)." >&2
    exit 1
fi
exec build/release/app/jhqscreen "$@"
