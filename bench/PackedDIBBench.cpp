// Reading and writing large packed DIBs through global memory blocks, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/BenchSupport.h"
#include "image/storage/InternalDIB.h"
#include "platform/system/GlobalMemory.h"

namespace {

using namespace zv;

constexpr int Width = 8000;
constexpr int Height = 6000;

// An image of the given depth (16 and 32 bits: as a block only), pixel bytes set to a pattern, saved as a
// packed DIB. The caller frees the block.
HGLOBAL MakeBlock(int bitCount) {
    const int heldBits = bitCount == 16 || bitCount == 32 ? 24 : bitCount;
    TZvInternalDIB dib;
    dib.ReleaseDIB();
    // Held rows at least as long as the 16- or 32-bit rows they stand in for.
    const int heldWidth = bitCount == 16 ? 2 * Width / 3 + 1 : bitCount == 32 ? 4 * Width / 3 + 1 : Width;
    dib.CreateDIB(heldWidth, Height, heldBits, heldBits == 8 ? 256 : 0);
    for (int i = 0; i < dib.FDIB.Size; ++i)
        dib.FDIB.Bits[i] = static_cast<std::uint8_t>(i * 131);
    HGLOBAL block = nullptr;
    dib.SaveToClipboardFormat(block);
    if (heldBits != bitCount) {  // the same bytes, taken as 16 or 32 bits per pixel
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
        header->biWidth = Width;
        header->biBitCount = static_cast<WORD>(bitCount);
        GlobalUnlock(block);
    }
    return block;
}

void Load(benchmark::State& state) {
    HGLOBAL block = MakeBlock(static_cast<int>(state.range(0)));
    TZvInternalDIB dib;
    for (auto _ : state) {
        dib.LoadFromClipboardFormat(block);
        benchmark::DoNotOptimize(dib.FDIB.Bits);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(GlobalSize(block)));
    state.counters["ns/pixel"] = bench::PerPixel(state, double(Width) * Height);
    GlobalFree(block);
}

void Save(benchmark::State& state) {
    HGLOBAL source = MakeBlock(static_cast<int>(state.range(0)));
    TZvInternalDIB dib;
    dib.LoadFromClipboardFormat(source);
    GlobalFree(source);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        HGLOBAL block = nullptr;
        dib.SaveToClipboardFormat(block);
        bytes = std::int64_t(GlobalSize(block));
        GlobalFree(block);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["ns/pixel"] = bench::PerPixel(state, double(Width) * Height);
}

// memcpy between two buffers that are already in memory: the bandwidth ceiling.
void Memcpy(benchmark::State& state) {
    const std::size_t bytes = std::size_t(Height) * LineSize(Width, state.range(0));
    bench::RunWarmMemcpy(state, bytes);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}

BENCHMARK(Memcpy)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(Save)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
