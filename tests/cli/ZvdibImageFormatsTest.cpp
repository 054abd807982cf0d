// zvdib with PNG and JPEG: every command reads them, outputs follow their names or --output-format, info
// names the format, and a format the library does not read is named in the refusal.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/BmpBuilder.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::RunProgram;
using test::TempPath;
using test::TRunOptions;

// Runs the built zvdib on PngSuite images and judges it from outside, by exit status, error text
// and the bytes it writes. Outputs go to temporary files or a pipe, and their leading bytes, not
// their names, decide which format was written. InfoLine starts the program again to ask how an
// image is held. Refusals are compared as whole lines, down to the final newline.
std::string Suite(const char* Name) {
    return std::string(ZV_PNGSUITE_DIR) + "/" + Name;
}

bool IsPng(const Bytes& b) {
    return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}
bool IsBitmap(const Bytes& b) {
    return b.size() > 2 && b[0] == 'B' && b[1] == 'M';
}

// Cuts one value out of info's output: for "bitcount: 4" at position 0 the text starts at 0 + 8 +
// 2 = 10 and is 11 - 0 - 8 - 2 = 1 character long. The search takes the first match anywhere, so
// the key "format" would hit the end of "pixelformat: ". A missing key, or a run that printed
// nothing, gives an empty string.
std::string InfoLine(const std::string& Path, const std::string& Key) {
    const std::string out = RunProgram(ZVDIB_PATH, {"info", Path}).Out;
    const std::size_t at = out.find(Key + ": ");
    return at == std::string::npos
               ? ""
               : out.substr(at + Key.size() + 2, out.find('\n', at) - at - Key.size() - 2);
}

TEST(ZvdibImageFormats, InfoNamesTheFormatAndTheDepthAPngIsHeldAt) {
    // The depth is the one held in memory, not the one in the PNG: 2-bit indices are widened to 4
    // bits, and 16-bit RGBA comes down to 24-bit colour.
    EXPECT_EQ(InfoLine(Suite("basic/basn3p02.png"), "fileformat"), "png");
    EXPECT_EQ(InfoLine(Suite("basic/basn3p02.png"), "bitcount"), "4");
    EXPECT_EQ(InfoLine(Suite("basic/basn6a16.png"), "bitcount"), "24");
}

TEST(ZvdibImageFormats, OutputsFollowTheirNameUnlessTheFormatIsGiven) {
    const std::string in = Suite("basic/basn3p08.png");
    // The .PNG case shows that the extension's letter case does not matter; the last two show that
    // --output-format beats the name, given as two arguments or with an equals sign.
    const struct {
        std::vector<std::string> extra;
        const char* out;
        bool png;
    } cases[] = {
        {{}, "zvdib_fmt.png", true},
        {{}, "zvdib_fmt.PNG", true},
        {{}, "zvdib_fmt.bmp", false},
        {{"--output-format", "png"}, "zvdib_fmt_forced.bmp", true},
        {{"--output-format=bmp"}, "zvdib_fmt_forced.png", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"convert", in, TempPath(c.out), "8bit"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = RunProgram(ZVDIB_PATH, args);
        EXPECT_EQ(result.Status, 0) << result.Err;
        const Bytes written = ReadFileBytes(TempPath(c.out));
        EXPECT_EQ(IsPng(written), c.png) << c.out;
        EXPECT_EQ(IsBitmap(written), !c.png) << c.out;
    }
    // An indexed PNG kept at 8 bits keeps its indices: written back as PNG, it reads as the same image.
    EXPECT_EQ(InfoLine(TempPath("zvdib_fmt.png"), "bitcount"), "8");
}

TEST(ZvdibImageFormats, StandardOutputGetsABitmapUnlessTold) {
    const std::string in = Suite("basic/basn2c08.png");
    TRunOptions pipe;
    pipe.OutputToPipe = true;
    const auto plain = RunProgram(ZVDIB_PATH, {"convert", in, "-", "24bit"}, pipe);
    EXPECT_EQ(plain.Status, 0) << plain.Err;
    EXPECT_TRUE(plain.Out.rfind("BM", 0) == 0);
    const auto png = RunProgram(ZVDIB_PATH, {"convert", in, "-", "24bit", "--output-format", "png"}, pipe);
    // The hex escape ends at P, which is no hex digit, so the literal is the byte 0x89 followed by
    // PNG.
    EXPECT_TRUE(png.Out.rfind("\x89PNG", 0) == 0);
    TRunOptions input;
    input.Input = png.Out;
    input.OutputToPipe = true;
    EXPECT_NE(RunProgram(ZVDIB_PATH, {"info", "-"}, input).Out.find("fileformat: png"), std::string::npos);
}

TEST(ZvdibImageFormats, AFormatTheLibraryDoesNotReadIsNamedInTheRefusal) {
    const std::string gif = TempPath("zvdib_picture.gif");
    std::ofstream(gif, std::ios::binary) << "GIF89a, the rest of a picture";
    const auto result = RunProgram(ZVDIB_PATH, {"info", gif});
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Err,
              "zvdib: " + gif +
                  ": EZvDIBInvalidDIBFile: TZvInternalDIB.LoadFromFile: File type is invalid (a GIF file)\n");
    const std::string text = TempPath("zvdib_text.bmp");
    std::ofstream(text, std::ios::binary) << "hello, world, not a picture";
    EXPECT_EQ(
        RunProgram(ZVDIB_PATH, {"info", text}).Err,
        "zvdib: " + text + ": EZvDIBInvalidDIBFile: TZvInternalDIB.LoadFromFile: File type is invalid\n");
}

TEST(ZvdibImageFormats, ADamagedPngFailsWithOneLineNamingTheCause) {
    Bytes png = ReadFileBytes(Suite("basic/basn2c08.png"));
    // Half the file still holds the signature, so it is taken for a PNG and the failure comes from
    // decoding it.
    png.resize(png.size() / 2);
    const std::string cut = TempPath("zvdib_cut.png");
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // The palette is not created here, yet the expected line names the cut picture: the input has
    // to be read before the palette.
    const auto result =
        RunProgram(ZVDIB_PATH, {"map", cut, TempPath("zvdib_none.pal"), TempPath("zvdib_cut_out.png")});
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(
        result.Err,
        "zvdib: " + cut + ": EZvDIBInvalidDIB: TZvInternalDIB.LoadFromStream: PNG: the file ends early\n");
}

}  // namespace
}  // namespace zv
