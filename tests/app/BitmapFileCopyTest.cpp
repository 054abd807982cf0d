#include "app/BitmapFileCopy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "app/Commands.h"
#include "image/ZvDIB.h"
#include "image/storage/DIBErrors.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/Raises.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFileBytes;
using test::TBmpBuilder;
using test::TempPath;
using test::WriteFileBytes;

// The files of the folder whose names hold Name's (the file itself, and any temporary file beside it).
std::ptrdiff_t FilesNamedAfter(const std::string& Name) {
    const std::string base = fs::path(Name).filename().string();
    return std::count_if(fs::directory_iterator(fs::path(Name).parent_path()), {},
                         [&](const fs::directory_entry& e) {
                             return e.path().filename().string().find(base) != std::string::npos;
                         });
}

// Entry i is (i, 2i, 255 - i), with a reserved byte that neither path may write.
TZvPaletteColors TestColors() {
    TZvPaletteColors colors{};
    for (int i = 0; i < 256; ++i)
        colors[std::size_t(i)] = RGBQUAD{BYTE(255 - i), BYTE(2 * i), BYTE(i), 0x5A};
    return colors;
}

// The file as the whole image loaded, recoloured (or not) and saved gives it; nothing where it does not
// load.
std::optional<Bytes> RecoloredByLoading(const std::string& in, const std::string& out, bool recolour = true) {
    TZvDIB dib;
    try {
        dib.LoadFromFile(in);
    } catch (const Exception&) {
        return std::nullopt;
    }
    if (recolour) {
        dib.SetPaletteSize(256);
        ApplyPaletteColors(dib, TestColors());
    }
    dib.SaveToFile(out, TZvImageFormat::Bitmap);
    return ReadFileBytes(out);
}

// The file as the copy gives it; nothing where the copy does not apply.
std::optional<Bytes> RecoloredByCopy(const std::string& in, const std::string& out, bool recolour = true) {
    TBitmapFileCopy copy(in);
    if (!copy.Applies()) return std::nullopt;
    if (recolour) copy.ApplyPaletteColors(TestColors());
    copy.SaveToFile(out);
    return ReadFileBytes(out);
}

// The pixel format that Format gives, as a number, or "invalid".
std::string FormatName(const std::function<TZvPixelFormat()>& Format) {
    try {
        return std::to_string(int(Format()));
    } catch (const EZvDIBInvalidDIB&) {
        return "invalid";
    }
}

std::vector<std::string> SuiteFiles() {
    std::vector<std::string> files;
    for (const char* folder : {"g", "q", "b", "x"}) {
        const fs::path dir = fs::path(ZV_BMPSUITE_DIR) / folder;
        if (!fs::is_directory(dir)) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".bmp") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BitmapFileCopy, WritesWhatLoadingAndSavingWritesForEveryFileOfTheSuiteItAppliesTo) {
    std::vector<std::string> copied, loaded;
    for (const std::string& file : SuiteFiles()) {
        SCOPED_TRACE(file);
        const std::optional<Bytes> expected = RecoloredByLoading(file, TempPath("loaded.bmp"));
        std::optional<Bytes> actual;
        try {
            actual = RecoloredByCopy(file, TempPath("copied.bmp"));
        } catch (const Exception& e) {
            EXPECT_FALSE(expected) << "the copy refused a file that loads: " << e.Message();
            continue;
        }
        const std::string name =
            fs::path(file).parent_path().filename().string() + "/" + fs::path(file).filename().string();
        if (!actual) {
            loaded.push_back(name);
            continue;
        }
        copied.push_back(name);
        ASSERT_TRUE(expected) << "the copy saved a file that does not load";
        EXPECT_EQ(*actual, *expected);
        // Saved as it was read, and the pixel format that a conversion compares with.
        EXPECT_EQ(RecoloredByCopy(file, TempPath("copied.bmp"), false),
                  RecoloredByLoading(file, TempPath("loaded.bmp"), false));
        TZvDIB dib;
        dib.LoadFromFile(file);
        const TBitmapFileCopy copy(file);
        EXPECT_EQ(FormatName([&] { return copy.PixelFormat(); }),
                  FormatName([&] { return dib.GetPixelFormat(); }));
    }
    // Both paths are taken: run-length, core-header and top-down files are copied; bit fields and rows
    // that the file leaves short are loaded.
    for (const char* name : {"g/pal8.bmp", "g/pal8rle.bmp", "g/pal4.bmp", "g/pal1.bmp", "g/rgb24.bmp",
                             "g/pal8os2.bmp", "g/pal8v5.bmp", "g/pal8w124.bmp", "q/pal8offs.bmp"})
        EXPECT_NE(std::find(copied.begin(), copied.end(), name), copied.end()) << name;
    for (const char* name : {"g/rgb16.bmp", "g/rgb32bf.bmp", "q/pal8os2sp.bmp"})
        EXPECT_NE(std::find(loaded.begin(), loaded.end(), name), loaded.end()) << name;
}

TBmpBuilder Eight(int entries) {
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = 3;
    b.Height = 2;
    b.ClrUsed = std::uint32_t(entries);
    b.ColorTable = TBmpBuilder::RampColors(entries);
    b.Pixels = {0, 1, 3, 9, 2, 2, 1, 7};
    return b;
}

struct CopyCase {
    const char* name;
    TBmpBuilder source;
    bool copied;
};

TEST(BitmapFileCopy, CopiesExactlyWhereTheWriterGivesBackThePixelBytes) {
    CopyCase cases[] = {
        {"256 entries", Eight(256), true},
        {"4 entries, the table grows", Eight(4), true},
        {"trailing bytes past bfSize",
         [] {
             TBmpBuilder b = Eight(4);
             b.FileSize = 14 + 40 + 16 + 8;
             b.Pixels.insert(b.Pixels.end(), {0xEE, 0xEE, 0xEE});
             return b;
         }(),
         true},
        {"rows the file leaves short",
         [] {
             TBmpBuilder b = Eight(4);
             b.Pixels.resize(5);
             return b;
         }(),
         false},
        {"a later header with a gap",
         [] {
             TBmpBuilder b = Eight(4);
             b.HeaderSize = 124;
             b.Gap = {1, 2, 3, 4, 5};
             b.OffBits = 14 + 124 + 16 + 5;
             return b;
         }(),
         true},
        {"24 bits gains a table",
         [] {
             TBmpBuilder b;
             b.Width = 2;
             b.Pixels = {1, 2, 3, 4, 5, 6, 0, 0};
             return b;
         }(),
         true},
        {"16 bits are expanded",
         [] {
             TBmpBuilder b;
             b.BitCount = 16;
             b.Width = 2;
             b.Pixels = {1, 2, 3, 4};
             return b;
         }(),
         false},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = TempPath("case.bmp");
        WriteFileBytes(in, c.source.Build());
        const std::optional<Bytes> expected = RecoloredByLoading(in, TempPath("loaded.bmp"));
        ASSERT_TRUE(expected);
        const std::optional<Bytes> actual = RecoloredByCopy(in, TempPath("copied.bmp"));
        EXPECT_EQ(actual.has_value(), c.copied);
        if (actual) {
            EXPECT_EQ(*actual, *expected);
        }
    }
}

TEST(BitmapFileCopy, AFileShortOfItsPixelsOrChangedBeforeTheCopyFailsAsTheReaderDoesAndLeavesTheOutput) {
    const std::string in = TempPath("short.bmp"), out = TempPath("short-out.bmp");
    const Bytes old = {'o', 'l', 'd'};
    TBmpBuilder claimed = Eight(4);
    claimed.FileSize = 14 + 40 + 16 + 8 + 100;  // more pixels than the file holds
    WriteFileBytes(in, claimed.Build());
    WriteFileBytes(out, old);
    EXPECT_EQ(test::MessageOf<EReadError>([&] { TZvDIB().LoadFromFile(in); }), SReadError);
    // Left to the load, which raises before anything is written.
    EXPECT_FALSE(TBitmapFileCopy(in).Applies());

    // A file cut, or rewritten, by another process after its headers were read.
    const std::function<void()> changes[] = {
        [&] { fs::resize_file(in, 14 + 40 + 1024 + 3); },
        [&] {
            Bytes other = Eight(256).Build();
            other.back() ^= 1;
            WriteFileBytes(in, other);
        },
    };
    for (const auto& change : changes) {
        WriteFileBytes(in, Eight(256).Build());
        TBitmapFileCopy copy(in);
        ASSERT_TRUE(copy.Applies());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // past the clock's step
        change();
        EXPECT_EQ(test::MessageOf<EReadError>([&] { copy.SaveToFile(out); }), SReadError);
        EXPECT_EQ(ReadFileBytes(out), old);
        EXPECT_EQ(FilesNamedAfter(out), 1);  // no temporary file left
    }
}

TEST(BitmapFileCopy, ReadsNothingFromAPipeWhichTheLoadThenReadsWhole) {
    const Bytes file = Eight(4).Build();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], file.data(), file.size()), ssize_t(file.size()));
    ::close(pipeEnds[1]);
    EXPECT_FALSE(TBitmapFileCopy("/proc/self/fd/" + std::to_string(pipeEnds[0])).Applies());
    Bytes left(file.size() + 1);
    const ssize_t got = ::read(pipeEnds[0], left.data(), left.size());
    ::close(pipeEnds[0]);
    EXPECT_EQ(got, ssize_t(file.size()));
}

TEST(BitmapFileCopy, WritesTheSameBytesWhereTheTargetIsWrittenInPlaceOrStraight) {
    const std::string in = TempPath("linked-in.bmp"), out = TempPath("linked.bmp"), link = TempPath("link");
    WriteFileBytes(in, Eight(4).Build());
    const std::optional<Bytes> expected = RecoloredByLoading(in, TempPath("loaded.bmp"));
    ASSERT_TRUE(expected);
    // Two hard links: the bytes wait in memory and are written over the file itself.
    WriteFileBytes(out, Bytes(5000, 7));
    fs::remove(link);
    fs::create_hard_link(out, link);
    EXPECT_EQ(RecoloredByCopy(in, out), *expected);
    EXPECT_EQ(ReadFileBytes(link), *expected);
    fs::remove(link);

    // A pipe is written straight, through a buffer.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    TBitmapFileCopy copy(in);
    copy.ApplyPaletteColors(TestColors());
    copy.SaveToFile("/proc/self/fd/" + std::to_string(pipeEnds[1]));
    ::close(pipeEnds[1]);
    Bytes piped(expected->size() + 1);
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(pipeEnds[0], piped.data() + got, piped.size() - got)) > 0;)
        got += std::size_t(n);
    ::close(pipeEnds[0]);
    piped.resize(got);
    EXPECT_EQ(piped, *expected);

    // A device that takes nothing fails the save as a write does.
    EXPECT_THROW(copy.SaveToFile("/dev/full"), EWriteError);
}

}  // namespace
}  // namespace zv
