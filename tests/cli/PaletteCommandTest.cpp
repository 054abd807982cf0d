// zvdib and palettes: what `palette` says and writes, the warnings of a short palette, the refusals, the
// colour table `info --palette` prints, and the depth `map --bits` writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/BmpBuilder.h"
#include "tests/support/PaletteFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::RunProgram;
using test::TempPath;
using test::WriteTempFile;

// Feeds zvdib palette files and small bitmaps through temporary files, then compares its text
// output exactly and the written files byte by byte. Palettes come from shared fixtures built from
// known colours, so a test can work out the expected entries, indices and table bytes itself. Two
// small helpers render colours and filter output into the same line format, while two others build
// one-row images and read header fields. Because the commands run as separate processes, inputs
// are written before each run and results are read back from disk.
std::string WriteText(const std::string& name, const std::string& text) {
    return WriteTempFile(name, Bytes(text.begin(), text.end()));
}

// The "index red green blue" lines of `zvdib palette`'s output.
std::string EntryLines(const std::string& Out) {
    std::istringstream in(Out);
    std::string lines;
    // Entry lines are the ones that start with a digit; the kind, entries, padding and warning
    // lines start with letters and drop out. getline removes the newline, so it is put back to
    // match ExpectedLines.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') lines += line + "\n";
    return lines;
}

// Writes the same format as the program, numbering from 0, so that the result can be compared with
// EntryLines as one string.
std::string ExpectedLines(const std::vector<test::TRgb>& Colors) {
    std::string lines;
    for (std::size_t i = 0; i < Colors.size(); ++i)
        lines += std::to_string(i) + " " + std::to_string(Colors[i].Red) + " " +
                 std::to_string(Colors[i].Green) + " " + std::to_string(Colors[i].Blue) + "\n";
    return lines;
}

TEST(PaletteCommand, SaysTheKindTheEntriesThePaddingAndEachEntry) {
    // One line has a # and capitals, the other neither; both forms must be read. Two entries leave
    // 256 - 2 = 254 to be filled with black.
    const auto result = RunProgram(ZVDIB_PATH, {"palette", WriteText("zvp_two.hex", "#FF0000\n0000ff\n")});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out,
              "kind: hex (HEX list (RRGGBB a line))\nentries: 2\npadding: 254 black entries\n"
              "0 255 0 0\n1 0 0 255\n");
    // All values here are at most 63, which is what brings up the warning. Only one colour is
    // given, yet the raw kind is expected to report no padding.
    const auto raw = RunProgram(
        ZVDIB_PATH, {"palette", WriteTempFile("zvp_6bit.pal", test::PaletteFixture("raw", {{63, 0, 1}}))});
    EXPECT_EQ(raw.Status, 0) << raw.Err;
    EXPECT_NE(raw.Out.find("padding: none\nwarning: every value is at most 63"), std::string::npos)
        << raw.Out;
}

TEST(PaletteCommand, FormatConvertsEveryKindIntoEveryOther) {
    const std::vector<test::TRgb> colors = test::KnownColors(16);
    for (const std::string& kind : test::FixtureKinds()) {
        const std::string in = WriteTempFile("zvp_in_" + kind, test::PaletteFixture(kind, colors));
        std::vector<test::TRgb> expected = colors;
        // Some kinds hold more entries than the colours put in. Those extra entries are black and
        // count as real ones once read, so the converted file must carry them too.
        expected.resize(test::FixtureEntryCount(kind, colors.size()), {0, 0, 0});
        for (const char* format : {"gpl", "jasc", "act", "riff", "hex"}) {
            SCOPED_TRACE(kind + " as " + format);
            const std::string out = TempPath(std::string("zvp_out.") + format);
            const auto written = RunProgram(ZVDIB_PATH, {"palette", in, out, "--format", format});
            ASSERT_EQ(written.Status, 0) << written.Err;
            const auto back = RunProgram(ZVDIB_PATH, {"palette", out});
            ASSERT_EQ(back.Status, 0) << back.Err;
            // rfind with position 0 can match only at the start, so this tests that the output
            // begins with the kind just written.
            EXPECT_EQ(back.Out.rfind(std::string("kind: ") + format + " (", 0), 0u) << back.Out;
            EXPECT_NE(back.Out.find("\nentries: " + std::to_string(expected.size()) + "\n"),
                      std::string::npos);
            EXPECT_EQ(EntryLines(back.Out), ExpectedLines(expected));
        }
    }
}

TEST(PaletteCommand, RecolorWarnsOfTheBlackPaddingAndRefusesWhatIsNoPalette) {
    test::TBmpBuilder image;
    image.BitCount = 8;
    image.ClrUsed = 2;
    image.ColorTable = test::TBmpBuilder::RampColors(2);
    // One row of the 8-bit image, filled up to 4 bytes.
    image.Pixels = {1, 0, 0, 0};
    const std::string in = WriteTempFile("zvp_image.bmp", image.Build());
    const std::string palette =
        WriteTempFile("zvp_16.pal", test::PaletteFixture("jasc", test::KnownColors(16)));
    const std::string out = TempPath("zvp_recolored.bmp");
    const auto result = RunProgram(ZVDIB_PATH, {"recolor", in, palette, out});
    EXPECT_EQ(result.Status, 0);
    // The warning goes to standard error while the status stays 0, since the file is still
    // written. A palette of 256 entries, as in the next run, must leave standard error empty.
    EXPECT_EQ(result.Err, "zvdib: " + palette + ": warning: 16 of 256 entries, the rest are black\n");
    EXPECT_EQ(
        RunProgram(ZVDIB_PATH,
                   {"recolor", in,
                    WriteTempFile("zvp_256.pal", test::PaletteFixture("act", test::KnownColors(256))), out})
            .Err,
        "");

    // The 8-byte PNG signature, then the length 13 and the type of the header chunk, and nothing
    // after. It is enough to be recognised as a PNG, so the refusal comes from the image loader
    // and not from the check for colours.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // An empty file and plain text both end up without a colour and share a message. /dev/zero
    // never ends, so the command must refuse it without trying to read to the end.
    const struct {
        std::string palette;
        std::string message;
    } refusals[] = {
        {WriteText("zvp_empty.pal", ""), "EInOutError: ﾊﾟﾚｯﾄに色がありません"},
        {WriteText("zvp_hello.pal", "hello world"), "EInOutError: ﾊﾟﾚｯﾄに色がありません"},
        {WriteTempFile("zvp_png.pal", png),
         "EZvDIBInvalidDIB: TZvInternalDIB.LoadFromStream: PNG: the file ends early"},
        {"/dev/zero", "EInOutError: ﾊﾟﾚｯﾄﾌｧｲﾙではありません"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.palette);
        const std::string refused = TempPath("zvp_refused.bmp");
        // A file left by an earlier run would be mistaken for output of the refused one, so it is
        // removed before the commands run.
        std::remove(refused.c_str());
        for (const char* command : {"recolor", "map"}) {
            const auto run = RunProgram(ZVDIB_PATH, {command, in, c.palette, refused});
            EXPECT_EQ(run.Status, 1);
            EXPECT_EQ(run.Err, "zvdib: " + c.palette + ": " + c.message + "\n");
            EXPECT_TRUE(ReadFileBytes(refused).empty());
        }
        EXPECT_EQ(RunProgram(ZVDIB_PATH, {"palette", c.palette}).Status, 1);
    }
}

TEST(PaletteCommand, PaletteBitsSixScalesARawPaletteAndSilencesItsWarning) {
    const std::string raw = WriteTempFile("zvp_vga.pal", test::PaletteFixture("raw", {{63, 32, 1}}));
    const auto scaled = RunProgram(ZVDIB_PATH, {"palette", raw, "--palette-bits", "6"});
    EXPECT_EQ(scaled.Status, 0) << scaled.Err;
    EXPECT_EQ(scaled.Out.find("warning"), std::string::npos);
    // 63 scales to 255, 32 to 130 (32 x 255 / 63 is about 129.5) and 1 to 4. Merely multiplying by
    // 4 would give 252, 128 and 4, so the first two values tell full scaling from a plain shift.
    EXPECT_NE(scaled.Out.find("\n0 255 130 4\n"), std::string::npos) << scaled.Out;
}

TEST(PaletteCommand, InfoPaletteAddsTheColourTable) {
    test::TBmpBuilder image;
    image.BitCount = 1;
    image.ColorTable = test::TBmpBuilder::RampColors(2);
    image.Pixels = {0, 0, 0, 0};
    const auto result =
        RunProgram(ZVDIB_PATH, {"info", "--palette", WriteTempFile("zvp_info.bmp", image.Build())});
    EXPECT_EQ(result.Status, 0) << result.Err;
    const std::string tail = "fileformat: bmp\n0 2 1 0\n1 3 2 1\n";
    // Without this check a shorter output would make the unsigned subtraction below wrap round,
    // and substr would throw instead of the test reporting a plain failure.
    ASSERT_GE(result.Out.size(), tail.size());
    EXPECT_EQ(result.Out.substr(result.Out.size() - tail.size()), tail);
}

// A 24-bit image of W x 1 whose pixel x has colour Colors[x % n].
Bytes ImageOf(const std::vector<test::TRgb>& Colors, int Width) {
    test::TBmpBuilder b;
    b.Width = Width;
    for (int x = 0; x < Width; ++x) {
        const test::TRgb& c = Colors[std::size_t(x) % Colors.size()];
        // Bitmap pixels are stored as blue, green, red, the reverse of the order in TRgb.
        b.Pixels.insert(b.Pixels.end(), {c.Blue, c.Green, c.Red});
    }
    // Rows are filled with zeros to a multiple of 4 bytes: 65 pixels take 195 bytes and become
    // 196, while 20 pixels take 60 and stay as they are.
    b.Pixels.resize((b.Pixels.size() + 3) / 4 * 4, 0);
    return b.Build();
}

// Reads Size bytes, at most 4, as a little-endian number by starting from the highest byte: 76 00
// 00 00 in hex gives 118. There is no check of the file's length, so the caller has to be sure
// that the bytes exist.
std::uint32_t Field(const Bytes& File, std::size_t At, int Size) {
    std::uint32_t v = 0;
    for (int i = Size - 1; i >= 0; --i)
        v = v << 8 | File[At + std::size_t(i)];
    return v;
}

TEST(PaletteCommand, MapBitsWritesTheDepthWhenTheEntriesFit) {
    const std::vector<test::TRgb> colors = test::KnownColors(16);
    const std::string palette = WriteTempFile("zvp_map16.hex", test::PaletteFixture("hex", colors));
    const std::string in = WriteTempFile("zvp_map_in.bmp", ImageOf(colors, 20));
    const std::string out = TempPath("zvp_map4.bmp");
    const auto result = RunProgram(ZVDIB_PATH, {"map", in, palette, out, "--bits", "4"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    const Bytes file = ReadFileBytes(out);
    // Headers of 54 bytes, 16 table entries of 4 bytes, and one row: 20 pixels at 4 bits are 10
    // bytes, filled up to 12. The reads below rely on this size.
    ASSERT_GE(file.size(), 54u + 64u + 12u);
    // Offset 28 holds the bits per pixel, 46 the number of colours used and 10 the start of the
    // pixels.
    EXPECT_EQ(Field(file, 28, 2), 4u);
    EXPECT_EQ(Field(file, 46, 4), 16u);
    EXPECT_EQ(Field(file, 10, 4), 54u + 64u);
    for (int i = 0; i < 16; ++i)  // the palette's own order
        EXPECT_EQ(Field(file, 54 + 4 * std::size_t(i), 3),
                  std::uint32_t(colors[std::size_t(i)].Red << 16 | colors[std::size_t(i)].Green << 8 |
                                colors[std::size_t(i)].Blue));
    const Bytes pixels(file.begin() + 54 + 64, file.begin() + 54 + 64 + 10);
    // Pixel x has colour x % 16 and so index x % 16. Two indices share a byte, the left pixel in
    // the high half: 0 and 1 give 0x01, and pixels 16 to 19 start again with 0x01, 0x23.
    EXPECT_EQ(pixels, (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23}));

    // A second opinion from another reader, left out where convert cannot be run. Pixel 5 must
    // show the sixth known colour.
    if (std::system("convert -version >/dev/null 2>&1") == 0) {
        const std::string text = TempPath("zvp_map4.txt");
        ASSERT_EQ(std::system(("convert " + out + " " + text).c_str()), 0);
        std::ifstream in(text);
        const std::string all((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(all.find("5,0: (5,250,38)"), std::string::npos) << all;
    }
    for (const std::string python : {"python3", "/usr/bin/python3"}) {  // the first that has Pillow
        if (std::system((python + " -c 'import PIL' 2>/dev/null").c_str()) != 0) continue;
        // The mode P means a paletted image. The flat palette has three values an entry, so 15 to
        // 17 are the colour of entry 5, the same one as above.
        const std::string script = "from PIL import Image; im = Image.open('" + out +
                                   "'); print(im.mode, list(im.getdata())[:3], im.getpalette()[15:18])";
        const auto pil = RunProgram(python, {"-c", script});
        EXPECT_EQ(pil.Out, "P [0, 1, 2] [5, 250, 38]\n") << pil.Err;
        break;
    }

    const std::string refused = TempPath("zvp_map1.bmp");
    const auto tooMany = RunProgram(ZVDIB_PATH, {"map", in, palette, refused, "--bits", "1"});
    EXPECT_EQ(tooMany.Status, 2);
    // The palette is refused as a usage error, since dropping entries to fit 1 bit would change
    // the colours. Only the start is compared because the rest of the usage follows.
    EXPECT_EQ(tooMany.Err.rfind("zvdib: --bits 1 holds 2 entries, the palette has 16\nusage: zvdib map", 0),
              0u)
        << tooMany.Err;
    EXPECT_TRUE(ReadFileBytes(refused).empty());
}

// No pixel may take a padding entry, and the result's table is the real entries.
TEST(PaletteCommand, MapNeverWritesAnIndexPastTheRealEntries) {
    std::vector<test::TRgb> varied;
    for (int i = 0; i < 64; ++i)
        varied.push_back({std::uint8_t(i * 4), std::uint8_t(255 - i * 3), std::uint8_t(i * 11)});
    varied.push_back({0, 0, 0});  // black, which the padding would match exactly
    const std::string in = WriteTempFile("zvp_varied.bmp", ImageOf(varied, 65));
    // Every count is below 256, so there is always padding that a pixel could wrongly take, down
    // to a single entry for 255. Diffusion is tried as well because its carried error alters the
    // colours being matched.
    for (const int n : {2, 4, 16, 255})
        for (const char* dither : {"none", "fs"}) {
            SCOPED_TRACE(std::to_string(n) + " entries, dither " + dither);
            std::vector<test::TRgb> colors;
            // Red never falls below 200, so no real entry is near black. The black pixel would
            // pick a padding entry if one were open to it.
            for (int i = 0; i < n; ++i)
                colors.push_back(
                    {std::uint8_t(200 + i % 50), std::uint8_t(100 + i % 100), std::uint8_t(255 - i)});
            const std::string palette = WriteTempFile("zvp_n.hex", test::PaletteFixture("hex", colors));
            const std::string out = TempPath("zvp_n.bmp");
            ASSERT_EQ(RunProgram(ZVDIB_PATH, {"map", in, palette, out, "--dither", dither}).Status, 0);
            const Bytes file = ReadFileBytes(out);
            EXPECT_EQ(Field(file, 46, 4), std::uint32_t(n));
            const std::uint32_t offset = Field(file, 10, 4);
            // The image is one row of 65 pixels at a byte each, so pixel x is at offset + x and
            // its index must be below n.
            for (std::size_t x = 0; x < varied.size(); ++x)
                EXPECT_LT(file[offset + x], n) << "pixel " << x;
        }
}

}  // namespace
}  // namespace zv
