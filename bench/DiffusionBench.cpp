// The error diffusion of a photograph onto a 256-colour palette, on 1, 2, 4, 8, 12 and as many threads as
// the mapping chooses (0), each kernel: milliseconds a mapping and nanoseconds a pixel. ZV_BENCH_PHOTO names
// a 24-bit bitmap file with a 40-byte header (bench/make-photo.sh makes one) and ZV_BENCH_PALETTE_IMAGE an
// 8-bit one whose colour table is the palette (`zvdib convert PHOTO OUT 8bit --quality high` makes one);
// without them a smooth synthetic picture and a spread palette stand in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "image/convert/PaletteMapping.h"
#include "image/storage/PixelMemory.h"

namespace {

using namespace zv;

std::vector<char> ReadAll(const char* Name) {
    std::ifstream in(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T Field(const std::vector<char>& File, std::size_t Offset) {
    T value;
    std::memcpy(&value, File.data() + Offset, sizeof value);
    return value;
}

struct TPicture {
    TZvDIBRecord Source;
    TZvPaletteColors Palette{};
};

// A 24-bit record of the bitmap file's pixels (a plain 40-byte header is assumed), or a 4000 x 3000 blend.
TPicture MakePicture() {
    TPicture p;
    BITMAPINFOHEADER& h = p.Source.Header;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biPlanes = 1;
    h.biBitCount = 24;
    const char* photo = std::getenv("ZV_BENCH_PHOTO");
    const char* paletteImage = std::getenv("ZV_BENCH_PALETTE_IMAGE");
    if (photo != nullptr && paletteImage != nullptr) {
        const std::vector<char> file = ReadAll(photo);
        h.biWidth = Field<std::int32_t>(file, 18);
        h.biHeight = Field<std::int32_t>(file, 22);
        const std::int64_t bytes = LineSize(h.biWidth, 24) * std::abs(h.biHeight);
        AllocatePixels(p.Source, bytes);
        std::memcpy(p.Source.Bits, file.data() + Field<std::uint32_t>(file, 10), std::size_t(bytes));
        const std::vector<char> table = ReadAll(paletteImage);
        std::memcpy(p.Palette.data(), table.data() + 54, sizeof p.Palette);
        return p;
    }
    h.biWidth = 4000;
    h.biHeight = 3000;
    const std::int64_t line = LineSize(h.biWidth, 24);
    AllocatePixels(p.Source, line * h.biHeight);
    std::mt19937 random(22);
    for (int y = 0; y < h.biHeight; ++y)
        for (int x = 0; x < h.biWidth; ++x) {
            std::uint8_t* px = p.Source.Bits + y * line + 3 * x;
            px[0] = std::uint8_t(128 + 127 * std::sin(x * 0.003 + y * 0.001));
            px[1] = std::uint8_t((x + y) * 255 / 7000);
            px[2] = std::uint8_t(std::min<unsigned>(255, y * 255 / 3000 + random() % 16));
        }
    for (RGBQUAD& q : p.Palette)
        q = RGBQUAD{BYTE(random()), BYTE(random()), BYTE(random()), 0};
    return p;
}

const TPicture& Picture() {
    static const TPicture picture = MakePicture();
    return picture;
}

void Diffuse(benchmark::State& State, TZvDitherMode Mode) {
    const TPicture& p = Picture();
    TZvMapOptions options;
    options.Dither = Mode;
    const int threads = int(State.range(0));
    for (auto _ : State) {
        TZvDIBRecord dest;
        ConvertToPalette(
            p.Source, dest, p.Palette, options, [] {}, threads);
        State.PauseTiming();
        ReleasePixels(dest);
        State.ResumeTiming();
    }
    State.counters["ns/pixel"] =
        bench::PerPixel(State, double(p.Source.Header.biWidth) * std::abs(p.Source.Header.biHeight));
}

BENCHMARK_CAPTURE(Diffuse, fs, zvdmFloydSteinberg)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(12)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Diffuse, jjn, zvdmJarvisJudiceNinke)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Diffuse, sierra_lite, zvdmSierraLite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
