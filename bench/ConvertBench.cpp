// The run-length codecs and the depth expansions on a 4000 x 3000 image, each beside memcpy of its
// output bytes measured in the same run: into memory already in use, and into new pixel memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "image/convert/Converters.h"
#include "image/storage/PixelMemory.h"

namespace {

using namespace zv;

constexpr int Width = 4000;
constexpr int Height = 3000;
constexpr double Pixels = double(Width) * Height;

using TConverter = void (*)(const TZvDIBRecord&, TZvDIBRecord&);

// An uncompressed image of the given depth: rows of runs (mean length about 8 pixels) of random values
// with stretches of noise between them, so that both run-length encoders meet runs and literals and the
// result fits.
TZvDIBRecord MakeImage(int BitCount) {
    TZvDIBRecord record;
    BITMAPINFOHEADER& h = record.Header;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = Width;
    h.biHeight = Height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(BitCount);
    h.biClrUsed = static_cast<DWORD>(ColorCountOf(BitCount));
    for (int i = 0; i < MaxColorTableEntries; ++i)
        record.Colors[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
    const std::int64_t line = LineSize(Width, BitCount);
    AllocatePixels(record, line * Height);

    std::mt19937 random(4000);
    std::geometric_distribution<int> runLength(1.0 / 8);
    const int levels = 1 << BitCount;
    for (int y = 0; y < Height; ++y) {
        std::uint8_t* row = record.Bits + line * y;
        int x = 0;
        while (x < Width) {
            const bool noise = random() % 8 == 0;
            const int length = std::min(Width - x, 1 + runLength(random));
            const int v = int(random() % levels);
            for (int i = 0; i < length; ++i, ++x) {
                const int p = noise ? int(random() % levels) : v;
                if (BitCount == 8)
                    row[x] = std::uint8_t(p);
                else if (BitCount == 4)
                    row[x / 2] |= std::uint8_t(p << (x % 2 == 0 ? 4 : 0));
                else
                    row[x / 8] |= std::uint8_t(p << (7 - x % 8));
            }
        }
    }
    return record;
}

// The benchmark's source images, made once.
const TZvDIBRecord& Source(int BitCount, bool Rle) {
    static std::map<std::pair<int, bool>, TZvDIBRecord> images;
    const auto key = std::make_pair(BitCount, Rle);
    auto found = images.find(key);
    if (found != images.end()) return found->second;
    TZvDIBRecord image;
    if (!Rle)
        image = MakeImage(BitCount);
    else if (BitCount == 8)
        Convert8BitRGBTo8BitRLE(Source(8, false), image);
    else
        Convert4BitRGBTo4BitRLE(Source(4, false), image);
    return images.emplace(key, image).first->second;
}

// Nanoseconds per pixel of memcpy of Bytes bytes between two buffers already in memory: the median of
// eleven copies.
double MemcpyNsPerPixel(std::int64_t Bytes) {
    static std::map<std::int64_t, double> measured;
    if (auto found = measured.find(Bytes); found != measured.end()) return found->second;
    auto from = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(Bytes));
    auto to = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(Bytes));
    std::memset(from.get(), 1, std::size_t(Bytes));
    std::memset(to.get(), 2, std::size_t(Bytes));
    std::vector<double> times;
    for (int i = 0; i < 11; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.get(), from.get(), std::size_t(Bytes));
        benchmark::ClobberMemory();
        times.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + 5, times.end());
    return measured[Bytes] = times[5] / Pixels;
}

// The same, into new pixel memory obtained for each copy (and released untimed), as every converter writes
// its result: the floor for a conversion that produces Bytes bytes.
double MemcpyToNewPixelMemoryNsPerPixel(std::int64_t Bytes) {
    static std::map<std::int64_t, double> measured;
    if (auto found = measured.find(Bytes); found != measured.end()) return found->second;
    auto from = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(Bytes));
    std::memset(from.get(), 1, std::size_t(Bytes));
    std::vector<double> times;
    for (int i = 0; i < 11; ++i) {
        TZvDIBRecord to;
        const auto start = std::chrono::steady_clock::now();
        AllocatePixels(to, Bytes);
        std::memcpy(to.Bits, from.get(), std::size_t(Bytes));
        benchmark::ClobberMemory();
        times.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
        ReleasePixels(to);
    }
    std::nth_element(times.begin(), times.begin() + 5, times.end());
    return measured[Bytes] = times[5] / Pixels;
}

// Times one conversion per iteration (obtaining the destination's pixel memory included, releasing it
// not) and reports nanoseconds per pixel beside memcpy of the output bytes.
void Convert(benchmark::State& state, TConverter Converter, int SourceBits, bool SourceRle) {
    const TZvDIBRecord& source = Source(SourceBits, SourceRle);
    std::int64_t outputBytes = 0;
    for (auto _ : state) {
        TZvDIBRecord dest;
        Converter(source, dest);
        state.PauseTiming();
        outputBytes = dest.Size;
        ReleasePixels(dest);
        state.ResumeTiming();
    }
    const double memcpyNs = MemcpyNsPerPixel(outputBytes);
    state.SetBytesProcessed(state.iterations() * outputBytes);
    state.counters["ns/pixel"] = bench::PerPixel(state, double(Pixels));
    state.counters["memcpy ns/pixel"] = memcpyNs;
    state.counters["memcpy new ns/pixel"] = MemcpyToNewPixelMemoryNsPerPixel(outputBytes);
    state.counters["output MB"] = double(outputBytes) / 1e6;
}

BENCHMARK_CAPTURE(Convert, 8BitRLETo8BitRGB, Convert8BitRLETo8BitRGB, 8, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 4BitRLETo4BitRGB, Convert4BitRLETo4BitRGB, 4, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 8BitRLEToTrueColor, Convert8BitRLEToTrueColor, 8, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 8BitRGBTo8BitRLE, Convert8BitRGBTo8BitRLE, 8, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 4BitRGBTo4BitRLE, Convert4BitRGBTo4BitRLE, 4, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 1BitRGBTo4BitRGB, Convert1BitRGBTo4BitRGB, 1, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 1BitRGBTo8BitRGB, Convert1BitRGBTo8BitRGB, 1, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 4BitRGBTo8BitRGB, Convert4BitRGBTo8BitRGB, 4, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 1BitRGBToTrueColor, Convert1BitRGBToTrueColor, 1, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 4BitRGBToTrueColor, Convert4BitRGBToTrueColor, 4, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, 8BitRGBToTrueColor, Convert8BitRGBToTrueColor, 8, false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
