// Loading and saving large bitmap files through memory streams, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/BenchSupport.h"
#include "image/storage/InternalDIB.h"

namespace {

using namespace zv;

constexpr int Width = 8000;
constexpr int Height = 6000;

// A memory stream holding a bitmap file of the given depth, pixel bytes set to a pattern.
std::unique_ptr<TMemoryStream> MakeFile(int bitCount) {
    TZvInternalDIB dib;
    dib.ReleaseDIB();
    dib.CreateDIB(Width, Height, bitCount, bitCount == 8 ? 256 : 0);
    for (int i = 0; i < dib.FDIB.Size; ++i)
        dib.FDIB.Bits[i] = static_cast<std::uint8_t>(i * 131);
    auto stream = std::make_unique<TMemoryStream>();
    dib.SaveToStream(*stream);
    return stream;
}

void Load(benchmark::State& state) {
    auto file = MakeFile(static_cast<int>(state.range(0)));
    TZvInternalDIB dib;
    for (auto _ : state) {
        file->SetPosition(0);
        dib.LoadFromStream(*file);
        benchmark::DoNotOptimize(dib.FDIB.Bits);
    }
    state.SetBytesProcessed(state.iterations() * file->Size());
    state.counters["ns/pixel"] = bench::PerPixel(state, double(Width) * Height);
}

void Save(benchmark::State& state) {
    auto file = MakeFile(static_cast<int>(state.range(0)));
    TZvInternalDIB dib;
    file->SetPosition(0);
    dib.LoadFromStream(*file);
    TMemoryStream out;
    dib.SaveToStream(out);  // grow the output once
    for (auto _ : state) {
        out.SetPosition(0);
        dib.SaveToStream(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * out.Size());
    state.counters["ns/pixel"] = bench::PerPixel(state, double(Width) * Height);
}

// memcpy between two buffers that are already in memory: the bandwidth ceiling for both directions.
void Memcpy(benchmark::State& state) {
    const std::size_t bytes = std::size_t(Height) * LineSize(Width, state.range(0));
    bench::RunWarmMemcpy(state, bytes);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}

BENCHMARK(Memcpy)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(Save)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
