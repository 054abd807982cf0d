// Building the nearest-colour search of a palette, which every map onto a palette waits for before its
// first pixel (and a run of many files before its workers start): a palette of regular steps, random
// colours, and a grey ramp, whose cells along the grey line have long lists.
#include <benchmark/benchmark.h>

#include <random>

#include "image/convert/NearestColor.h"
#include "image/storage/PaletteColors.h"

namespace {

using namespace zv;

TZvPaletteColors PaletteOf(int Kind) {
    TZvPaletteColors palette{};
    std::mt19937 rng(5);
    for (int i = 0; i < 256; ++i) {
        const int steps = i % 252;  // 6 x 7 x 6 steps, the last four entries repeating the first
        palette[std::size_t(i)] =
            Kind == 0   ? RGBQUAD{BYTE(steps % 6 * 51), BYTE(steps / 6 % 7 * 42), BYTE(steps / 42 * 51), 0}
            : Kind == 1 ? RGBQUAD{BYTE(rng() % 256), BYTE(rng() % 256), BYTE(rng() % 256), 0}
                        : RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    return palette;
}

void BuildSearch(benchmark::State& State) {
    const TZvPaletteColors palette = PaletteOf(int(State.range(0)));
    for (auto _ : State) {
        const TZvNearestColor search(palette.data());
        benchmark::DoNotOptimize(&search);
    }
}

}  // namespace

// 0: regular steps, 1: random colours, 2: a grey ramp.
BENCHMARK(BuildSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
