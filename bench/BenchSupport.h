// What the benchmarks share: the memcpy baseline they are judged against, and a per-pixel counter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zv::bench {

// Copies Bytes between two buffers that are already in memory, once per iteration: the bandwidth ceiling.
inline void RunWarmMemcpy(benchmark::State& State, std::size_t Bytes) {
    auto from = std::make_unique<std::uint8_t[]>(Bytes);
    auto to = std::make_unique<std::uint8_t[]>(Bytes);
    std::memset(from.get(), 1, Bytes);
    std::memset(to.get(), 2, Bytes);
    for (auto _ : State) {
        std::memcpy(to.get(), from.get(), Bytes);
        benchmark::ClobberMemory();
    }
}

// Time per pixel of the iterations run, Pixels a run.
inline benchmark::Counter PerPixel(const benchmark::State& State, double Pixels) {
    return benchmark::Counter(double(State.iterations()) * Pixels,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace zv::bench
