// zvfloor IN OUT SIZE [--sync] [--in-kernel]: the least a conversion command can do, as a benchmark's
// floor. Reads IN whole into fresh memory, as zvdib reads a bitmap, and saves SIZE bytes (IN's bytes,
// repeated when IN is shorter) to OUT the way zvdib saves, through a replacement file. Honours --sync as
// zvdib does. --in-kernel is the floor of a save that keeps the bytes out of the process, as cp does: IN
// is copied into the replacement file by the kernel (copy_file_range), with no fresh memory at all.
#include <unistd.h>

#include <algorithm>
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
        std::fprintf(stderr, "usage: zvfloor IN OUT SIZE [--sync] [--in-kernel]\n");
        return 2;
    }
    const auto option = [&](const char* name) {
        return std::any_of(argv + 4, argv + argc,
                           [&](const char* arg) { return std::strcmp(arg, name) == 0; });
    };
    try {
        TReplacementFile::UseDurableCommits(option("--sync"));
        TFileStream in(argv[1], fmOpenRead);
        const std::int64_t inSize = in.GetSize();
        const std::int64_t outSize = std::strtoll(argv[3], nullptr, 10);
        if (inSize <= 0 || outSize <= 0) return 2;
        if (option("--in-kernel")) {
            TReplacementFile out(argv[2]);
            auto* file = dynamic_cast<TFileStream*>(&out.Stream());
            if (file == nullptr) return 2;  // written in place, through memory
            for (std::int64_t written = 0; written < outSize;) {
                loff_t from = written % inSize;
                const ssize_t n =
                    ::copy_file_range(in.Handle(), &from, file->Handle(), nullptr,
                                      std::size_t(std::min(inSize - from, outSize - written)), 0);
                if (n <= 0) return 1;
                written += n;
            }
            out.Commit();
            return 0;
        }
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
