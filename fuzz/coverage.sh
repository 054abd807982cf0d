#!/usr/bin/env bash
# Line coverage of the readers that the fuzz corpus reaches: builds the fuzz targets with clang's source
# coverage, replays once every seed and every input that fuzz/run.sh added to its corpora, and reports per
# reader source file; the lines no input reached are listed in BUILD/uncovered.txt as FILE:LINE.
#
#   fuzz/coverage.sh
#
# Environment: ZV_FUZZ_BUILD (where fuzz/run.sh kept its corpora, default build/fuzz), ZV_COVERAGE_BUILD
# (default build/fuzz-coverage), ZV_BMPSUITE_DIR (default tests/data/bmpsuite), ZV_FUZZ_JOBS (build jobs,
# default 4). Needs llvm-profdata-14 and llvm-cov-14 (Debian's llvm-14).
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_build=${ZV_FUZZ_BUILD:-build/fuzz}
build=${ZV_COVERAGE_BUILD:-build/fuzz-coverage}
jobs=${ZV_FUZZ_JOBS:-4}
cxx=$(command -v clang++-14 || command -v clang++)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
    -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# The seeds fuzz/run.sh started from (it derived the packed-DIB and RLE ones into its build) and the
# inputs it added to the corpora.
suite=${ZV_BMPSUITE_DIR:-$PWD/tests/data/bmpsuite}
declare -A seeds=(
    [bmpfile]="fuzz/seeds/bmp $suite/g $suite/q $suite/b $suite/x"
    [packeddib]="$fuzz_build/seeds/packeddib"
    [rle8decode]="fuzz/seeds/rle8 $fuzz_build/seeds/rle8"
    [rle4decode]="fuzz/seeds/rle4 $fuzz_build/seeds/rle4"
    [palettefile]="fuzz/seeds/palette"
)
profiles="$build/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for target in bmpfile packeddib rle8decode rle4decode palettefile; do
    binary="$build/fuzz/${target}_fuzz"
    objects+=(-object "$binary")
    dirs=()
    for dir in "$fuzz_build/corpus/$target" ${seeds[$target]}; do
        [[ -d "$dir" ]] && dirs+=("$dir")
    done
    inputs=$(find "${dirs[@]}" -type f | wc -l)
    echo "== $target: $inputs inputs"
    LLVM_PROFILE_FILE="$profiles/$target.profraw" ASAN_OPTIONS=detect_leaks=0 \
        "$binary" -runs=0 "${dirs[@]}" >"$build/$target.replay.log" 2>&1
done
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$build/fuzz.profdata"

readers=(image/storage/InternalDIB_Read.cpp image/storage/InternalDIB_Packed.cpp image/storage/BitfieldExpansion.cpp
    image/convert/RleCodecs.cpp app/PaletteFile.cpp)
llvm-cov-14 report "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" "${readers[@]}"
# Every line with a count of 0, as FILE:LINE.
llvm-cov-14 export "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" -format=lcov "${readers[@]}" |
    awk -F'[:,]' '/^SF:/ { file = $2 } /^DA:/ && $3 == 0 { print file ":" $2 }' >"$build/uncovered.txt"
echo "lines no input reached: $build/uncovered.txt"
