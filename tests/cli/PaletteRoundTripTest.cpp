// The files Linux users have, end to end: 8-bit bitmaps with the 124-byte headers that ImageMagick and
// GIMP write, recoloured by the Load command's code and by zvdib recolor with a palette text file of LF
// and of CR LF lines, a GIMP palette and a bitmap's colour table. The output keeps every pixel index and
// shows exactly the palette's colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "image/storage/InternalDIB.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;
using test::TempPath;
using test::WriteTempFile;

constexpr int Width = 16, Height = 4;

Bytes Text(const std::string& Text) {
    return Bytes(Text.begin(), Text.end());
}

// The palette's colour i as red, green, blue.
RGBQUAD PaletteColor(int i) {
    return RGBQUAD{BYTE(i / 2), BYTE(255 - i), BYTE(i), 0};
}

Bytes TextPalette(const char* LineEnd) {
    std::string text = std::string("JASC-PAL") + LineEnd + "0100" + LineEnd + "256" + LineEnd;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD c = PaletteColor(i);
        text += std::to_string(c.rgbRed) + " " + std::to_string(c.rgbGreen) + " " +
                std::to_string(c.rgbBlue) + LineEnd;
    }
    return Text(text);
}

Bytes GimpPalette() {
    std::string text = "GIMP Palette\nName: Round trip\nColumns: 16\n#\n";
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD c = PaletteColor(i);
        text += std::to_string(c.rgbRed) + " " + std::to_string(c.rgbGreen) + " " +
                std::to_string(c.rgbBlue) + "\tIndex " + std::to_string(i) + "\n";
    }
    return Text(text);
}

Bytes BitmapPalette() {
    TBmpBuilder b;
    b.BitCount = 8;
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD c = PaletteColor(i);
        b.ColorTable.insert(b.ColorTable.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, 0});
    }
    b.Pixels = {0, 0, 0, 0};
    return b.Build();
}

Bytes Indices() {
    Bytes pixels;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            pixels.push_back(BYTE(x * 16 + y * 3));
    return pixels;
}

// An 8-bit image of 200 colours with a 124-byte sRGB header and the pixels right behind the colour
// table, as ImageMagick writes it.
TBmpBuilder ImageMagickStyle() {
    TBmpBuilder b;
    b.HeaderSize = 124;
    b.ColorSpaceType = test::ColorSpaceSRGB;
    b.Width = Width;
    b.Height = Height;
    b.BitCount = 8;
    b.ClrUsed = 200;
    b.ColorTable = TBmpBuilder::RampColors(200);
    b.Pixels = Indices();
    return b;
}

// The same with bfOffBits past a full colour table and an embedded profile behind the pixels.
TBmpBuilder WithGapAndProfile() {
    TBmpBuilder b = ImageMagickStyle();
    b.ColorSpaceType = test::ProfileEmbedded;
    b.ClrUsed = 0;
    b.ColorTable = TBmpBuilder::RampColors(256);
    b.Gap = Bytes(10, 0xEE);
    b.Profile = Bytes(64, 0xAA);
    return b;
}

void Load(TZvInternalDIB& Dib, const std::string& Path) {
    TFileStream stream(Path, fmOpenRead);
    Dib.LoadFromStream(stream);
}

// The output holds the source's indices and the palette's 256 colours.
void ExpectRecolored(const std::string& Output, const Bytes& ExpectedIndices) {
    TZvInternalDIB out;
    Load(out, Output);
    const BITMAPINFOHEADER& h = out.FDIB.Header;
    EXPECT_EQ(h.biBitCount, 8);
    ASSERT_EQ(h.biClrUsed, 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(out.FDIB.Colors[i], PaletteColor(i)) << "colour " << i;
    ASSERT_GE(out.FDIB.Size, std::int32_t(ExpectedIndices.size()));
    for (std::size_t i = 0; i < ExpectedIndices.size(); ++i)
        ASSERT_EQ(out.FDIB.Bits[i], ExpectedIndices[i]) << "pixel " << i;
}

// The pixel bytes of an 8-bit file, as our reader holds them.
Bytes HeldIndices(const std::string& Path) {
    TZvInternalDIB dib;
    Load(dib, Path);
    return Bytes(dib.FDIB.Bits, dib.FDIB.Bits + LineSize(dib.FDIB.Header.biWidth, 8) * dib.FHeight);
}

void RecolorEveryWay(const std::string& Source, const Bytes& ExpectedIndices) {
    const struct {
        const char* name;
        Bytes content;
    } palettes[] = {
        {"lf.pal", TextPalette("\n")},
        {"crlf.pal", TextPalette("\r\n")},
        {"gimp.gpl", GimpPalette()},
        {"colours.bmp", BitmapPalette()},
    };
    for (const auto& p : palettes) {
        SCOPED_TRACE(p.name);
        const std::string palette = WriteTempFile(p.name, p.content);
        const std::string loaded = TempPath(std::string("loaded-") + p.name + ".bmp");
        const std::string cli = TempPath(std::string("cli-") + p.name + ".bmp");
        RecolorBitmapFile(Source, palette, loaded, nullptr);
        ExpectRecolored(loaded, ExpectedIndices);
        const test::TProgramResult result = test::RunProgram(ZVDIB_PATH, {"recolor", Source, palette, cli});
        ASSERT_EQ(result.Status, 0) << result.Err;
        ExpectRecolored(cli, ExpectedIndices);
    }
}

TEST(PaletteRoundTrip, LaterHeaderBitmapsKeepTheirIndicesAndTakeEachPaletteKind) {
    for (const auto& [name, file] : {std::pair{"imagemagick-style.bmp", ImageMagickStyle()},
                                     std::pair{"gap-and-profile.bmp", WithGapAndProfile()}}) {
        SCOPED_TRACE(name);
        RecolorEveryWay(WriteTempFile(name, file.Build()), Indices());
    }
}

// ImageMagick's own default 8-bit bitmap, where ImageMagick is installed.
TEST(PaletteRoundTrip, ImageMagicksDefaultEightBitBitmap) {
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick convert";
    const std::string source = TempPath("imagemagick.bmp");
    const std::string command = "convert rose: -colors 256 " + source;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(source, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(test::GetLE32(file, 14), 124u) << "ImageMagick's default header";
    RecolorEveryWay(source, HeldIndices(source));
}

}  // namespace
}  // namespace zv
