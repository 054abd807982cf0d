#include "platform/system/ReplacedFilesAside.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/system/ReplacementFile.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// However many replaced files come, and however fast, every one is closed by the time the closers are
// destroyed, and no more than a few dozen wait meanwhile (the closers start as they are needed). The saves
// hold what they wrote and leave nothing else behind.
TEST(ReplacedFilesAside, ClosesEveryReplacedFileByItsEnd) {
    std::string pattern = ::testing::TempDir() + "zv_aside_XXXXXX";
    const std::string dir = ::mkdtemp(pattern.data());
    constexpr int Files = 300;
    auto name = [&](int i) { return dir + "/f" + std::to_string(i) + ".bmp"; };
    for (int i = 0; i < Files; ++i)
        std::ofstream(name(i), std::ios::binary) << "the old file " << i;
    const int before = test::OpenHandleCount();
    int most = 0;
    {
        const TReplacedFilesAside aside;
        for (int i = 0; i < Files; ++i) {
            const std::string content = "new " + std::to_string(i);
            TReplacementFile file(name(i));
            file.Stream().WriteBuffer(content.data(), std::int64_t(content.size()));
            file.Commit();
            most = std::max(most, test::OpenHandleCount() - before);
        }
    }
    EXPECT_EQ(test::OpenHandleCount(), before);
    EXPECT_LE(most, 64 + 4 + 1) << "waiting, being closed, the folder remembered";
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, Files);
    for (int i = 0; i < Files; ++i) {
        std::ifstream in(name(i), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new " + std::to_string(i));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zv
