// The palette kinds besides the text file, told apart by content: GIMP palettes and a bitmap's colour
// table.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/PaletteFile.h"
#include "app/PaletteKinds.h"
#include "image/storage/DIBRecord.h"
#include "platform/system/Exceptions.h"
#include "tests/support/BmpBuilder.h"

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;

struct TOutcome {
    std::vector<COLORREF> stored;
    std::string error;  // "CLASS: MESSAGE", empty when none
};

TOutcome Read(const Bytes& Content) {
    TOutcome outcome;
    TPaletteTextFile file(Content.data(), Content.size());
    try {
        ReadPalette(file, [&](int Index, COLORREF Color) {
            EXPECT_EQ(Index, int(outcome.stored.size()));
            outcome.stored.push_back(Color);
        });
    } catch (const Exception& e) {
        outcome.error = std::string(e.ClassName()) + ": " + e.Message();
    }
    return outcome;
}

Bytes Text(const std::string& Text) {
    return Bytes(Text.begin(), Text.end());
}

struct KindCase {
    const char* name;
    Bytes content;
    std::string error;
    std::vector<std::pair<int, COLORREF>> entries;  // (index, expected colour)
};

void Check(const KindCase& c) {
    SCOPED_TRACE(c.name);
    const TOutcome got = Read(c.content);
    EXPECT_EQ(got.error, c.error);
    if (!c.error.empty()) return;
    ASSERT_EQ(got.stored.size(), 256u);
    for (const auto& [index, expected] : c.entries)
        EXPECT_EQ(got.stored[index], expected) << "entry " << index;
}

std::string GimpLines(int Count) {
    std::string text;
    for (int i = 0; i < Count; ++i)
        text += std::to_string(i % 256) + " " + std::to_string(i / 256) + " 7\tcolour " + std::to_string(i) +
                "\n";
    return text;
}

const std::string NotANumber = "EInOutError: 入力値が数値ではありません";

TEST(GimpPalette, ReadsEntriesInOrder) {
    const COLORREF black = RGB(0, 0, 0);
    const KindCase cases[] = {
        {"as GIMP writes it",
         Text("GIMP Palette\nName: Sunset\nColumns: 16\n#\n  0   0   0\tBlack\n255 128  64\tOrange\n"),
         "",
         {{0, black}, {1, RGB(255, 128, 64)}, {2, black}, {255, black}}},
        {"CR LF lines, a header with trailing blanks, no names",
         Text("GIMP Palette  \t\r\nName: x\r\n1 2 3\r\n4\t5\t6 \r\n"),
         "",
         {{0, RGB(1, 2, 3)}, {1, RGB(4, 5, 6)}, {2, black}}},
        {"LF CR and CR lines",
         Text("GIMP Palette\n\r1 2 3\n\r4 5 6\r7 8 9"),
         "",
         {{0, RGB(1, 2, 3)}, {1, RGB(4, 5, 6)}, {2, RGB(7, 8, 9)}}},
        {"comments and blank lines are skipped anywhere",
         Text("GIMP Palette\n# made by hand\n\n   \n1 2 3\n#4 5 6\nColumns: 4\n7 8 9\n"),
         "",
         {{0, RGB(1, 2, 3)}, {1, RGB(7, 8, 9)}}},
        {"components outside 0..255 are clamped",
         Text("GIMP Palette\n300 -5 99999999999999\n+7 0 255\n"),
         "",
         {{0, RGB(255, 0, 255)}, {1, RGB(7, 0, 255)}}},
        {"entries past 256 are ignored, a bad line among them too",
         Text("GIMP Palette\n" + GimpLines(300) + "not an entry\n"),
         "",
         {{0, RGB(0, 0, 7)}, {255, RGB(255, 0, 7)}}},
        {"a byte 26 ends the file",
         Text(std::string("GIMP Palette\n1 2 3\n\x1a") + "4 5 6\n"),
         "",
         {{0, RGB(1, 2, 3)}, {1, black}}},
        {"two components", Text("GIMP Palette\n1 2\n"), NotANumber, {}},
        {"a letter among the components", Text("GIMP Palette\n1 x 3\n"), NotANumber, {}},
        {"a name glued to the blue", Text("GIMP Palette\n1 2 3red\n"), NotANumber, {}},
        {"a bad line after good ones", Text("GIMP Palette\n1 2 3\nName x\n"), NotANumber, {}},
        {"a first line with more is a text file",
         Text("GIMP Palette 2\nb\nc\n1 2 3\n"),
         "",
         {{0, RGB(1, 2, 3)}}},
        {"a first line in other case is a text file",
         Text("gimp palette\nb\nc\n1 2 3\n"),
         "",
         {{0, RGB(1, 2, 3)}}},
    };
    for (const KindCase& c : cases)
        Check(c);
}

// An 8 x 1 image of BitCount bits with Colors entries of the ramp (ClrUsed 0 when Colors is the full count).
TBmpBuilder Paletted(int BitCount, int Colors) {
    TBmpBuilder b;
    b.BitCount = std::uint16_t(BitCount);
    b.Width = 8;
    b.ClrUsed = Colors == ColorCountOf(BitCount) ? 0 : std::uint32_t(Colors);
    b.ColorTable = TBmpBuilder::RampColors(Colors);
    b.Pixels = Bytes(std::size_t((8 * BitCount + 31) / 32 * 4), 1);
    return b;
}

// Entry i of the ramp: blue i, green i + 1, red i + 2.
COLORREF Ramp(int i) {
    return RGB(BYTE(i + 2), BYTE(i + 1), BYTE(i));
}

TEST(BitmapPalette, GivesTheColourTableAndBlackForTheRest) {
    TBmpBuilder core;
    core.HeaderSize = 12;
    core.BitCount = 4;
    for (int i = 0; i < 16; ++i)
        core.ColorTable.insert(core.ColorTable.end(), {BYTE(i), BYTE(2 * i), BYTE(3 * i)});
    core.Pixels = {0, 0, 0, 0};
    TBmpBuilder v5 = Paletted(8, 3);
    v5.HeaderSize = 124;
    TBmpBuilder bitfields;
    bitfields.BitCount = 16;
    bitfields.Compression = BI_BITFIELDS;
    bitfields.Masks = {0x7C00, 0x03E0, 0x001F};
    bitfields.ClrUsed = 2;
    bitfields.ColorTable = TBmpBuilder::RampColors(2);
    bitfields.Pixels = {0, 0, 0, 0};
    TBmpBuilder noPixels = Paletted(8, 256);
    noPixels.FileSize = 0x7FFFFFFF;  // far past the end: the pixels are never read
    TBmpBuilder trueColor;
    TBmpBuilder trueColorWithTable = trueColor;
    trueColorWithTable.ClrUsed = 2;
    trueColorWithTable.ColorTable = TBmpBuilder::RampColors(2);
    Bytes shortTable = Paletted(8, 256).Build();
    shortTable.resize(14 + 40 + 100);
    TBmpBuilder twoBits = Paletted(1, 2);
    twoBits.BitCount = 2;

    const COLORREF black = RGB(0, 0, 0);
    const KindCase cases[] = {
        {"1 bit, full table", Paletted(1, 2).Build(), "", {{0, Ramp(0)}, {1, Ramp(1)}, {2, black}}},
        {"4 bits, full table", Paletted(4, 16).Build(), "", {{15, Ramp(15)}, {16, black}}},
        {"4 bits, short table", Paletted(4, 5).Build(), "", {{4, Ramp(4)}, {5, black}, {255, black}}},
        {"8 bits, full table", Paletted(8, 256).Build(), "", {{0, Ramp(0)}, {255, Ramp(255)}}},
        {"8 bits, short table", Paletted(8, 3).Build(), "", {{2, Ramp(2)}, {3, black}}},
        {"a 124-byte header", v5.Build(), "", {{2, Ramp(2)}, {3, black}}},
        {"a core header's triples", core.Build(), "", {{5, RGB(15, 10, 5)}, {16, black}}},
        {"16 bits, the colours behind the masks",
         bitfields.Build(),
         "",
         {{0, Ramp(0)}, {1, Ramp(1)}, {2, black}}},
        {"24 bits with a colour table", trueColorWithTable.Build(), "", {{1, Ramp(1)}, {2, black}}},
        {"pixels past the end are never read", noPixels.Build(), "", {{255, Ramp(255)}}},
        {"24 bits without a colour table", trueColor.Build(), "EInOutError: ｶﾗｰﾃｰﾌﾞﾙがありません", {}},
        {"the reader's bit-count check passes through",
         twoBits.Build(),
         "EZvDIBInvalidDIB: TZvInternalDIB.LoadFromStream: Invalid BitCout",
         {}},
        {"a colour table cut short", shortTable, "EReadError: ｽﾄﾘｰﾑの読み込みｴﾗｰ", {}},
    };
    for (const KindCase& c : cases)
        Check(c);
}

TEST(PaletteKinds, ApplyPaletteFileTellsThemByContentNotByName) {
    const std::string path = ::testing::TempDir() + "zv_kind.pal";
    for (const Bytes& content : {Text("GIMP Palette\n1 2 3\n"), Paletted(1, 2).Build()}) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        TZvDIB dib;
        ApplyPaletteFile(dib, path);
        const TOutcome expected = Read(content);
        ASSERT_EQ(expected.stored.size(), 256u);
        const RGBQUAD& first = dib.InternalDIB()->FDIB.Colors[0];
        EXPECT_EQ(RGB(first.rgbRed, first.rgbGreen, first.rgbBlue), expected.stored[0]);
        EXPECT_EQ(dib.InternalDIB()->FDIB.Header.biClrUsed, 256u);
    }
}

}  // namespace
}  // namespace zv
