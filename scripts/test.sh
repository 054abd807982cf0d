#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, checks what an install puts on the system and that the
# sources are formatted; then the tests under AddressSanitizer and UndefinedBehaviorSanitizer; then every
# fuzz target for 60 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

# xvfb and xclip: the system clipboard test runs an X server of its own and another program beside it;
# clang-format checks that every source is formatted as .clang-format says.
scripts/install-deps.sh xvfb xclip clang-format-14
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
scripts/check-install.sh
scripts/check-format.sh

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BUILD_BENCH=OFF -DZV_WERROR=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# Fuzzing: every target in fuzz/ for 60 seconds, built with clang's libFuzzer and the sanitizers; a crash,
# a leak, a hang (over 10 s for one input) or a sanitizer report fails.
scripts/install-deps.sh clang-14 libclang-rt-14-dev
ZV_FUZZ_JOBS="$jobs" fuzz/run.sh 60
