// Painting a large 8-bit image into the 32-bit drawing surface with one StretchDIBits, beside memcpy of
// the surface's bytes in the same run; and the clipped repaint of a window-sized part.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/system/FileMapping.h"

namespace {

using namespace zv;

constexpr int Width = 8000;
constexpr int Height = 6000;
constexpr int PartWidth = 1000;
constexpr int PartHeight = 800;

struct TInfo256 {
    BITMAPINFOHEADER Header{};
    RGBQUAD Colors[256]{};
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// An 8-bit image in pixel memory as the storage holds it (a mapping and its view), uncompressed or RLE8,
// and the window's drawing surface in a memory device context.
class TPaintScene {
  public:
    explicit TPaintScene(bool RunLength) {
        FInfo.Header =
            BITMAPINFOHEADER{40, Width, Height, 1, 8, RunLength ? BI_RLE8 : BI_RGB, 0, 0, 0, 256, 0};
        for (int i = 0; i < 256; ++i)
            FInfo.Colors[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 7), 0};
        std::vector<std::uint8_t> pixels = RunLength ? RunLengthRows() : PlainRows();
        FMapping = CreateFileMapping(std::uint32_t(pixels.size()));
        FBits = static_cast<std::uint8_t*>(MapViewOfFile(FMapping, 0, 0));
        std::memcpy(FBits, pixels.data(), pixels.size());
        FSurface = CreateDrawingSurface(Width, Height);
        FDC = CreateCompatibleDC(nullptr);
        FOld = SelectObject(FDC, FSurface);
        SetStretchBltMode(FDC, COLORONCOLOR);
        Paint();  // touch every page of the surface once
    }
    ~TPaintScene() {
        SelectObject(FDC, FOld);
        DeleteDC(FDC);
        DeleteObject(FSurface);
        UnmapViewOfFile(FBits);
        CloseHandle(FMapping);
    }

    int Paint() {
        return StretchDIBits(FDC, 0, 0, Width, Height, 0, 0, Width, Height, FBits, FInfo.Info(),
                             DIB_RGB_COLORS, SRCCOPY);
    }
    void Clip(const TRect& Rect) { SetClipRect(FDC, Rect); }

  private:
    static std::vector<std::uint8_t> PlainRows() {
        std::vector<std::uint8_t> pixels(std::size_t(Width) * Height);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint8_t(i * 131 + i / Width);
        return pixels;
    }
    // Rows of runs of 8 pixels, as a screenshot with flat areas compresses.
    static std::vector<std::uint8_t> RunLengthRows() {
        std::vector<std::uint8_t> stream;
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; x += 8) {
                stream.push_back(8);
                stream.push_back(std::uint8_t(x / 8 + y));
            }
            stream.push_back(0);
            stream.push_back(0);
        }
        stream.push_back(0);
        stream.push_back(1);
        return stream;
    }

    TInfo256 FInfo;
    HANDLE FMapping = nullptr;
    std::uint8_t* FBits = nullptr;
    HBITMAP FSurface = nullptr;
    HDC FDC = nullptr;
    HGDIOBJ FOld = nullptr;
};

void SetPixelCounters(benchmark::State& state, std::int64_t Pixels) {
    state.SetBytesProcessed(state.iterations() * Pixels * 4);  // bytes of the surface written
    state.counters["ns/pixel"] = bench::PerPixel(state, double(Pixels));
}

// memcpy of as many bytes as the surface holds, between two buffers already in memory.
void MemcpySurfaceBytes(benchmark::State& state) {
    bench::RunWarmMemcpy(state, std::size_t(Width) * Height * 4);
    SetPixelCounters(state, std::int64_t(Width) * Height);
}

void PaintWhole(benchmark::State& state) {
    TPaintScene scene(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.Paint());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, std::int64_t(Width) * Height);
}

void PaintClippedPart(benchmark::State& state) {
    TPaintScene scene(state.range(0) != 0);
    scene.Clip(TRect{3500, 2600, 3500 + PartWidth, 2600 + PartHeight});
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.Paint());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, std::int64_t(PartWidth) * PartHeight);
}

BENCHMARK(MemcpySurfaceBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(PaintWhole)->ArgName("rle8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PaintClippedPart)->ArgName("rle8")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
