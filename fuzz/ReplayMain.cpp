// Runs a fuzz target once on each file named on the command line, or on each regular file under a
// directory named there, so that the targets' checks replay their corpora without the fuzzer. With
// --skip N the first N bytes of every file are left out (a bitmap file's 14-byte file header, to replay
// bitmap files as packed DIBs). A failed check aborts, as under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files a name stands for, in a fixed order.
std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& Name) {
    if (!std::filesystem::is_directory(Name)) return {Name};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Name))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t skip = 0;
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--skip" && i + 1 < argc) {
            skip = std::strtoul(argv[++i], nullptr, 10);
            continue;
        }
        if (!std::filesystem::exists(arg)) {
            std::fprintf(stderr, "%s: no such file or directory\n", arg.c_str());
            return 2;
        }
        for (const auto& file : FilesOf(arg)) {
            std::vector<std::uint8_t> bytes = ReadFile(file);
            bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(skip, bytes.size())));
            // A copy of exactly the input's size, so that the address sanitizer sees a read past its end.
            auto* data = new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)];
            std::copy(bytes.begin(), bytes.end(), data);
            LLVMFuzzerTestOneInput(data, bytes.size());
            delete[] data;
            ++replayed;
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return 0;
}
