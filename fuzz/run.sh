#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS seconds (default 60), seeded with the BMP
# Suite, the small files in fuzz/seeds and the inputs in fuzz/regressions. Exits non-zero when any target
# finds a crash, a leak, a hang (over 10 s for one input) or a sanitizer report; the input is kept in
# BUILD/artifacts. A crash input goes into fuzz/regressions/TARGET with its fix.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# Targets: bmpfile packeddib rle8decode rle4decode palettefile pngfile jpegfile drawandmap (default: all,
# one after the other).
# Environment: ZV_FUZZ_BUILD (build directory, default build/fuzz), ZV_BMPSUITE_DIR (default
# tests/data/bmpsuite), ZV_PNGSUITE_DIR (default tests/data/pngsuite), ZV_FUZZ_JOBS (build jobs, default 4), ZV_FUZZ_PARALLEL=1 (run the targets at the
# same time, one process each).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
all_targets=(bmpfile packeddib rle8decode rle4decode palettefile pngfile jpegfile drawandmap)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")
build=${ZV_FUZZ_BUILD:-build/fuzz}
suite=${ZV_BMPSUITE_DIR:-$PWD/tests/data/bmpsuite}
jobs=${ZV_FUZZ_JOBS:-4}
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z "$cxx" ]]; then
    echo "fuzz/run.sh: clang++ is needed (apt-get install clang-14 libclang-rt-14-dev)" >&2
    exit 2
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
    -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# Little-endian 32-bit field of a file at a byte offset.
field32() { od -An -t u4 --endian=little -j "$2" -N 4 "$1" | tr -d ' '; }

# Seeds: the bitmap files as they are; as packed DIBs (the same bytes without the 14-byte file header);
# and the run-length streams of the RLE8 and RLE4 files behind the three size bytes the RLE targets read
# first (width - 1 and height - 1, at most 255, and 0 for bottom-up).
bmp_seeds=(fuzz/seeds/bmp)
for dir in g q b x; do
    [[ -d "$suite/$dir" ]] && bmp_seeds+=("$suite/$dir")
done
derived="$build/seeds"
rm -rf "$derived"
mkdir -p "$derived/packeddib" "$derived/rle8" "$derived/rle4"
for dir in "${bmp_seeds[@]}"; do
    for file in "$dir"/*.bmp; do
        [[ -e "$file" ]] || continue
        name="$(basename "$dir")-$(basename "$file" .bmp)"
        tail -c +15 "$file" >"$derived/packeddib/$name"
        [[ $(stat -c %s "$file") -ge 54 && $(field32 "$file" 14) == 40 ]] || continue
        case $(field32 "$file" 30) in
            1) kind=rle8 ;;
            2) kind=rle4 ;;
            *) continue ;;
        esac
        width=$(field32 "$file" 18)
        height=$(field32 "$file" 22)
        width=$((width < 1 || width > 256 ? 255 : width - 1))
        height=$((height < 1 || height > 256 ? 255 : height - 1))
        {
            printf "\\$(printf %03o "$width")\\$(printf %03o "$height")\\000"
            tail -c +$(($(field32 "$file" 10) + 1)) "$file"
        } >"$derived/$kind/$name"
    done
done

# Per target: seed directories, dictionary, longest input.
configure() {
    case $1 in
        bmpfile) seeds=("${bmp_seeds[@]}") dict=fuzz/bmp.dict max_len=70000 ;;
        packeddib) seeds=("$derived/packeddib") dict=fuzz/bmp.dict max_len=70000 ;;
        rle8decode) seeds=(fuzz/seeds/rle8 "$derived/rle8") dict=fuzz/rle.dict max_len=20000 ;;
        rle4decode) seeds=(fuzz/seeds/rle4 "$derived/rle4") dict=fuzz/rle.dict max_len=20000 ;;
        palettefile) seeds=(fuzz/seeds/palette fuzz/seeds/bmp) dict=fuzz/palette.dict max_len=16384 ;;
        pngfile) seeds=(fuzz/seeds/png "${ZV_PNGSUITE_DIR:-$PWD/tests/data/pngsuite}/basic") dict=fuzz/png.dict max_len=70000 ;;
        jpegfile) seeds=(fuzz/seeds/jpeg) dict=fuzz/jpeg.dict max_len=70000 ;;
        drawandmap) seeds=("${bmp_seeds[@]}") dict=fuzz/bmp.dict max_len=20000 ;;
        *)
            echo "fuzz/run.sh: unknown target $1" >&2
            exit 2
            ;;
    esac
}

artifacts="$build/artifacts"
mkdir -p "$artifacts"

# Runs one target; its output goes to BUILD/TARGET.log.
fuzz_one() {
    local target=$1 corpus="$build/corpus/$1"
    configure "$target"
    seeds+=("fuzz/regressions/$target")
    mkdir -p "$corpus"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz/${target}_fuzz" "$corpus" "${seeds[@]}" -dict="$dict" -max_len="$max_len" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" >"$build/$target.log" 2>&1
}

# Reports one target's finished run; non-zero when it failed.
report() {
    local target=$1 status=$2 log="$build/$1.log"
    if [[ $status -eq 0 ]]; then
        local runs rate cov
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
        echo "== $target: $seconds s, $runs executions, $rate per second, $cov"
        return 0
    fi
    echo "== $target: FAILED, see $log" >&2
    grep -E 'ERROR|SUMMARY|check failed|Test unit written|runtime error' "$log" >&2 || tail -20 "$log" >&2
    return 1
}

status=0
if [[ ${ZV_FUZZ_PARALLEL:-0} == 1 ]]; then
    declare -A pids
    for target in "${targets[@]}"; do
        fuzz_one "$target" &
        pids[$target]=$!
    done
    for target in "${targets[@]}"; do
        result=0
        wait "${pids[$target]}" || result=$?
        report "$target" "$result" || status=1
    done
else
    for target in "${targets[@]}"; do
        echo "== $target: $seconds s"
        result=0
        fuzz_one "$target" || result=$?
        report "$target" "$result" || status=1
    done
fi
exit $status
