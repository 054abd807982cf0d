// zvfloor IN OUT SIZE: the least a conversion command can do, as a benchmark's floor. Reads IN whole into
// fresh memory, as zvdib reads a bitmap, and saves SIZE bytes (IN's bytes, repeated when IN is shorter) to
// OUT the way zvdib saves, through a replacement file. Honours --sync after the operands as zvdib does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/system/LargeMemory.h"
#include "platform/system/ReplacementFile.h"
#include "platform/system/Streams.h"

int main(int argc, char** argv) {
    using namespace zv;
    if (argc < 4) {
        std::fprintf(stderr, "usage: zvfloor IN OUT SIZE [--sync]\n");
        return 2;
    }
    try {
        TReplacementFile::UseDurableCommits(argc > 4 && std::strcmp(argv[4], "--sync") == 0);
        TFileStream in(argv[1], fmOpenRead);
        const std::int64_t inSize = in.GetSize();
        const std::int64_t outSize = std::strtoll(argv[3], nullptr, 10);
        if (inSize <= 0 || outSize <= 0) return 2;
        std::uint8_t* const bytes = MapZeroedMemory(PageRounded(std::size_t(inSize)));
        if (bytes == nullptr) return 1;
        in.ReadBuffer(bytes, inSize);
        TReplacementFile out(argv[2]);
        for (std::int64_t written = 0; written < outSize;) {
            const std::int64_t n = std::min(inSize, outSize - written);
            out.Stream().WriteBuffer(bytes, n);
            written += n;
        }
        out.Commit();
        UnmapMemory(bytes, PageRounded(std::size_t(inSize)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvfloor: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "zvfloor: %s: cannot be read or saved\n", argv[1]);
        return 1;
    }
    return 0;
}
