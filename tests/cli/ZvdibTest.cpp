// zvdib as a user runs it: exit status, standard output and standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/system/WinTypes.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::RunProgram;
using test::TBmpBuilder;
using test::TempPath;
using test::WriteTempFile;

// Starts the built zvdib as a separate process for each command and compares exit status, standard
// error and written bytes with values worked out here. A test typically builds a small bitmap with
// TBmpBuilder, writes it to a temporary file, runs the command and compares the output with a
// second builder's bytes, so headers, colour table and row padding count as much as pixels. Wrong
// usage is expected to end with status 2, unusable input with status 1. Some temporary names recur
// between tests, so each test writes the inputs it needs before running the program.
std::string GreyPalette() {
    std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
    for (int i = 0; i < 256; ++i)
        text += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + "\r\n";
    const std::string path = TempPath("zvdib_grey.pal");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The smallest image that still has the awkward parts: a negative height for top-down rows, a
// colour table of two entries, and a width of 3 that needs one padding byte per row. The pixel
// bytes are therefore the rows 0 1 1 and 1 0 0, each followed by a zero. The file comes to 14 + 40
// + 8 + 8 = 70 bytes, a sum that the truncation test relies on.
TBmpBuilder EightBitImage() {
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = 3;
    b.Height = -2;
    b.ClrUsed = 2;
    b.ColorTable = TBmpBuilder::RampColors(2);
    b.Pixels = {0, 1, 1, 0, 1, 0, 0, 0};
    return b;
}

TEST(Zvdib, InfoDescribesABitmapFile) {
    const auto result =
        RunProgram(ZVDIB_PATH, {"info", WriteTempFile("zvdib_info.bmp", EightBitImage().Build())});
    EXPECT_EQ(result.Status, 0) << result.Err;
    // height is the absolute value and biHeight the signed field, so both lines are needed to see
    // a top-down image. pixelbytes counts the padding: 2 rows of 4 bytes give 8.
    EXPECT_EQ(result.Out,
              "width: 3\nheight: 2\nbiHeight: -2\nbitcount: 8\ncompression: 0\nclrused: 2\n"
              "pixelformat: 8bit\npixelbytes: 8\nfileformat: bmp\n");
    TBmpBuilder odd = EightBitImage();
    odd.Compression = 2;  // RLE4 at 8 bits is held but has no pixel format
    EXPECT_NE(RunProgram(ZVDIB_PATH, {"info", WriteTempFile("zvdib_odd.bmp", odd.Build())})
                  .Out.find("pixelformat: invalid"),
              std::string::npos);
}

TEST(Zvdib, RecolorWritesWhatTheLoadCommandWrites) {
    const std::string out = TempPath("zvdib_recolored.bmp");
    const auto result = RunProgram(
        ZVDIB_PATH, {"recolor", WriteTempFile("zvdib_in.bmp", EightBitImage().Build()), GreyPalette(), out});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    // Recolouring may change the colour table and what depends on its size, nothing else. The
    // table grows from 2 to 256 entries, which moves the pixels from byte 62 to 14 + 40 + 1024 =
    // 1078, while the indices and the top-down height stay.
    TBmpBuilder expected = EightBitImage();
    expected.ClrUsed = 256;
    expected.ColorTable.clear();
    for (int i = 0; i < 256; ++i)
        expected.ColorTable.insert(expected.ColorTable.end(),
                                   {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
    EXPECT_EQ(ReadFileBytes(out), expected.Build());
}

// A file saved by name copies the pixel bytes where it can; standard output takes the whole image
// through memory. Both give the same bytes.
TEST(Zvdib, RecolorAndConvertToAFileWriteWhatTheyWriteToStandardOutput) {
    const std::string suite = ZV_BMPSUITE_DIR;
    const std::string palette = GreyPalette();
    for (const std::string& in :
         {WriteTempFile("zvdib_in.bmp", EightBitImage().Build()), suite + "/g/pal8rle.bmp",
          suite + "/g/pal4.bmp", suite + "/g/rgb16.bmp", suite + "/q/pal8os2sp.bmp"}) {
        SCOPED_TRACE(in);
        const std::string out = TempPath("zvdib_recolored.bmp");
        const auto saved = RunProgram(ZVDIB_PATH, {"recolor", in, palette, out});
        EXPECT_EQ(saved.Status, 0) << saved.Err;
        const auto written = RunProgram(ZVDIB_PATH, {"recolor", in, palette, "-"});
        EXPECT_EQ(written.Status, 0) << written.Err;
        // Read before the conversions below, which write to the same output name.
        const Bytes file = ReadFileBytes(out);
        EXPECT_EQ(std::string(file.begin(), file.end()), written.Out);
        // A conversion to the format the file has: copied where the recolour is.
        for (const char* format : {"8bit", "24bit", "8bitrle", "4bit"}) {
            SCOPED_TRACE(format);
            const auto converted = RunProgram(ZVDIB_PATH, {"convert", in, out, format});
            const auto streamed = RunProgram(ZVDIB_PATH, {"convert", in, "-", format});
            // Only agreement is asked for here, since a source and format pair may be refused;
            // both routes must then refuse it alike. The bytes are compared only after success,
            // because a refused conversion can leave the previous output in place.
            EXPECT_EQ(converted.Status, streamed.Status) << converted.Err;
            const Bytes bytes = ReadFileBytes(out);
            if (converted.Status == 0) {
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), streamed.Out);
            }
        }
    }
    // Pixels that the file lacks: the input is named, the output stays as it was.
    TBmpBuilder truncated = EightBitImage();
    // The file has 70 bytes, but its header claims 50 more, 120 in all.
    truncated.FileSize = 14 + 40 + 8 + 8 + 50;
    const std::string in = WriteTempFile("zvdib_truncated.bmp", truncated.Build());
    // The old content is a marker: it survives only if the program finds the input too short
    // before it replaces the output.
    const std::string out = WriteTempFile("zvdib_kept.bmp", {'o', 'l', 'd'});
    const auto failed = RunProgram(ZVDIB_PATH, {"recolor", in, palette, out});
    EXPECT_EQ(failed.Status, 1);
    // The Japanese text depends on LANGUAGE=ja, which ZvdibLanguageTest.cpp sets in the
    // environment that the started programs inherit.
    EXPECT_EQ(failed.Err, "zvdib: " + in + ": EReadError: ｽﾄﾘｰﾑの読み込みｴﾗｰ\n");
    EXPECT_EQ(ReadFileBytes(out), (Bytes{'o', 'l', 'd'}));
}

// Each line has the form program, file at fault, exception class, message. The file is the one
// that failed and not simply the first argument: the last case has a good image and names the
// missing palette. A missing image and a missing palette also raise different classes, EFOpenError
// and EInOutError.
TEST(Zvdib, FailuresPrintTheExceptionClassAndMessage) {
    const std::string missing = TempPath("zvdib_missing.bmp");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"info", missing}, 1, "zvdib: " + missing + ": EFOpenError: ﾌｧｲﾙ " + missing + " は開けません\n"},
        {{"info", WriteTempFile("zvdib_os2v2.bmp",
                                [] {
                                    // A header size of 64 is refused from the header alone; the
                                    // builder's other fields keep their defaults.
                                    TBmpBuilder b;
                                    b.HeaderSize = 64;
                                    return b.Build();
                                }())},
         1,
         "zvdib: " + TempPath("zvdib_os2v2.bmp") +
             ": EZvDIBInvalidDIB: TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size\n"},
        {{"recolor", WriteTempFile("zvdib_ok.bmp", EightBitImage().Build()), TempPath("zvdib_missing.pal"),
          TempPath("zvdib_x.bmp")},
         1,
         "zvdib: " + TempPath("zvdib_missing.pal") + ": EInOutError: ﾌｧｲﾙが見つかりません\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto result = RunProgram(ZVDIB_PATH, c.args);
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.Err, c.err);
    }
}

TEST(Zvdib, ConvertChangesThePixelFormatAndBack) {
    const std::string in = WriteTempFile("zvdib_conv_in.bmp", EightBitImage().Build());
    const std::string rle = TempPath("zvdib_conv.rle.bmp"), back = TempPath("zvdib_conv_back.bmp"),
                      same = TempPath("zvdib_same.bmp");
    // Run-length bitmaps are stored bottom-up, so the top-down sample cannot serve for the round
    // trip and the height is made positive. The width of 16 is a multiple of 4, so the 32 pixel
    // bytes contain no padding and each row is one run.
    TBmpBuilder bottomUp = EightBitImage();
    bottomUp.Width = 16;
    bottomUp.Height = 2;
    bottomUp.Pixels = Bytes(32, 1);  // two rows of one run each
    const std::string up = WriteTempFile("zvdib_conv_up.bmp", bottomUp.Build());
    // Even with the progress log switched on, this conversion is expected to print nothing to
    // standard error.
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"convert", up, rle, "8bitrle", "--progress", "log"}).Err, "");
    EXPECT_NE(RunProgram(ZVDIB_PATH, {"info", rle}).Out.find("pixelformat: 8bitrle"), std::string::npos);
    const auto result = RunProgram(ZVDIB_PATH, {"convert", rle, back, "8bit"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    // Byte equality shows that compressing loses neither the two-entry colour table nor the header
    // fields.
    EXPECT_EQ(ReadFileBytes(back), bottomUp.Build());
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"convert", in, same, "8bit"}).Status, 0);
    EXPECT_EQ(ReadFileBytes(same), EightBitImage().Build()) << "the current format saves the image unchanged";
}

// --sync saves the same bytes, to a new name, over an old file, in place beside a second hard link, and to
// a device, which has nothing to sync.
TEST(Zvdib, SyncSavesTheSameBytesWhereverTheyGo) {
    const std::string in = WriteTempFile("zvdib_sync_in.bmp", EightBitImage().Build());
    const std::string fresh = TempPath("zvdib_sync_new.bmp"),
                      old = WriteTempFile("zvdib_sync_old.bmp", {1, 2, 3});
    const std::string linked = WriteTempFile("zvdib_sync_linked.bmp", {4}),
                      link = TempPath("zvdib_sync_link.bmp");
    // Leftovers of an earlier run would spoil the test: the first name must be new to the program,
    // and create_hard_link throws if the link already exists.
    std::filesystem::remove(fresh);
    std::filesystem::remove(link);
    std::filesystem::create_hard_link(linked, link);
    for (const std::string& out : {fresh, old, linked, std::string("/dev/null")}) {
        SCOPED_TRACE(out);
        const auto result = RunProgram(ZVDIB_PATH, {"convert", in, out, "8bit", "--sync"});
        EXPECT_EQ(result.Status, 0) << result.Err;
        if (out != "/dev/null") {
            EXPECT_EQ(ReadFileBytes(out), EightBitImage().Build());
        }
    }
    // Both names refer to one file. Had the program written a new file and renamed it over the old
    // name, this link would still hold the single byte 4.
    EXPECT_EQ(ReadFileBytes(link), EightBitImage().Build()) << "written in place";
    // --sync is a plain switch, so giving it a value counts as wrong usage.
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"convert", in, fresh, "8bit", "--sync=yes"}).Status, 2);
}

TEST(Zvdib, ConvertReducesTrueColourWithEitherQualityAndLogsProgress) {
    TBmpBuilder photo;
    photo.Width = 16;
    photo.Height = 8;
    // Blue is i * 2 and differs for each of the 128 pixels, so there are far more than 16 colours
    // and the conversion to 4 bits has to reduce them. Rows take 48 bytes and need no padding.
    for (int i = 0; i < 16 * 8; ++i)
        photo.Pixels.insert(photo.Pixels.end(), {BYTE(i * 2), BYTE(255 - i), BYTE(i * 5 % 256)});
    const std::string in = WriteTempFile("zvdib_photo.bmp", photo.Build());
    for (const char* quality : {"low", "high"}) {
        SCOPED_TRACE(quality);
        const std::string out = TempPath(std::string("zvdib_photo_") + quality + ".bmp");
        const auto result =
            RunProgram(ZVDIB_PATH, {"convert", in, out, "4bit", "--quality", quality, "--progress", "log"});
        EXPECT_EQ(result.Status, 0) << result.Err;
        std::string expected = "progress: 0 0 0 PixelFormat 24Bit -> 4Bit\n";
        // The steps are sixteenths of 100 rounded down: 1/16 is 6.25 and shows 6, 3/16 is 18.75
        // and shows 18. Both qualities must report the same steps, with one opening line at 0 and
        // one closing line at 100.
        for (int p : {6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93})
            expected += "progress: 1 " + std::to_string(p) + " 0 PixelFormat 24Bit -> 4Bit\n";
        expected += "progress: 2 100 1 PixelFormat 24Bit -> 4Bit\n";
        EXPECT_EQ(result.Err, expected);
        EXPECT_NE(RunProgram(ZVDIB_PATH, {"info", out}).Out.find("pixelformat: 4bit"), std::string::npos);
    }
    const std::string mask = TempPath("zvdib_photo_mask.bmp");
    // The colour is six hex digits; ConvertRefusesBadOptions has the three-digit form refused.
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"convert", in, mask, "1bit", "--white", "00FF20"}).Status, 0);
    EXPECT_NE(RunProgram(ZVDIB_PATH, {"info", mask}).Out.find("pixelformat: 1bit"), std::string::npos);
}

TEST(Zvdib, PackWritesTheBlockAndUnpackReadsItBack) {
    const std::string in = WriteTempFile("zvdib_pack_in.bmp", EightBitImage().Build());
    const std::string block = TempPath("zvdib_pack.dib"), back = TempPath("zvdib_unpacked.bmp");
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"pack", in, block}).Status, 0);
    const Bytes file = EightBitImage().Build();
    // A packed block begins at the info header, so the 14 bytes of the file header are dropped,
    // and with them the stored offset of the pixels. Unpacking has to work that offset out again
    // from the header and the colour table for the files to match.
    EXPECT_EQ(ReadFileBytes(block), Bytes(file.begin() + 14, file.end()))
        << "the file without its file header";
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"unpack", block, back}).Status, 0);
    EXPECT_EQ(ReadFileBytes(back), file);
    // Four bytes that hold just a header size of 108, with no header behind it.
    const auto bad =
        RunProgram(ZVDIB_PATH, {"unpack", WriteTempFile("zvdib_bad.dib", Bytes{108, 0, 0, 0}), back});
    EXPECT_EQ(bad.Status, 1);
    EXPECT_EQ(bad.Err, "zvdib: " + TempPath("zvdib_bad.dib") +
                           ": EZvDIBInvalidDIB: TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Data\n");
}

TEST(Zvdib, RenderDrawsTheImageIntoATrueColourBitmap) {
    const std::string in = WriteTempFile("zvdib_render_in.bmp", EightBitImage().Build());
    const std::string out = TempPath("zvdib_render.bmp");
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"render", in, out, "--size", "6x4"}).Status, 0);
    // The output is bottom-up although the source is top-down. A row of 6 pixels takes 18 bytes,
    // padded to 20, so 4 rows make 80.
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"info", out}).Out,
              "width: 6\nheight: 4\nbiHeight: 4\nbitcount: 24\ncompression: 0\nclrused: 0\n"
              "pixelformat: 24bit\npixelbytes: 80\nfileformat: bmp\n");
    // Doubled in both directions: the top-left pixel (entry 0: blue 0, green 1, red 2) fills 2 x 2.
    const Bytes rendered = ReadFileBytes(out);
    // Pixels start at 14 + 40 = 54, as a 24-bit file has no colour table here. The top row is the
    // last of four, so three rows come before it: 54 + 60 = 114.
    const std::size_t topRow = 54 + 3 * 20;  // rows of 18 bytes padded to 20, bottom-up
    EXPECT_EQ(Bytes(rendered.begin() + long(topRow), rendered.begin() + long(topRow) + 6),
              (Bytes{0, 1, 2, 0, 1, 2}));
    for (const char* mode : {"halftone", "halftonebw", "none"})
        EXPECT_EQ(RunProgram(ZVDIB_PATH, {"render", in, out, "--mode", mode}).Status, 0) << mode;
    // A zero width is refused as wrong usage, before any question of drawing.
    EXPECT_EQ(RunProgram(ZVDIB_PATH, {"render", in, out, "--size", "0x3"}).Status, 2);
}

TEST(Zvdib, MapKeepsTheColoursAsNearlyAsThePaletteAllows) {
    TBmpBuilder photo;
    photo.Width = 5;
    photo.Height = 3;
    for (int i = 0; i < 5 * 3; ++i)
        photo.Pixels.insert(photo.Pixels.end(), {BYTE(i * 17), BYTE(200 - i * 3), BYTE(i * 5)});
    // The order of these insertions matters. Rows have 15 bytes of colour, so the first pad goes
    // in at 15; that shifts the second row to 16 to 30, and its pad goes in at 31. The third goes
    // at the end, for 48 bytes in all.
    photo.Pixels.insert(photo.Pixels.begin() + 15, {0});  // row padding
    photo.Pixels.insert(photo.Pixels.begin() + 31, {0});
    photo.Pixels.insert(photo.Pixels.end(), {0});
    const std::string in = WriteTempFile("zvdib_map_in.bmp", photo.Build());
    const std::string out = TempPath("zvdib_map_out.bmp");
    const auto result = RunProgram(ZVDIB_PATH, {"map", in, GreyPalette(), out});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err, "");

    // The nearest grey of (r, g, b): the level v of least (r - v)² + (g - v)² + (b - v)², the lower of two.
    TBmpBuilder expected;
    expected.BitCount = 8;
    expected.Width = 5;
    expected.Height = 3;
    expected.ClrUsed = 256;
    for (int i = 0; i < 256; ++i)
        expected.ColorTable.insert(expected.ColorTable.end(), {BYTE(i), BYTE(i), BYTE(i), 0});
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            const int i = 5 * y + x;
            const int b = i * 17, g = 200 - i * 3, r = i * 5;
            // An exhaustive search serves as an independent check on the program. Starting at
            // level 0 and replacing only on a strictly smaller distance keeps the lower level on a
            // tie. For the first pixel, blue 0, green 200 and red 0, level 66 gives 26668 and
            // level 67 gives 26667, so the index is 67.
            int best = 0;
            auto d = [&](int v) { return (r - v) * (r - v) + (g - v) * (g - v) + (b - v) * (b - v); };
            for (int v = 1; v < 256; ++v)
                if (d(v) < d(best)) best = v;
            expected.Pixels.push_back(BYTE(best));
        }
        // Five index bytes are padded to a row of 8.
        expected.Pixels.insert(expected.Pixels.end(), {0, 0, 0});
    }
    EXPECT_EQ(ReadFileBytes(out), expected.Build());

    const auto dithered =
        RunProgram(ZVDIB_PATH, {"map", in, GreyPalette(), out, "--dither", "fs", "--progress", "log"});
    ASSERT_EQ(dithered.Status, 0) << dithered.Err;
    // Takes the first line with its newline. If there is none, npos + 1 wraps to 0, the text is
    // empty and the comparison fails.
    EXPECT_EQ(dithered.Err.substr(0, dithered.Err.find('\n') + 1),
              "progress: 0 0 0 MapToPalette 24Bit -> 8Bit\n");
    // One report per percentage shown: 0 to 99, then 100.
    EXPECT_EQ(std::count(dithered.Err.begin(), dithered.Err.end(), '\n'), 101);
    EXPECT_NE(dithered.Err.find("progress: 2 100 1 MapToPalette 24Bit -> 8Bit\n"), std::string::npos);
    EXPECT_NE(RunProgram(ZVDIB_PATH, {"info", out}).Out.find("clrused: 256"), std::string::npos);

    // One case each for an unknown dither method, an option without its value, an unknown progress
    // style and an unknown option.
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"--dither", "ordered"}, {"--dither"}, {"--progress", "loud"}, {"--what"}}) {
        std::vector<std::string> args = {"map", in, GreyPalette(), out};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(extra.back());
        EXPECT_EQ(RunProgram(ZVDIB_PATH, args).Status, 2);
    }
    // An absent palette is a failure at run time, status 1, unlike the option errors above.
    const auto missing = RunProgram(ZVDIB_PATH, {"map", in, TempPath("zvdib_missing.pal"), out});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err,
              "zvdib: " + TempPath("zvdib_missing.pal") + ": EInOutError: ﾌｧｲﾙが見つかりません\n");
}

TEST(Zvdib, ConvertRefusesBadOptions) {
    // The input is valid and exists, so status 2 can only come from the arguments.
    const std::string in = WriteTempFile("zvdib_opt_in.bmp", EightBitImage().Build());
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{"16bit"},
                                               {"8bit", "--quality", "best"},
                                               {"8bit", "--white", "FFF"},
                                               {"8bit", "--progress", "loud"},
                                               {"8bit", "--quality"},
                                               {"8bit", "--what"}}) {
        std::vector<std::string> args = {"convert", in, TempPath("zvdib_opt_out.bmp")};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(extra.back());
        EXPECT_EQ(RunProgram(ZVDIB_PATH, args).Status, 2);
    }
}

TEST(Zvdib, WrongUsageExitsWithStatus2AndTheUsage) {
    // No command, an unknown command, and two commands with too few arguments. The usage goes to
    // standard error here, whereas --help is a success and prints it to standard output.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"bogus"}, {"info"}, {"recolor", "a"}}) {
        const auto result = RunProgram(ZVDIB_PATH, args);
        EXPECT_EQ(result.Status, 2);
        EXPECT_NE(result.Err.find("usage: zvdib"), std::string::npos);
    }
    const auto help = RunProgram(ZVDIB_PATH, {"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("recolor IN.bmp PALETTE OUT.bmp"), std::string::npos);
}

}  // namespace
}  // namespace zv
