// Reading a 256-entry palette file of every kind, as zvdib and the window read it: opened by name, told
// apart, read. Each must cost well under a millisecond.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/Commands.h"

namespace {

using namespace zv;

// A palette of 256 known colours, written in each kind to a temporary file.
std::string WriteFixture(const std::string& Kind) {
    TPaletteRead palette;
    palette.Count = 256;
    // Red wraps modulo 256 and blue is the index, so no two entries are equal: entry 100 is red
    // 703 - 512 = 191, green 155, blue 100.
    for (int i = 0; i < 256; ++i)
        palette.Colors[std::size_t(i)] = RGBQUAD{BYTE(7 * i + 3), BYTE(255 - i), BYTE(i), 0};
    std::string bytes;
    // A kind that has a writer is saved by that writer; the branches below build the other kinds
    // by hand. A name matching neither leaves an empty file.
    if (const TPaletteKind* kind = FindPaletteKind(Kind); kind != nullptr && kind->Write != nullptr) {
        bytes = kind->Write(palette);
    } else if (Kind == "text") {
        bytes = "a\r\nb\r\nc\r\n";
        for (const RGBQUAD& c : palette.Colors)
            bytes += std::to_string(c.rgbRed) + " " + std::to_string(c.rgbGreen) + " " +
                     std::to_string(c.rgbBlue) + "\r\n";
    } else if (Kind == "raw" || Kind == "playpal") {
        // One copy is 256 * 3 = 768 bytes; playpal repeats it 14 times, 10752 bytes, yet ReadKind
        // still expects a count of 256.
        for (int copy = 0; copy < (Kind == "raw" ? 1 : 14); ++copy)
            for (const RGBQUAD& c : palette.Colors)
                bytes += {char(c.rgbRed), char(c.rgbGreen), char(c.rgbBlue)};
    } else if (Kind == "paint.net") {
        bytes = "; paint.net\n";
        for (const RGBQUAD& c : palette.Colors) {
            // Eight hex digits, the newline and the terminator take 10 of the 16 bytes; entry 0
            // gives FF03FF00.
            char line[16];
            std::snprintf(line, sizeof(line), "FF%02X%02X%02X\n", c.rgbRed, c.rgbGreen, c.rgbBlue);
            bytes += line;
        }
    }
    const std::string path = "/tmp/zv_palette_bench." + Kind;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadKind opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void ReadKind(benchmark::State& State, const std::string& Kind) {
    // Written once, outside the timed loop; the file must stay until the loop ends, since each
    // iteration opens it again by name.
    const std::string path = WriteFixture(Kind);
    for (auto _ : State) {
        const TPaletteRead read = ReadPaletteFile(path);
        benchmark::DoNotOptimize(read.Colors.data());
        // The message carries the kind the reader reported, which shows when a file was taken for
        // another kind.
        if (read.Count != 256) State.SkipWithError(("read " + read.Kind).c_str());
    }
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(ReadKind, text, std::string("text"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadKind, gpl, std::string("gpl"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadKind, jasc, std::string("jasc"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadKind, riff, std::string("riff"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadKind, act, std::string("act"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadKind, raw, std::string("raw"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadKind, playpal, std::string("playpal"))->Unit(benchmark::kMicrosecond);
// The label has no dot, but the string must keep it to match the comparison in WriteFixture.
BENCHMARK_CAPTURE(ReadKind, paintnet, std::string("paint.net"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReadKind, hex, std::string("hex"))->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
