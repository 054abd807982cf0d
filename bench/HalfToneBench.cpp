// The halftones and the one-bit reductions on a 12-megapixel image, beside memcpy of their output bytes and
// beside obtaining and filling fresh pixel memory of that size, in the same run.
//
// The images are synthetic: a smooth diagonal gradient in each channel with uniform noise of +-16 on top;
// a quarter of the pixels, chosen at random, are set to white (the key colour), so that the one-bit
// reductions meet matches at unpredictable places. The 8-bit and 4-bit images hold gradient indexes with
// noise into a colour table that has white at a few entries.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "bench/BenchSupport.h"
#include "image/convert/Converters.h"
#include "image/storage/PixelMemory.h"

namespace {

using namespace zv;

constexpr int Width = 4000;
constexpr int Height = 3000;
constexpr double Pixels = double(Width) * Height;
constexpr COLORREF KeyColor = RGB(255, 255, 255);

// Owns the pixel memory of a benchmark image.
struct TBenchImage {
    TZvDIBRecord Record;
    ~TBenchImage() { ReleasePixels(Record); }
};

std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

std::unique_ptr<TBenchImage> MakeImage(int BitCount) {
    auto image = std::make_unique<TBenchImage>();
    TZvDIBRecord& r = image->Record;
    r.Header.biSize = sizeof(BITMAPINFOHEADER);
    r.Header.biWidth = Width;
    r.Header.biHeight = Height;
    r.Header.biPlanes = 1;
    r.Header.biBitCount = static_cast<WORD>(BitCount);
    r.Header.biClrUsed = static_cast<DWORD>(ColorCountOf(BitCount));
    const int colors = ColorCountOf(BitCount);
    for (int i = 0; i < colors; ++i) {
        const int v = i * 255 / (colors - 1);
        r.Colors[i] = RGBQUAD{Clamp(255 - v), Clamp(v / 2 + 64), Clamp(v), 0};
    }
    for (int i = 0; i < colors; i += 5)
        r.Colors[i] = RGBQUAD{255, 255, 255, 0};
    const std::int64_t line = LineSize(Width, BitCount);
    AllocatePixels(r, line * Height);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> noise(-16, 16);
    std::uniform_int_distribution<int> quarter(0, 3);
    for (int y = 0; y < Height; ++y) {
        std::uint8_t* row = r.Bits + y * line;
        for (int x = 0; x < Width; ++x) {
            const int base = (x + y) * 255 / (Width + Height);
            if (BitCount == 24) {
                const bool white = quarter(random) == 0;
                row[3 * x] = white ? 255 : Clamp(255 - base + noise(random));
                row[3 * x + 1] = white ? 255 : Clamp(x * 255 / Width + noise(random));
                row[3 * x + 2] = white ? 255 : Clamp(y * 255 / Height + noise(random));
            } else {
                const int index = Clamp(base + noise(random)) * (colors - 1) / 255;
                if (BitCount == 8)
                    row[x] = static_cast<std::uint8_t>(index);
                else
                    row[x / 2] |= static_cast<std::uint8_t>((x & 1) != 0 ? index : index << 4);
            }
        }
    }
    return image;
}

void SetCounters(benchmark::State& state, std::int64_t OutputBytes) {
    state.SetBytesProcessed(state.iterations() * OutputBytes);
    state.counters["ns/pixel"] = bench::PerPixel(state, double(Pixels));
}

template <class TConvert>
void RunConverter(benchmark::State& state, int SourceBitCount, TConvert Convert) {
    auto source = MakeImage(SourceBitCount);
    std::int64_t outputBytes = 0;
    for (auto _ : state) {
        TZvDIBRecord dest;
        Convert(source->Record, dest);
        benchmark::DoNotOptimize(dest.Bits);
        outputBytes = dest.Size;
        ReleasePixels(dest);
    }
    SetCounters(state, outputBytes);
}

void HalfTone(benchmark::State& state) {
    RunConverter(state, 24, [](const TZvDIBRecord& s, TZvDIBRecord& d) { ConvertToHalfTone(s, d); });
}
void HalfToneBW(benchmark::State& state) {
    RunConverter(state, 24, [](const TZvDIBRecord& s, TZvDIBRecord& d) { ConvertToHalfToneBW(s, d); });
}
void TrueColorTo1Bit(benchmark::State& state) {
    RunConverter(state, 24,
                 [](const TZvDIBRecord& s, TZvDIBRecord& d) { ConvertTrueColorTo1BitRGB(s, d, KeyColor); });
}
void EightBitTo1Bit(benchmark::State& state) {
    RunConverter(state, 8,
                 [](const TZvDIBRecord& s, TZvDIBRecord& d) { Convert8BitTo1BitRGB(s, d, KeyColor); });
}
void FourBitTo1Bit(benchmark::State& state) {
    RunConverter(state, 4,
                 [](const TZvDIBRecord& s, TZvDIBRecord& d) { Convert4BitRGBTo1BitRGB(s, d, KeyColor); });
}

// memcpy of as many bytes as a converter writes (Arg: its bits per pixel) between two buffers already in
// memory: the bandwidth ceiling of the output side.
void MemcpyOutput(benchmark::State& state) {
    const std::size_t bytes = std::size_t(Height) * LineSize(Width, state.range(0));
    bench::RunWarmMemcpy(state, bytes);
    SetCounters(state, std::int64_t(bytes));
}

// What every converter pays before its first pixel: new pixel memory of the output size, written once.
void FreshPixelMemory(benchmark::State& state) {
    const std::int64_t bytes = std::int64_t(Height) * LineSize(Width, state.range(0));
    for (auto _ : state) {
        TZvDIBRecord dest;
        AllocatePixels(dest, bytes);
        std::memset(dest.Bits, 1, std::size_t(bytes));
        benchmark::ClobberMemory();
        ReleasePixels(dest);
    }
    SetCounters(state, bytes);
}

BENCHMARK(MemcpyOutput)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FreshPixelMemory)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HalfTone)->Unit(benchmark::kMillisecond);
BENCHMARK(HalfToneBW)->Unit(benchmark::kMillisecond);
BENCHMARK(TrueColorTo1Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(EightBitTo1Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(FourBitTo1Bit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
