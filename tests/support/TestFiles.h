// Files of the running test: their paths, and their bytes written and read whole; the handles open.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zv::test {

// A path in the test's temporary folder that no other running test uses: ctest runs the tests of one file
// at the same time, and other checkouts may run the same tests beside them.
inline std::string TempPath(const std::string& Name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "zv" + std::to_string(::getpid()) + "_" +
           (info != nullptr ? std::string(info->name()) + "_" : std::string()) + Name;
}

inline void WriteFileBytes(const std::string& Path, const std::vector<std::uint8_t>& Content) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Content.data()), std::streamsize(Content.size()));
}

// Content in the file TempPath(Name) gives; its path.
inline std::string WriteTempFile(const std::string& Name, const std::vector<std::uint8_t>& Content) {
    const std::string path = TempPath(Name);
    WriteFileBytes(path, Content);
    return path;
}

// The file's bytes; none when it cannot be read.
inline std::vector<std::uint8_t> ReadFileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The handles this process has open.
inline int OpenHandleCount() {
    namespace fs = std::filesystem;
    return int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace zv::test
