// zvbatchfloor PROCESSES OUTDIR IN...: the least a run of many files through `zvdib map --outdir` can do,
// as the batch benchmark's floor. PROCESSES processes take the files in turn, as zvdib's workers do; each
// reads its input whole into memory and saves, under the input's name in OUTDIR, as many bytes as the
// 8-bit image of a 24-bit input holds (its headers, 256 colours and a third of its pixel bytes), the way
// zvdib saves, through a replacement file, the files replaced closed off the saves' path as zvdib's
// workers close them. No pixel is looked at.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/ReplacedFilesAside.h"
#include "platform/system/ReplacementFile.h"
#include "platform/system/Streams.h"

namespace {

constexpr std::int64_t FileHeaders = 14 + 40;
constexpr std::int64_t ColourTable = 256 * 4;

// Reads Input whole and saves the size of its 8-bit image to Output; false with a line when it fails.
bool SaveOne(const std::string& Input, const std::string& Output, std::vector<std::uint8_t>& Bytes) {
    try {
        zv::TFileStream in(Input, zv::fmOpenRead);
        const std::int64_t size = in.GetSize();
        Bytes.resize(std::size_t(size));
        in.ReadBuffer(Bytes.data(), size);
        if (size <= FileHeaders) throw std::runtime_error("shorter than a bitmap's headers");
        const std::int64_t outSize = FileHeaders + ColourTable + (size - FileHeaders) / 3;
        zv::TReplacementFile out(Output);
        for (std::int64_t written = 0; written < outSize;) {
            const std::int64_t n = std::min(size, outSize - written);
            out.Stream().WriteBuffer(Bytes.data(), n);
            written += n;
        }
        out.Commit();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvbatchfloor: %s: %s\n", Input.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "zvbatchfloor: %s: cannot be read or saved\n", Input.c_str());
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zvbatchfloor PROCESSES OUTDIR IN...\n");
        return 2;
    }
    const int processes = std::max(1, std::atoi(argv[1]));
    const std::string folder = std::string(argv[2]) + "/";
    const std::vector<std::string> inputs(argv + 3, argv + argc);
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    auto* next = new (shared) std::atomic<std::size_t>(0);
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid > 0) continue;
        bool failed = false;
        {
            const zv::TReplacedFilesAside aside;
            const zv::TReplacementFile::TFoldersRemembered folders;
            const zv::TReplacementFile::TCleanupHandlersKept handlers;
            std::vector<std::uint8_t> bytes;
            for (std::size_t i; (i = next->fetch_add(1)) < inputs.size();) {
                const std::string& input = inputs[i];
                const std::size_t slash = input.find_last_of('/');
                failed |=
                    !SaveOne(input, folder + input.substr(slash == std::string::npos ? 0 : slash + 1), bytes);
            }
        }
        ::_exit(failed ? 1 : 0);
    }
    int status = 0;
    bool failed = false;
    while (::wait(&status) > 0)
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    return failed ? 1 : 0;
}
