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
#include "image/storage/InternalDIB.h"
#include "image/storage/PngWriter.h"
#include "platform/system/Exceptions.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/PaletteFixtures.h"

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;

// The result of one read, with an exception turned into text so that a table of cases can expect
// either. After an error the other fields keep their defaults and stored is empty, so a test must
// look at the error before it indexes stored.
struct TOutcome {
    std::vector<COLORREF> stored;  // all 256 entries
    int count = 0;
    std::string kind;
    std::vector<std::string> warnings;
    std::string error;  // "CLASS: MESSAGE", empty when none
};

// Reads a palette from memory. The catch takes the common base class, so errors of the image
// reader and of the streams are reported along with EInOutError.
TOutcome Read(const Bytes& Content, const TPaletteReadOptions& Options = {}) {
    TOutcome outcome;
    TPaletteTextFile file(Content.data(), Content.size());
    try {
        const TPaletteRead read = ReadPalette(file, Options);
        for (const RGBQUAD& c : read.Colors)
            outcome.stored.push_back(RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
        outcome.count = read.Count;
        outcome.kind = read.Kind;
        outcome.warnings = read.Warnings;
    } catch (const Exception& e) {
        // The class name is part of the text, so a case also fixes which exception is raised.
        outcome.error = std::string(e.ClassName()) + ": " + e.Message();
    }
    return outcome;
}

Bytes Text(const std::string& Text) {
    return Bytes(Text.begin(), Text.end());
}

// With a non-empty error the entries are not looked at. Otherwise they are samples, usually the
// last colour of the file and the first black one after it.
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
    // A failed read stored no colours, so there is nothing to index.
    if (!c.error.empty()) return;
    // A fatal failure leaves this function but not the calling loop, so the remaining cases still
    // run.
    ASSERT_EQ(got.stored.size(), 256u);
    for (const auto& [index, expected] : c.entries)
        EXPECT_EQ(got.stored[index], expected) << "entry " << index;
}

// Entry i is i mod 256, i / 256, 7. Entry 255 is 255 0 7 and entry 256 would be 0 1 7, so an entry
// that wrapped round to index 0 would be noticed by its green.
std::string GimpLines(int Count) {
    std::string text;
    for (int i = 0; i < Count; ++i)
        text += std::to_string(i % 256) + " " + std::to_string(i / 256) + " 7\tcolour " + std::to_string(i) +
                "\n";
    return text;
}

const std::string NotANumber = "EInOutError: 入力値が数値ではありません";

// Covers the rules for lines and numbers of the GIMP format, and the two near misses that are read
// as plain text instead.
TEST(GimpPalette, ReadsEntriesInOrder) {
    const COLORREF black = RGB(0, 0, 0);
    // The first line must be GIMP Palette in this case, with nothing but blanks after it;
    // otherwise the file is a text file and its first three lines are skipped. Name and Columns
    // lines are passed over, but Name x without a colon is a bad entry. Components are clamped, so
    // 300 gives 255, whereas the text file keeps the low byte. A name needs a blank before it:
    // 3red is an error. After 256 entries nothing more is checked.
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
    // A count of 0 in the header stands for the full table of the depth, and this makes the full
    // tables use that form.
    b.ClrUsed = Colors == ColorCountOf(BitCount) ? 0 : std::uint32_t(Colors);
    b.ColorTable = TBmpBuilder::RampColors(Colors);
    // The size of one row of 8 pixels, rounded up to 4 bytes: 4 bytes for 1 and 4 bits, 8 bytes
    // for 8 bits.
    b.Pixels = Bytes(std::size_t((8 * BitCount + 31) / 32 * 4), 1);
    return b;
}

// Entry i of the ramp: blue i, green i + 1, red i + 2.
COLORREF Ramp(int i) {
    // Components wrap at 256, so entry 255 has blue 255, green 0 and red 1.
    return RGB(BYTE(i + 2), BYTE(i + 1), BYTE(i));
}

// The colours come from wherever the header puts the table, so the cases vary the header size, the
// depth and the count. A bitmap without a table is an error, even though it is a good image.
TEST(BitmapPalette, GivesTheColourTableAndBlackForTheRest) {
    TBmpBuilder core;
    core.HeaderSize = 12;
    core.BitCount = 4;
    // A core header has entries of three bytes without a fourth one. Entry 5 is the bytes 5, 10,
    // 15, which is red 15, green 10, blue 5.
    for (int i = 0; i < 16; ++i)
        core.ColorTable.insert(core.ColorTable.end(), {BYTE(i), BYTE(2 * i), BYTE(3 * i)});
    core.Pixels = {0, 0, 0, 0};
    TBmpBuilder v5 = Paletted(8, 3);
    v5.HeaderSize = 124;
    TBmpBuilder bitfields;
    bitfields.BitCount = 16;
    bitfields.Compression = BI_BITFIELDS;
    // The three masks lie between the 40-byte header and the colour table, so a reader that did
    // not step over them would take them for colours.
    bitfields.Masks = {0x7C00, 0x03E0, 0x001F};
    bitfields.ClrUsed = 2;
    bitfields.ColorTable = TBmpBuilder::RampColors(2);
    bitfields.Pixels = {0, 0, 0, 0};
    TBmpBuilder noPixels = Paletted(8, 256);
    noPixels.FileSize = 0x7FFFFFFF;  // far past the end: the pixels are never read
    TBmpBuilder trueColor;
    // Copied before a table is added, so that trueColor stays the case without one.
    TBmpBuilder trueColorWithTable = trueColor;
    trueColorWithTable.ClrUsed = 2;
    trueColorWithTable.ColorTable = TBmpBuilder::RampColors(2);
    Bytes shortTable = Paletted(8, 256).Build();
    // Keeps the 14-byte file header, the 40-byte info header and 100 bytes of the table, which is
    // 25 of its 256 entries.
    shortTable.resize(14 + 40 + 100);
    TBmpBuilder twoBits = Paletted(1, 2);
    // Only the depth differs from a valid 1-bit image, so the bit count is what the reader objects
    // to.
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

// Both contents go into a file of the same name ending in .pal, so the name cannot be what tells
// them apart.
TEST(PaletteKinds, ApplyPaletteFileTellsThemByContentNotByName) {
    const std::string path = ::testing::TempDir() + "zv_kind.pal";
    for (const Bytes& content : {Text("GIMP Palette\n1 2 3\n"), Paletted(1, 2).Build()}) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
        TZvDIB dib;
        ApplyPaletteFile(dib, path);
        // The same bytes read from memory give the expected colour, so the file and memory paths
        // are held to one result.
        const TOutcome expected = Read(content);
        ASSERT_EQ(expected.stored.size(), 256u);
        const RGBQUAD& first = dib.InternalDIB()->FDIB.Colors[0];
        EXPECT_EQ(RGB(first.rgbRed, first.rgbGreen, first.rgbBlue), expected.stored[0]);
        EXPECT_EQ(dib.InternalDIB()->FDIB.Header.biClrUsed, 256u);
    }
}

// These texts include the class name because Read reports errors in that form. The table in
// FirstBytesAndSizeChooseTheKind also relies on the prefix to tell an error from a kind.
const std::string NoEntries = "EInOutError: ﾊﾟﾚｯﾄに色がありません";
const std::string NotAPalette = "EInOutError: ﾊﾟﾚｯﾄﾌｧｲﾙではありません";
const std::string BadCount = "EInOutError: ﾊﾟﾚｯﾄの色数が正しくありません";
const std::string Unsupported = "EInOutError: この形式のﾊﾟﾚｯﾄは読めません";
const std::string TooLarge = "EInOutError: ﾊﾟﾚｯﾄﾌｧｲﾙが大きすぎます";

// A is taken by value, so the caller's bytes stay as they are.
Bytes Concat(Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// A RIFF file: the form type, the first chunk's name, then the entry count and Count entries of 4 bytes.
Bytes Riff(const char* Form, const char* Chunk, std::uint16_t Count, std::size_t Entries) {
    Bytes b = Text("RIFF");
    // The size counts what follows it: form type, chunk name, chunk size, version and count are 16
    // bytes, and the entries come on top. Two entries give 24 here and 12 in the chunk's own size
    // below.
    test::PutLE32(b, std::uint32_t(16 + 4 * Entries));
    b = Concat(Concat(b, Text(Form)), Text(Chunk));
    test::PutLE32(b, std::uint32_t(4 + 4 * Entries));
    test::PutLE16(b, 0x0300);
    // The count is independent of the entries that follow, so a file can promise 3 and hold 2.
    test::PutLE16(b, Count);
    b.resize(b.size() + 4 * Entries, 9);
    return b;
}

// 768 bytes of text: a palette text file padded with a comment line to the size of a raw palette.
Bytes TextOf768() {
    std::string text = "palette\r\n\r\n\r\n1 2 3\r\n4 5 6 ";
    // The text so far is 26 bytes, so 740 fill characters and the line end bring it to exactly
    // 768.
    text += std::string(768 - text.size() - 2, '#') + "\r\n";  // the rest of a line is skipped
    return Text(text);
}

// The 768 bytes of a raw palette and four more, 772 in all. The count is stored high byte first,
// so 257 is the bytes 1, 1.
Bytes Act(std::uint16_t Count) {
    Bytes b = test::PaletteFixture("raw", test::KnownColors(4));
    return Concat(b, {BYTE(Count >> 8), BYTE(Count), 0xFF, 0xFF});
}

// A 24-bit PNG of Width x 1 whose pixel x is Color(x).
Bytes SwatchPng(int Width, COLORREF (*Color)(int X)) {
    TZvInternalDIB image;
    // The image is released before a new one is created, and the pixels are filled in last, since
    // CreateDIB provides the memory that Bits points to.
    image.ReleaseDIB();
    image.CreateDIB(Width, 1, 24, 0);
    for (int x = 0; x < Width; ++x) {
        const COLORREF c = Color(x);
        // Pixels are stored blue, green, red. With a single row, 3 * x is the whole offset and
        // neither padding nor row order matters.
        image.FDIB.Bits[3 * x] = GetBValue(c);
        image.FDIB.Bits[3 * x + 1] = GetGValue(c);
        image.FDIB.Bits[3 * x + 2] = GetRValue(c);
    }
    TMemoryStream stream;
    WritePngImage(image, stream);
    // The bytes are copied out here because the stream and its buffer end with the function.
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

TEST(PaletteKinds, APngGivesItsPaletteOrTheColoursOfItsPixelsInOrder) {
    const TOutcome indexed = Read(test::PaletteFixture("png", test::KnownColors(5)));
    EXPECT_EQ(indexed.kind, "png");
    EXPECT_EQ(indexed.count, 5);
    EXPECT_EQ(indexed.stored[4], RGB(4, 251, 31));
    // A swatch: each colour at its first appearance, left to right.
    const TOutcome swatch =
        Read(SwatchPng(6, [](int X) { return X % 3 == 0 ? RGB(9, 8, 7) : RGB(X, 0, 0); }));
    // The six pixels hold five colours: X = 3 repeats the first one and adds nothing, so the
    // colours of X = 4 and 5 move up to entries 3 and 4.
    EXPECT_EQ(swatch.error, "");
    EXPECT_EQ(swatch.count, 5);
    EXPECT_EQ(swatch.stored[0], RGB(9, 8, 7));
    EXPECT_EQ(swatch.stored[1], RGB(1, 0, 0));
    EXPECT_EQ(swatch.stored[3], RGB(4, 0, 0));
    EXPECT_EQ(swatch.stored[4], RGB(5, 0, 0));
    EXPECT_EQ(swatch.stored[5], RGB(0, 0, 0));
    // Pixel 256 is (0, 1, 0), a colour of its own, which makes 257. Too many colours are refused,
    // not cut to 256.
    const TOutcome many = Read(SwatchPng(257, [](int X) { return RGB(X % 256, X / 256, 0); }));
    EXPECT_EQ(many.error, "EInOutError: ﾊﾟﾚｯﾄの色数が正しくありません");
    // A picture of more than a swatch's pixels is not read whole for its colours.
    const TOutcome large = Read(SwatchPng((1 << 20) + 1, [](int) { return RGB(1, 2, 3); }));
    // All 1048577 pixels have the same colour, so it is the size of the picture that is refused
    // and not its number of colours.
    EXPECT_EQ(large.error, "EInOutError: この形式のﾊﾟﾚｯﾄは読めません");
}

// The content alone decides: a signature where there is one, the exact size for binary files, and
// text otherwise. Near misses are part of the table, because a file taken for the wrong kind would
// give wrong colours without an error.
TEST(PaletteKinds, FirstBytesAndSizeChooseTheKind) {
    Bytes unreadableBitmap = Text("BM");
    unreadableBitmap.resize(14, 0);
    // The first word after the 14-byte file header is the info header's size, and 7 is not a size
    // that a bitmap has.
    unreadableBitmap = Concat(unreadableBitmap, test::LE32s({7, 1, 1}));
    Bytes playpal = test::PaletteFixture("raw", test::KnownColors(256));
    // Fourteen palettes of 768 bytes, 10752 in all. The filling after the first one must not be
    // taken for its colours.
    playpal.resize(14 * 768, 0x55);
    Bytes raw769 = test::PaletteFixture("raw", test::KnownColors(4));
    // One byte more than a raw palette, which fits none of the binary sizes.
    raw769.push_back(0);
    // The expected count depends on the kind. A raw palette has no count, so its four known
    // colours still give 256, and 772 bytes with a count of 0 also stand for 256. A RIFF palette
    // must have 1 to 256 entries, so 0 and 257 are errors. A text that ends within its three
    // header lines has no entries, which differs from an entry that is not a number.
    const struct {
        const char* name;
        Bytes content;
        std::string kind;  // or the error
        int count;
    } cases[] = {
        {"BM with an unreadable header size is no palette", unreadableBitmap, NotAPalette, 0},
        {"BM starting a text file", Text("BM\n\n\n1 2 3\n"), "text", 1},
        {"GIMP Palette ending in CR only", Text("GIMP Palette\r1 2 3\r4 5 6\r"), "gpl", 2},
        {"GIMP Palette and thousands of blanks on its line",
         Text("GIMP Palette" + std::string(40000, ' ') + "\n1 2 3\n"), "gpl", 1},
        {"GIMP Palette and thousands of blank lines",
         Text("GIMP Palette\n" + std::string(40000, '\n') + "1 2 3\n"), "gpl", 1},
        {"GIMP Palette and nothing", Text("GIMP Palette\n# no colours\n"), NoEntries, 0},
        {"RIFF of another form type", Riff("WAVE", "fmt ", 2, 2), NotAPalette, 0},
        {"RIFF palette", Riff("PAL ", "data", 2, 2), "riff", 2},
        {"RIFF palette, extended", Riff("PAL ", "plth", 2, 2), Unsupported, 0},
        {"RIFF palette of 0 entries", Riff("PAL ", "data", 0, 0), BadCount, 0},
        {"RIFF palette of 257 entries", Riff("PAL ", "data", 257, 257), BadCount, 0},
        {"RIFF palette cut short", Riff("PAL ", "data", 3, 2), "EInOutError: ﾌｧｲﾙの末尾以降を読み込みました",
         0},
        {"768 bytes of text", TextOf768(), "text", 2},
        {"768 bytes of binary", test::PaletteFixture("raw", test::KnownColors(4)), "raw", 256},
        {"769 bytes of binary", raw769, NotAPalette, 0},
        {"Doom's PLAYPAL: palette 0 of 14", playpal, "raw", 256},
        {"772 bytes counting 4", Act(4), "act", 4},
        {"772 bytes counting 0: all 256", Act(0), "act", 256},
        {"772 bytes counting 257", Act(257), BadCount, 0},
        {"JASC", test::PaletteFixture("jasc", test::KnownColors(16)), "jasc", 16},
        {"HEX", Text("#FF0000\n\n00ff00  \n"), "hex", 2},
        {"paint.net", Text("; paint.net\r\n80FF0000\r\n"), "paint.net", 1},
        {"a HEX line among text lines is text", Text("a\nb\nc\nFF0000\n1 2 3\n"), "text", 0},
        {"an empty file", Text(""), NoEntries, 0},
        {"only header lines", Text("a\r\nb\r\nc\r\n"), NoEntries, 0},
        {"hello world", Text("hello world"), NoEntries, 0},
        {"a PNG cut short", Concat({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, test::LE32s({13, 0})),
         "EZvDIBInvalidDIB: TZvInternalDIB.LoadFromStream: PNG: the file ends early", 0},
        {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}, NotAPalette, 0},
        {"zeros", Bytes(100000, 0), NotAPalette, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TOutcome got = Read(c.content);
        // The kind column also holds the expected errors, recognised here by their class names, so
        // no kind may have a name that starts like one of these.
        if (c.kind.rfind("EInOutError", 0) == 0 || c.kind.rfind("EZvDIB", 0) == 0 || c.kind == NotAPalette) {
            EXPECT_EQ(got.error, c.kind);
            continue;
        }
        if (c.count == 0) {  // a text file that holds no number where an entry is
            EXPECT_EQ(got.error, "EInOutError: 入力値が数値ではありません");
            continue;
        }
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.count, c.count);
    }
}

// Writes known colours with the test fixtures and reads them back, so the readers are checked
// without the program's own writers.
TEST(PaletteKinds, EveryKindRoundTripsItsEntriesAndCount) {
    for (const std::string& kind : test::FixtureKinds())
        for (const int n : {256, 16, 1}) {
            SCOPED_TRACE(kind + " of " + std::to_string(n));
            const std::vector<test::TRgb> colors = test::KnownColors(n);
            const TOutcome got = Read(test::PaletteFixture(kind, colors));
            ASSERT_EQ(got.error, "");
            EXPECT_EQ(got.kind, kind);
            // The count need not be the number of colours given: a raw palette comes back as 256
            // whatever it was made from.
            EXPECT_EQ(std::size_t(got.count), test::FixtureEntryCount(kind, colors.size()));
            EXPECT_TRUE(got.warnings.empty());
            for (int i = 0; i < 256; ++i) {
                // Beyond the colours given, the entries must be black, also for the kinds that
                // store fewer than 256.
                const test::TRgb c = i < n ? colors[std::size_t(i)] : test::TRgb{0, 0, 0};
                ASSERT_EQ(got.stored[std::size_t(i)], RGB(c.Red, c.Green, c.Blue)) << "entry " << i;
            }
        }
}

// The counterpart of the fixture test, with the program's own writers. It goes through the list of
// kinds, so a new kind with a writer is covered without a change here.
TEST(PaletteKinds, EveryWrittenKindReadsBackAsItself) {
    TPaletteRead palette;
    palette.Count = 16;
    // The three components differ in every entry, so a writer or reader that exchanges two of them
    // is found out.
    for (int i = 0; i < 16; ++i)
        palette.Colors[std::size_t(i)] = RGBQUAD{BYTE(i), BYTE(100 + i), BYTE(255 - i), 0};
    for (const TPaletteKind& kind : PaletteKinds()) {
        // A kind without a writer can be read but not saved.
        if (kind.Write == nullptr) continue;
        SCOPED_TRACE(kind.Name);
        const std::string written = kind.Write(palette);
        const TOutcome got = Read(Bytes(written.begin(), written.end()));
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.kind, kind.Name);
        // A writer must also keep the number of entries, so a format that always fills up to 256
        // would fail here.
        EXPECT_EQ(got.count, 16);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(got.stored[std::size_t(i)], RGB(255 - i, 100 + i, i));
    }
}

// An entry counts once its blue has been read, with or without a line end after it. In a JASC file
// the header's count can lower the number but not raise it: a count of 16 with one entry gives 1
// and a warning, as does a count that is no number.
TEST(PaletteKinds, TextFilesCountTheirCompleteEntriesAndJascItsHeader) {
    const struct {
        const char* name;
        std::string content;
        int count;
        std::size_t warnings;
    } cases[] = {
        {"two entries", "a\r\nb\r\nc\r\n1 2 3\r\n4 5 6\r\n", 2, 0},
        {"the last one without a line end", "a\r\nb\r\nc\r\n1 2 3\r\n4 5 6", 2, 0},
        {"a last entry without its blue", "a\r\nb\r\nc\r\n1 2 3\r\n4 5", 1, 0},
        {"a byte 26 before the blue", "a\r\nb\r\nc\r\n1 2 3\r\n4 5\x1a 6\r\n", 1, 0},
        {"JASC counting fewer than it holds", "JASC-PAL\r\n0100\r\n1\r\n1 2 3\r\n4 5 6\r\n", 1, 0},
        {"JASC counting more than it holds", "JASC-PAL\r\n0100\r\n16\r\n1 2 3\r\n", 1, 1},
        {"JASC counting nothing readable", "JASC-PAL\r\n0100\r\nmany\r\n1 2 3\r\n", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TOutcome got = Read(Text(c.content));
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.count, c.count);
        EXPECT_EQ(got.warnings.size(), c.warnings);
        EXPECT_EQ(got.stored[0], RGB(1, 2, 3));
    }
}

// Some raw palettes hold values of 0 to 63. Without the option such a file is read as it stands
// and a warning is given, since a dark 8-bit palette looks the same.
TEST(PaletteKinds, ARawPaletteOfSixBitValuesIsScaledOnlyWhenAsked) {
    std::vector<test::TRgb> colors = {{0, 1, 32}, {63, 62, 31}};
    const Bytes raw = test::PaletteFixture("raw", colors);
    const TOutcome eight = Read(raw);
    EXPECT_EQ(eight.stored[0], RGB(0, 1, 32));
    EXPECT_EQ(eight.warnings.size(), 1u);
    TPaletteReadOptions six;
    // Asks for 6-bit reading, which takes effect only if no value in the file is above 63.
    six.RawBits = 6;
    const TOutcome scaled = Read(raw, six);
    EXPECT_TRUE(scaled.warnings.empty());
    // 1 * 255 / 63 is 4.05 and gives 4; 32 * 255 / 63 is 129.52 and gives 130. The largest value,
    // 63, becomes exactly 255.
    EXPECT_EQ(scaled.stored[0], RGB(0, 4, 130));  // v * 255 / 63, rounded
    EXPECT_EQ(scaled.stored[1], RGB(255, 251, 125));
    // A raw palette with a value above 63 is no 6-bit one: read as 8-bit, with a warning.
    colors.push_back({64, 0, 0});
    const TOutcome mixed = Read(test::PaletteFixture("raw", colors), six);
    EXPECT_EQ(mixed.stored[2], RGB(64, 0, 0));
    EXPECT_EQ(mixed.warnings.size(), 1u);
}

// The size of the input must not decide how much memory is used or how long a read lasts, so there
// are very long lines, files past the limit and a device without an end.
TEST(PaletteKinds, EveryReaderReadsInBoundedMemoryAndStopsAtAPalettesSize) {
    // A line far longer than any entry is read past: its entry stays.
    const TOutcome longName = Read(Text("GIMP Palette\n1 2 3 " + std::string(3000000, 'x') + "\n4 5 6\n"));
    EXPECT_EQ(longName.error, "");
    EXPECT_EQ(longName.count, 2);
    // The long line here is all blanks, which counts as an empty line and not as a bad entry.
    const TOutcome longHex = Read(Text("FF0000\n" + std::string(2000000, ' ') + "\n00FF00\n"));
    EXPECT_EQ(longHex.error, "");
    EXPECT_EQ(longHex.count, 2);
    // Past what any palette holds, reading stops with an error of its own.
    const std::string endless(MaxPaletteFileBytes + 1, '\n');
    // A good entry has been read before the limit is passed, yet the result is an error and not a
    // palette of one colour.
    EXPECT_EQ(Read(Text("GIMP Palette\n1 2 3\n" + endless)).error, TooLarge);
    // The blanks stand before the first integer, so the limit must also hold while separators are
    // being skipped.
    EXPECT_EQ(Read(Text("a\r\nb\r\nc\r\n" + std::string(MaxPaletteFileBytes, ' ') + "1 2 3")).error,
              TooLarge);
    // This device gives zero bytes without end, so the read returns only because the reader stops
    // by itself.
    TPaletteTextFile zero("/dev/zero");
    EXPECT_THROW(ReadPalette(zero), EInOutError);
}

// The filter is a row of pairs, each a text and its pattern separated by bars, with the pattern
// for all files last. PNG can be read but has no pair of its own, so such a file is found through
// the last one.
TEST(PaletteKinds, TheDialogFilterListsTheRowsFiltersThenEveryFile) {
    EXPECT_EQ(
        PaletteDialogFilter(),
        "パレット(*.pal)|*.pal|GIMP パレット (*.gpl)|*.gpl|ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp|"
        "Photoshop カラーテーブル (*.act)|*.act|paint.net パレット (*.txt)|*.txt|HEX パレット (*.hex)|*.hex|"
        "すべてのﾌｧｲﾙ (*)|*");
}

}  // namespace
}  // namespace zv
