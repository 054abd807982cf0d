// The palette-generating reductions on a natural photograph, in nanoseconds per pixel, beside memcpy of
// the same pixel bytes in the same run. The photograph is a 24-bit bitmap file (bench/make-photo.sh makes
// it), named by the first argument or by ZV_BENCH_PHOTO; without it every benchmark is skipped.
//   build/bench/reduction_bench [PHOTO.bmp] [--benchmark_...]
// ZV_BENCH_OUTPUT=FOLDER also writes every reduction there once (for bench/psnr.py).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "image/convert/Converters.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelMemory.h"

namespace {

using namespace zv;

std::string gPhotoPath;
std::unique_ptr<TZvInternalDIB> gPhoto;   // 24 bits
std::unique_ptr<TZvInternalDIB> gPhoto8;  // its Low reduction to 8 bits: the source for 8 to 4 bits
std::string gSkipReason;

const TZvInternalDIB* Photo(benchmark::State& state, const std::unique_ptr<TZvInternalDIB>& photo) {
    if (!photo) state.SkipWithError(gSkipReason.c_str());
    return photo.get();
}

void SetPixelCounters(benchmark::State& state, const TZvDIBRecord& source) {
    const double pixels = double(source.Header.biWidth) * std::abs(source.Header.biHeight);
    state.counters["ns/pixel"] = bench::PerPixel(state, double(pixels));
    state.SetBytesProcessed(state.iterations() * std::int64_t(source.Size));
}

using TConverter = void (*)(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&);

void Reduce(benchmark::State& state, TConverter converter, bool eightBitSource) {
    const TZvInternalDIB* photo = Photo(state, eightBitSource ? gPhoto8 : gPhoto);
    if (photo == nullptr) return;
    int steps = 0;
    const TProgressStep progress = [&] { ++steps; };
    for (auto _ : state) {
        TZvDIBRecord dest;
        converter(photo->FDIB, dest, progress);
        benchmark::DoNotOptimize(dest.Bits);
        ReleasePixels(dest);
    }
    state.counters["steps/conversion"] = double(steps) / double(state.iterations());
    SetPixelCounters(state, photo->FDIB);
}

// memcpy of the photograph's 24-bit pixel bytes into memory that was already written once.
void Memcpy(benchmark::State& state) {
    const TZvInternalDIB* photo = Photo(state, gPhoto);
    if (photo == nullptr) return;
    const std::size_t bytes = static_cast<std::size_t>(photo->FDIB.Size);
    auto to = std::make_unique<std::uint8_t[]>(bytes);
    for (auto _ : state) {
        std::memcpy(to.get(), photo->FDIB.Bits, bytes);
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, photo->FDIB);
}

void LoadPhoto() {
    if (gPhotoPath.empty()) {
        gSkipReason = "no photograph: pass a 24-bit bitmap file or set ZV_BENCH_PHOTO (bench/make-photo.sh)";
        return;
    }
    try {
        TFileStream file(gPhotoPath, fmOpenRead);
        auto photo = std::make_unique<TZvInternalDIB>();
        photo->LoadFromStream(file);
        if (photo->FDIB.Header.biBitCount != 24) {
            gSkipReason = gPhotoPath + " is not a 24-bit bitmap file";
            return;
        }
        auto photo8 = std::make_unique<TZvInternalDIB>();
        TZvDIBRecord reduced;
        ConvertTrueColorTo8BitRGBLow(photo->FDIB, reduced, {});
        photo8->InstallDIB(reduced);
        gPhoto = std::move(photo);
        gPhoto8 = std::move(photo8);
    } catch (const std::exception& e) {
        gSkipReason = "cannot read " + gPhotoPath + ": " + e.what();
    }
}

// With ZV_BENCH_OUTPUT set to a folder, writes each reduction of the photograph there once, as a bitmap
// file, so that its quality can be measured (bench/psnr.py).
void WriteReductions(const char* Folder) {
    const struct {
        const char* Name;
        TConverter Convert;
        const TZvInternalDIB* Source;
    } reductions[] = {
        {"high8", ConvertTrueColorTo8BitRGBHigh, gPhoto.get()},
        {"high4", ConvertTrueColorTo4BitRGBHigh, gPhoto.get()},
        {"low8", ConvertTrueColorTo8BitRGBLow, gPhoto.get()},
        {"low4", ConvertTrueColorTo4BitRGBLow, gPhoto.get()},
        {"8to4", Convert8BitRGBTo4BitRGB, gPhoto8.get()},
    };
    for (const auto& r : reductions) {
        TZvInternalDIB image;
        TZvDIBRecord reduced;
        r.Convert(r.Source->FDIB, reduced, {});
        image.InstallDIB(reduced);
        TFileStream file(std::string(Folder) + "/" + r.Name + ".bmp", fmCreate);
        image.SaveToStream(file);
    }
}

}  // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reduce, TrueColorTo8BitHigh, ConvertTrueColorTo8BitRGBHigh, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reduce, TrueColorTo4BitHigh, ConvertTrueColorTo4BitRGBHigh, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reduce, TrueColorTo8BitLow, ConvertTrueColorTo8BitRGBLow, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reduce, TrueColorTo4BitLow, ConvertTrueColorTo4BitRGBLow, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reduce, 8BitTo4Bit, Convert8BitRGBTo4BitRGB, true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        gPhotoPath = argv[1];
    else if (const char* path = std::getenv("ZV_BENCH_PHOTO"))
        gPhotoPath = path;
    LoadPhoto();
    if (!gPhoto) std::cerr << "reduction_bench: " << gSkipReason << "\n";
    if (const char* folder = std::getenv("ZV_BENCH_OUTPUT"); folder != nullptr && gPhoto)
        WriteReductions(folder);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
