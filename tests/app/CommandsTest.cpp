/*
 * Runs RecolorBitmapFile on real files in the temporary directory and compares the bytes it leaves
 * behind. WritePalette and RecoloredTable describe the same 256 colours, one as palette text and
 * one as a BMP colour table, so a change to either needs the same change in the other. The
 * expected files come from the builder that made the input, with the colour table and its count
 * replaced. The failure cases start with an old output file in place and check that neither it nor
 * the set of live objects changes.
 */
#include "app/Commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/storage/DIBErrors.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TBmpBuilder;
using test::TempPath;
using test::WriteFileBytes;

// A palette file whose entry i is (i, 2i, 255 - i).
std::string WritePalette(const std::string& name, const std::string& tail = "") {
    // The reader skips three lines before the first entry, so this header must keep its three line
    // ends.
    std::string text = "header\r\n\r\n256\r\n";
    for (int i = 0; i < 256; ++i)
        text += std::to_string(i) + " " + std::to_string(2 * i) + " " + std::to_string(255 - i) + "\r\n";
    const std::string path = TempPath(name);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << text + tail;
    return path;
}

// WritePalette's colours in the BMP order blue, green, red, 0. A component keeps its low byte:
// entry 200 is the text 200 400 55, where 400 becomes 144, which gives the bytes 55, 144, 200, 0.
Bytes RecoloredTable() {
    Bytes table;
    for (int i = 0; i < 256; ++i)
        table.insert(table.end(), {BYTE(255 - i), BYTE(2 * i), BYTE(i), 0});
    return table;
}

struct RecolorCase {
    const char* name;
    TBmpBuilder source;
};

TEST(RecolorBitmapFile, GivesEveryDepthTheFileColoursAndKeepsItsPixels) {
    RecolorCase cases[] = {
        {"8 bits with 4 entries",
         [] {
             TBmpBuilder b;
             b.BitCount = 8;
             b.Width = 3;
             b.Height = 2;
             b.ClrUsed = 4;
             b.ColorTable = TBmpBuilder::RampColors(4);
             // Rows are padded to 4 bytes, so the last byte of each four is no pixel.
             b.Pixels = {0, 1, 3, 0, 2, 2, 1, 0};
             return b;
         }()},
        {"24 bits gains a colour table",
         [] {
             TBmpBuilder b;
             b.Width = 2;
             b.Pixels = {1, 2, 3, 4, 5, 6, 0, 0};
             return b;
         }()},
        {"1 bit keeps its depth",
         [] {
             TBmpBuilder b;
             b.BitCount = 1;
             b.Width = 9;
             b.ColorTable = TBmpBuilder::RampColors(2);
             // Nine 1-bit pixels need two bytes, the ninth being the top bit of 0x80; two more
             // bytes pad the row.
             b.Pixels = {0xA5, 0x80, 0, 0};
             return b;
         }()},
        {"4 bits keeps its depth",
         [] {
             TBmpBuilder b;
             b.BitCount = 4;
             b.Width = 3;
             b.ClrUsed = 5;
             b.ColorTable = TBmpBuilder::RampColors(5);
             // The bytes 0x12 0x40 hold the indices 1, 2, 4 and an unused half byte.
             b.Pixels = {0x12, 0x40, 0, 0};
             return b;
         }()},
        {"RLE8 stays compressed",
         [] {
             TBmpBuilder b;
             b.BitCount = 8;
             b.Compression = 1;
             b.Width = 4;
             b.Height = 1;
             b.ColorTable = TBmpBuilder::RampColors(256);
             // One run of four pixels of index 7, then the end-of-bitmap code 0, 1.
             b.Pixels = {4, 7, 0, 1};
             return b;
         }()},
    };
    const std::string palette = WritePalette("zv_recolor.pal");
    for (RecolorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = TempPath("zv_recolor_in.bmp");
        const std::string out = TempPath("zv_recolor_out.bmp");
        WriteFileBytes(in, c.source.Build());
        int displayed = 0;
        RecolorBitmapFile(in, palette, out, [&](TZvDIB& dib) {
            ++displayed;
            EXPECT_EQ(dib.InternalDIB()->FDIB.Header.biClrUsed, 256u);
        });
        EXPECT_EQ(displayed, 1);

        // A 1- or 4-bit image holds 256 entries but is written with the 2 or 16 its pixels can reach.
        TBmpBuilder expected = c.source;
        const int written = c.source.BitCount == 1 ? 2 : c.source.BitCount == 4 ? 16 : 256;
        expected.ClrUsed = written;
        expected.ColorTable = RecoloredTable();
        // At 4 bytes an entry, 8 bytes remain for 1 bit, 64 for 4 bits and 1024 for the other
        // depths.
        expected.ColorTable.resize(4 * written);
        EXPECT_EQ(ReadFileBytes(out), expected.Build());
    }
}

TEST(RecolorBitmapFile, TheLoadedFileCanBeTheOutput) {
    TBmpBuilder b;
    b.BitCount = 8;
    b.ColorTable = TBmpBuilder::RampColors(256);
    b.Pixels = {9, 0, 0, 0};
    const std::string path = TempPath("zv_recolor_inplace.bmp");
    WriteFileBytes(path, b.Build());
    // Input and output share one path, so the bitmap must be read completely before the output
    // replaces it. The null callback means that nothing is displayed.
    RecolorBitmapFile(path, WritePalette("zv_inplace.pal"), path, nullptr);
    b.ClrUsed = 256;  // the reader counts the entries that 0 stood for
    b.ColorTable = RecoloredTable();
    EXPECT_EQ(ReadFileBytes(path), b.Build());
}

TEST(RecolorBitmapFile, AFailureWritesNoOutputAndLeavesAnOldOneAlone) {
    TBmpBuilder good;
    good.Pixels = {1, 2, 3, 0};
    const std::string in = TempPath("zv_fail_in.bmp");
    WriteFileBytes(in, good.Build());
    const std::string notBmp = TempPath("zv_fail_not.bmp");
    // Offset 14 holds 40, a valid info header size, so it is the signature that makes the load
    // fail.
    WriteFileBytes(notBmp, Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0});
    const std::string goodPalette = WritePalette("zv_fail_good.pal");
    const std::string badPalette = TempPath("zv_fail_bad.pal");
    // After the three skipped lines the first entry is good and the x spoils the second, so the
    // error comes in the middle of the entries.
    std::ofstream(badPalette, std::ios::binary) << "h\r\nh\r\nh\r\n1 2 3\r\n1 x 3\r\n";
    const std::string out = TempPath("zv_fail_out.bmp");
    const std::string noDir = TempPath("zv_no_such_dir/out.bmp");

    struct Case {
        const char* name;
        std::string bitmap, palette, output;
        const char* className;
        std::string message;
    } cases[] = {
        {"missing bitmap", TempPath("zv_missing.bmp"), goodPalette, out, "EFOpenError",
         "ﾌｧｲﾙ " + TempPath("zv_missing.bmp") + " は開けません"},
        {"not a bitmap", notBmp, goodPalette, out, "EZvDIBInvalidDIBFile",
         "TZvInternalDIB.LoadFromFile: File type is invalid"},
        {"missing palette", in, TempPath("zv_missing.pal"), out, "EInOutError", "ﾌｧｲﾙが見つかりません"},
        {"bad palette entry", in, badPalette, out, "EInOutError", "入力値が数値ではありません"},
        {"output cannot be created", in, goodPalette, noDir, "EFCreateError",
         "ﾌｧｲﾙ " + noDir + " を作成できません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the run and compared after it, so an object that outlives the exception
        // shows up.
        const test::TLiveObjects before;
        WriteFileBytes(out, {'o', 'l', 'd'});
        int displayed = 0;
        EXPECT_EQ(test::ClassAndMessageOf<Exception>([&] {
                      RecolorBitmapFile(c.bitmap, c.palette, c.output, [&](TZvDIB&) { ++displayed; });
                  }),
                  std::string(c.className) + ": " + c.message);
        EXPECT_EQ(ReadFileBytes(out), (Bytes{'o', 'l', 'd'}));
        // The image is displayed before the output is created, so a failure to create it is the
        // one case here that has called the callback.
        EXPECT_EQ(displayed, std::string(c.className) == "EFCreateError" ? 1 : 0);
        EXPECT_EQ(test::TLiveObjects(), before);
    }
    // No temporary file is left beside the output.
    for (const auto& entry : std::filesystem::directory_iterator(::testing::TempDir()))
        EXPECT_EQ(entry.path().filename().string().find(".zv_fail_out.bmp."), std::string::npos)
            << entry.path();
}

}  // namespace
}  // namespace zv
