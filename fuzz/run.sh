#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS seconds (default 60), seeded with the BMP
# Suite and the small files in fuzz/seeds. Exits non-zero when any target finds a crash, a leak, a hang
# (over 10 s for one input) or a sanitizer report; the input is kept in BUILD/artifacts.
#
#   fuzz/run.sh SECONDS
#
# Environment: ZV_FUZZ_BUILD (build directory, default build/fuzz), ZV_BMPSUITE_DIR (default
# ../shared/bmpsuite), ZV_FUZZ_JOBS (build jobs, default 4).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${ZV_FUZZ_BUILD:-build/fuzz}
suite=${ZV_BMPSUITE_DIR:-$(cd .. && pwd)/shared/bmpsuite}
jobs=${ZV_FUZZ_JOBS:-4}
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z "$cxx" ]]; then
    echo "fuzz/run.sh: clang++ is needed (apt-get install clang-14 libclang-rt-14-dev)" >&2
    exit 2
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
    -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# Seeds: the bitmap files as they are, and as packed DIBs (the same bytes without the 14-byte file header).
bmp_seeds=(fuzz/seeds/bmp)
for dir in g q b x; do
    [[ -d "$suite/$dir" ]] && bmp_seeds+=("$suite/$dir")
done
packed_seeds="$build/seeds/packeddib"
rm -rf "$packed_seeds"
mkdir -p "$packed_seeds"
for dir in "${bmp_seeds[@]}"; do
    for file in "$dir"/*.bmp; do
        [[ -e "$file" ]] || continue
        tail -c +15 "$file" >"$packed_seeds/$(basename "$dir")-$(basename "$file")"
    done
done

status=0
for target in bmpfile packeddib; do
    corpus="$build/corpus/$target"
    artifacts="$build/artifacts"
    mkdir -p "$corpus" "$artifacts"
    if [[ $target == packeddib ]]; then seeds=("$packed_seeds"); else seeds=("${bmp_seeds[@]}"); fi
    echo "== $target: $seconds s"
    log="$build/$target.log"
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz/${target}_fuzz" "$corpus" "${seeds[@]}" -dict=fuzz/bmp.dict -max_len=70000 \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
        echo "   $runs executions, $rate per second, $cov"
    else
        status=1
        echo "   FAILED: see $log" >&2
        grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$log" >&2 || tail -20 "$log" >&2
    fi
done
exit $status
