/*
 * Runs the converters with fixed palettes and compares whole pixel rows, padding included, with
 * hand-worked rows or a plain reference. A TImage holds the source and a TConverted the result;
 * both release their pixel memory on leaving scope, and TLiveObjects snapshots taken before and
 * after show whether anything was left behind. For random images ExpectedHalfTone works out the
 * error diffusion with a full table, reading pixels through PixelColor and choosing levels through
 * Band. Tests that arm a failure do so after building the source, or its own allocation would set
 * it off.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "image/convert/Converters.h"
#include "image/convert/HalfTonePalette.h"
#include "image/convert/Workers.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/EveryLoopKind.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::TLiveObjects;
using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<Bytes>;

constexpr COLORREF White = RGB(255, 255, 255);

// A source image owned by the test. Rows are given without padding and land in memory row y as given
// (for a bottom-up image memory row 0 is the bottom row).
struct TImage {
    TZvDIBRecord Record;

    TImage(int Width, int Height, int BitCount, const Rows& Pixels = {}, DWORD Compression = BI_RGB) {
        BITMAPINFOHEADER& h = Record.Header;
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = Width;
        h.biHeight = Height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(BitCount);
        h.biCompression = Compression;
        h.biXPelsPerMeter = 2835;
        h.biClrUsed = static_cast<DWORD>(ColorCountOf(BitCount));
        // Blue and green rise while red falls, so no entry is white until a test sets one: blue
        // 255 needs i = 255, where red is 0. The entries also differ from each other, so one
        // copied to the wrong place is noticed.
        for (int i = 0; i < MaxColorTableEntries; ++i)
            Record.Colors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(255 - i), 0};
        // A non-zero mark, so that ExpectResultRecord can tell whether a converter carried the
        // spare bytes over. The resolution set above does the same for the header.
        Record.Spare[0] = 0x5A;
        const std::int64_t line = LineSize(Width, BitCount);
        AllocatePixels(Record, line * (Height < 0 ? -Height : Height));
        // Rows may be shorter than the width; the pixels not given keep what AllocatePixels left.
        // The one-bit case with pixel 8 white and pixel 9 not depends on this, as it gives 9 of
        // its 10 pixels.
        for (std::size_t y = 0; y < Pixels.size(); ++y)
            std::memcpy(Record.Bits + y * line, Pixels[y].data(), Pixels[y].size());
    }
    ~TImage() { ReleasePixels(Record); }
    // A copy would hold the same pixel memory, and both destructors would release it.
    TImage(const TImage&) = delete;
    TImage& operator=(const TImage&) = delete;

    void SetColor(int Index, BYTE Red, BYTE Green, BYTE Blue) {
        Record.Colors[Index] = RGBQUAD{Blue, Green, Red, 0};
    }
    Bytes Memory() const { return Bytes(Record.Bits, Record.Bits + Record.Size); }
};

// A converter's destination; owns its pixel memory once the converter has succeeded.
struct TConverted {
    // The destructor also runs after a converter has thrown. The failure tests compare
    // TLiveObjects while this object still exists, so a converter has to release its memory before
    // the exception leaves it.
    TZvDIBRecord Record;
    ~TConverted() { ReleasePixels(Record); }
};

// Rows come in memory order with their padding, so an expected row must be spelled out to a
// multiple of 4 bytes.
Rows RowsOf(const TZvDIBRecord& Record) {
    const std::int64_t line = LineSize(Record.Header.biWidth, Record.Header.biBitCount);
    const std::int64_t height = Record.Header.biHeight < 0 ? -Record.Header.biHeight : Record.Header.biHeight;
    Rows rows;
    for (std::int64_t y = 0; y < height; ++y)
        rows.emplace_back(Record.Bits + y * line, Record.Bits + (y + 1) * line);
    return rows;
}

// Three-byte pixels, blue first, from (red, green, blue) triples.
Bytes TrueColorRow(std::initializer_list<std::array<BYTE, 3>> Pixels) {
    Bytes row;
    for (const auto& p : Pixels)
        row.insert(row.end(), {p[2], p[1], p[0]});
    return row;
}

// Count is the number of repeats, not of bytes: 10 times {255, 255, 255} makes the 30 bytes of ten
// 24-bit pixels, and 17 times {0x33} covers 33 four-bit pixels plus an unused nibble.
Bytes Repeat(std::size_t Count, Bytes Pattern) {
    Bytes out;
    for (std::size_t i = 0; i < Count; ++i)
        out.insert(out.end(), Pattern.begin(), Pattern.end());
    return out;
}

using TConverter = std::function<void(const TZvDIBRecord&, TZvDIBRecord&)>;

// Binds the key so that the keyed converters fit the same two-argument type as the halftones. It
// is captured by value because the returned function outlives this call.
TConverter WithKey(void (*Convert)(const TZvDIBRecord&, TZvDIBRecord&, COLORREF), COLORREF Key) {
    return [=](const TZvDIBRecord& s, TZvDIBRecord& d) { Convert(s, d, Key); };
}

// The header and colour table a converter leaves: the source's, with the result's format.
void ExpectResultRecord(const TZvDIBRecord& Source, const TZvDIBRecord& Result, WORD BitCount,
                        DWORD ClrUsed) {
    // Starting from the source's header means that a field not changed below has to arrive
    // unaltered, including the sign of biHeight.
    BITMAPINFOHEADER expected = Source.Header;
    expected.biBitCount = BitCount;
    expected.biCompression = BI_RGB;
    expected.biSizeImage = 0;
    expected.biClrUsed = ClrUsed;
    EXPECT_EQ(Result.Header, expected);
    const std::int64_t rows = Source.Header.biHeight < 0 ? -Source.Header.biHeight : Source.Header.biHeight;
    EXPECT_EQ(Result.Size, LineSize(Source.Header.biWidth, BitCount) * rows);
    EXPECT_NE(Result.Bits, Source.Bits);
    // The mapping has to be exactly as large as the rows, so a converter may not leave extra room
    // at its end.
    EXPECT_EQ(MappingSize(Result.MapHandle), std::uint32_t(Result.Size));
    EXPECT_EQ(std::memcmp(Result.Spare, Source.Spare, sizeof(Source.Spare)), 0);
    // Entries below ClrUsed are the result's own palette, which the callers compare themselves.
    for (int i = ClrUsed; i < MaxColorTableEntries; ++i)
        EXPECT_EQ(Result.Colors[i], Source.Colors[i]) << "colour-table entry " << i << " keeps the source's";
}

TEST(HalfTonePalette, HoldsTheLevelColoursInOrderThenTheExtraColours) {
    RGBQUAD p[HalfTonePaletteSize]{};
    FillHalfTonePalette(p);
    // An entry's index is 35 * red level + 5 * green level + blue level. Entry 87 = 2 * 35 + 3 * 5
    // + 2 therefore has red 102, green 128 and blue 128. The 6 * 7 * 5 = 210 level colours end at
    // entry 209, and the extra ones follow from 210.
    const struct {
        int index;
        RGBQUAD color;  // blue, green, red
    } cases[] = {
        {0, {0, 0, 0, 0}},         {1, {64, 0, 0, 0}},        {5, {0, 43, 0, 0}},
        {35, {0, 0, 51, 0}},       {87, {128, 128, 102, 0}},  {122, {128, 128, 153, 0}},
        {168, {192, 214, 204, 0}}, {209, {255, 255, 255, 0}}, {210, {0, 0, 128, 0}},
        {211, {0, 128, 128, 0}},   {212, {128, 0, 128, 0}},   {213, {192, 192, 192, 0}},
        {214, {128, 128, 128, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p[c.index], c.color) << "entry " << c.index;
    EXPECT_EQ(BWPaletteColors[0], (RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(BWPaletteColors[1], (RGBQUAD{255, 255, 255, 0}));
}

// ---- One-bit reductions ----------------------------------------------------------------------------

struct TMaskCase {
    const char* name;
    std::function<void(TImage&)> setColors;  // may be empty
    int width, height, bitCount;
    Rows pixels;
    TConverter convert;
    Rows expected;  // whole lines, padding included
};

TEST(OneBitReduction, SetsExactlyThePixelsOfTheKeyColour) {
    // Entries 3 and 200 are the key colour and entry 5 misses it by one in red, so a comparison
    // that is not exact shows. Cutting biClrUsed to 16 checks that an index past that count is
    // still looked up.
    const auto keyEntries = [](TImage& image) {
        image.SetColor(3, 255, 255, 255);
        image.SetColor(200, 255, 255, 255);  // beyond biClrUsed of 16 counts too for 8 bits
        image.SetColor(5, 254, 255, 255);
        image.Record.Header.biClrUsed = 16;
    };
    // The leftmost pixel is the top bit of its byte. Indexes 3, 5, 200, 0, 3 match as 1, 0, 1, 0,
    // 1, which is 0xA8; nibbles 3, 5, 5, 3, 3 give 1, 0, 0, 1, 1, which is 0x98. A row of 33
    // pixels needs 5 bytes and is padded to 8.
    const TMaskCase cases[] = {
        {"24-bit: white is white, (254, 255, 255) is black",
         nullptr,
         3,
         1,
         24,
         {TrueColorRow({{255, 255, 255}, {254, 255, 255}, {255, 255, 255}})},
         WithKey(ConvertTrueColorTo1BitRGB, White),
         {{0xA0, 0, 0, 0}}},
        {"24-bit: the key's red is its low byte",
         nullptr,
         2,
         1,
         24,
         {TrueColorRow({{10, 20, 30}, {30, 20, 10}})},
         WithKey(ConvertTrueColorTo1BitRGB, RGB(10, 20, 30)),
         {{0x80, 0, 0, 0}}},
        {"24-bit: a 10-pixel row fills the top two bits of its second byte",
         nullptr,
         10,
         1,
         24,
         {Repeat(10, {255, 255, 255})},
         WithKey(ConvertTrueColorTo1BitRGB, White),
         {{0xFF, 0xC0, 0, 0}}},
        {"24-bit: pixel 8 white and pixel 9 not",
         nullptr,
         10,
         1,
         24,
         {
             Repeat(9, {255, 255, 255}),
         },
         WithKey(ConvertTrueColorTo1BitRGB, White),
         {{0xFF, 0x80, 0, 0}}},
        {"24-bit: rows in memory order, bottom-up",
         nullptr,
         2,
         2,
         24,
         {TrueColorRow({{255, 255, 255}, {0, 0, 0}}), TrueColorRow({{0, 0, 0}, {255, 255, 255}})},
         WithKey(ConvertTrueColorTo1BitRGB, White),
         {{0x80, 0, 0, 0}, {0x40, 0, 0, 0}}},
        {"24-bit: rows in memory order, top-down",
         nullptr,
         2,
         -2,
         24,
         {TrueColorRow({{255, 255, 255}, {0, 0, 0}}), TrueColorRow({{0, 0, 0}, {255, 255, 255}})},
         WithKey(ConvertTrueColorTo1BitRGB, White),
         {{0x80, 0, 0, 0}, {0x40, 0, 0, 0}}},
        {"8-bit: two indexes of the key colour both give 1",
         keyEntries,
         5,
         1,
         8,
         {{3, 5, 200, 0, 3}},
         WithKey(Convert8BitTo1BitRGB, White),
         {{0xA8, 0, 0, 0}}},
        {"8-bit: a 10-pixel row",
         keyEntries,
         10,
         1,
         8,
         {{3, 3, 3, 3, 3, 3, 3, 3, 200, 200}},
         WithKey(Convert8BitTo1BitRGB, White),
         {{0xFF, 0xC0, 0, 0}}},
        {"4-bit: high nibble for even x, low for odd x",
         keyEntries,
         5,
         1,
         4,
         {{0x35, 0x53, 0x30}},
         WithKey(Convert4BitRGBTo1BitRGB, White),
         {{0x98, 0, 0, 0}}},
        {"4-bit: a 10-pixel row",
         keyEntries,
         10,
         1,
         4,
         {{0x33, 0x33, 0x33, 0x33, 0x35}},
         WithKey(Convert4BitRGBTo1BitRGB, White),
         {{0xFF, 0x80, 0, 0}}},
        {"4-bit: 33 pixels take two lines of 4 bytes each",
         keyEntries,
         33,
         2,
         4,
         {Repeat(17, {0x33}), Repeat(17, {0x55})},
         WithKey(Convert4BitRGBTo1BitRGB, White),
         {{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const TMaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken outside the inner block, so that the comparison after it sees the state once both
        // source and result have been destroyed.
        const TLiveObjects before;
        {
            TImage source(c.width, c.height, c.bitCount, c.pixels);
            // An empty std::function throws when called, hence the test. The colours must be set
            // before the conversion, which reads them from the record.
            if (c.setColors) c.setColors(source);
            const Bytes sourceBytes = source.Memory();
            TConverted result;
            c.convert(source.Record, result.Record);
            EXPECT_EQ(RowsOf(result.Record), c.expected);
            ExpectResultRecord(source.Record, result.Record, 1, 2);
            EXPECT_EQ(result.Record.Colors[0], BWPaletteColors[0]);
            EXPECT_EQ(result.Record.Colors[1], BWPaletteColors[1]);
            EXPECT_EQ(source.Memory(), sourceBytes) << "the source is only read";
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(OneBitReduction, TheTrueColourReductionDoesNotExamineTheCompression) {
    // The pixels are plain 24-bit data although the header says BI_RLE8; the conversion has to go
    // through and the result's header has to say BI_RGB.
    TImage source(1, 1, 24, {TrueColorRow({{255, 255, 255}})}, BI_RLE8);
    TConverted result;
    ConvertTrueColorTo1BitRGB(source.Record, result.Record, White);
    EXPECT_EQ(RowsOf(result.Record), (Rows{{0x80, 0, 0, 0}}));
    EXPECT_EQ(result.Record.Header.biCompression, BI_RGB);
}

// ---- Refusals (the wrong formats are in SourceFormatTest.cpp)
// ------------------------------------------------------------

// Pixel memory shorter than the rows its header describes would be read past its end: such a source is
// refused as a wrong format.
TEST(FixedPaletteConverters, RefuseASourceWhosePixelMemoryMissesRows) {
    const struct {
        int bitCount;
        TConverter convert;
        const char* message;
    } cases[] = {
        {24, WithKey(ConvertTrueColorTo1BitRGB, White), "ConvertTrueColorTo1BitRGB: Invalid Bitcount"},
        {8, WithKey(Convert8BitTo1BitRGB, White), "Convert8BitTo1BitRGB: Invalid Bitcount or Compression"},
        {4, WithKey(Convert4BitRGBTo1BitRGB, White), "Convert4BitRGBTo1BitRGB: Invalid Bitcount"},
        {1, ConvertToHalfTone, "ConvertToHalfTone: Invalid DIB Format"},
        {24, ConvertToHalfToneBW, "ConvertToHalfToneBW: Invalid DIB Format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TImage source(40, 3, c.bitCount);
        // Only the record is copied, so both share the pixel memory of three rows, and the source
        // alone releases it. Raising the height to 4 makes the header describe one row more than
        // there is.
        TZvDIBRecord shortSource = source.Record;
        shortSource.Header.biHeight = 4;
        const TLiveObjects before;
        TConverted result;
        EXPECT_EQ(test::MessageOf<Exception>([&] { c.convert(shortSource, result.Record); }), c.message);
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(HalfTone, AnUnknownBitCountFailsWhenTheFirstPixelIsReadAndReleasesThePixelMemory) {
    const struct {
        TConverter convert;
        const char* message;
    } cases[] = {
        {ConvertToHalfTone, "ConvertToHalfTone: Invalid Bit Count"},
        {ConvertToHalfToneBW, "ConvertToHalfToneBW: Invalid Bit Count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TImage source(3, 2, 16);
        const TLiveObjects before;
        // The failure is set for the 1000th acquisition, far beyond what a 3 x 2 image should
        // need, so it serves to count acquisitions. A count above 0 shows that the exception came
        // after memory had been obtained, which makes the comparison of live objects meaningful.
        TScopedFailure counting(1000);
        TConverted result;
        EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { c.convert(source.Record, result.Record); }), c.message);
        EXPECT_GT(FailureInjection::Acquisitions(), 0) << "the destination memory had been obtained";
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(FixedPaletteConverters, PassOnPixelMemoryFailuresAndLeaveNoMapping) {
    const TConverter converters[] = {
        WithKey(ConvertTrueColorTo1BitRGB, White),
        WithKey(Convert8BitTo1BitRGB, White),
        WithKey(Convert4BitRGBTo1BitRGB, White),
        ConvertToHalfTone,
        ConvertToHalfToneBW,
    };
    // Runs parallel to the converters above: converter n gets a source of bitCounts[n] bits, a
    // depth it accepts, so that it gets as far as allocating.
    const int bitCounts[] = {24, 8, 4, 24, 8};
    const struct {
        TResourceKind kind;
        const char* message;
    } failures[] = {
        {TResourceKind::FileMapping, "GetFileMap: Cannot Make File Mapping Object"},
        {TResourceKind::MapView, "GetFileMap: Cannot Make View of File Map"},
    };
    for (int n = 0; n < 5; ++n) {
        for (const auto& f : failures) {
            SCOPED_TRACE(::testing::Message() << "converter " << n << ", " << f.message);
            TImage source(7, 3, bitCounts[n]);
            const TLiveObjects before;
            // Strikes the first acquisition of the given kind. When the view fails, the mapping
            // object already exists and has to be closed again, which the comparison below would
            // show.
            TScopedFailure failure(1, static_cast<unsigned>(f.kind));
            TConverted result;
            EXPECT_EQ(test::MessageOf<EOutOfResources>([&] { converters[n](source.Record, result.Record); }),
                      f.message);
            EXPECT_TRUE(FailureInjection::Fired());
            EXPECT_EQ(TLiveObjects(), before);
        }
    }
}

// ---- Halftones: the worked examples ------------------------------------------------------------------

TEST(HalfTone, UniformGreyAlternatesBetweenTheTwoNearestRedLevels) {
    // Red 128 lies in the band of 153, error 25; the next pixel is 128 - 12 * 25 / 32 = 119, which
    // gives 102, error -17; then 128 + 6 = 134 gives 153 again. Green and blue have a level of
    // exactly 128 and so no error. The indices are 3 * 35 + 17 = 122 and 2 * 35 + 17 = 87.
    TImage source(9, 2, 24, {Repeat(9, {128, 128, 128}), Repeat(9, {128, 128, 128})});
    TConverted result;
    ConvertToHalfTone(source.Record, result.Record);
    // Row 0 left to right: the red errors 25, -17, 19, ... swing the corrected red across 128.
    const Bytes row0 = {122, 87, 122, 87, 122, 87, 122, 87, 122, 0, 0, 0};
    const Rows rows = RowsOf(result.Record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], row0);
    for (std::uint8_t index : rows[1])
        EXPECT_NE(index, 214) << "the grey extra colour is never written";
}

TEST(HalfTone, SecondRowRunsRightToLeftWithTheDiagonalFromTheSideTheScanComesFrom) {
    // Row 1, x = 2: 12 * 19 / 32 = 7 -> 121 (102). x = 1: (12 * -17 + 12 * -19 + 5 * 19) / 32 = -10 -> 138
    // (153). x = 0: (12 * 25 + 12 * 15 + 5 * -17) / 32 = 12 -> 116 (102).
    TImage source(3, 2, 24, {Repeat(3, {128, 128, 128}), Repeat(3, {128, 128, 128})});
    TConverted result;
    ConvertToHalfTone(source.Record, result.Record);
    EXPECT_EQ(RowsOf(result.Record), (Rows{{122, 87, 122, 0}, {87, 122, 87, 0}}));
}

TEST(HalfToneBW, UniformGreyStartsWhiteThenAlternates) {
    // Row 0: 384 reaches the threshold (white, error 127); 128 - 47 = 81 (black, -81); 128 + 30 = 158
    // (white). Row 1 from the right: 92 (black, -92); 128 + 49 = 177 (white, 78); 128 - 64 = 64 (black).
    TImage source(3, 2, 24, {Repeat(3, {128, 128, 128}), Repeat(3, {128, 128, 128})});
    TConverted result;
    ConvertToHalfToneBW(source.Record, result.Record);
    EXPECT_EQ(RowsOf(result.Record), (Rows{{0xA0, 0, 0, 0}, {0x40, 0, 0, 0}}));
}

TEST(HalfToneBW, AFirstPixelJustBelowTheThresholdIsBlack) {
    // The sum of the channels decides: 127 + 128 + 128 = 383, one short of 384.
    TImage source(1, 1, 24, {TrueColorRow({{127, 128, 128}})});
    TConverted result;
    ConvertToHalfToneBW(source.Record, result.Record);
    EXPECT_EQ(RowsOf(result.Record), (Rows{{0, 0, 0, 0}}));
}

TEST(HalfTone, BandEdgesMapAsTheBandsSay) {
    // One pixel per image, so the corrected value is the colour itself.
    const struct {
        // Given as red, green, blue. Neighbouring cases hold the last value of a band and the
        // first of the next: red 25 is still level 0 and 26 is level 1, while green 233 is level 5
        // and 234 is level 6.
        std::array<BYTE, 3> rgb;
        std::uint8_t index;
    } cases[] = {
        {{25, 21, 31}, HalfToneIndex(0, 0, 0)},    {{26, 22, 32}, HalfToneIndex(1, 1, 1)},
        {{76, 63, 95}, HalfToneIndex(1, 1, 1)},    {{77, 64, 96}, HalfToneIndex(2, 2, 2)},
        {{178, 149, 223}, HalfToneIndex(3, 3, 3)}, {{179, 150, 224}, HalfToneIndex(4, 4, 4)},
        {{230, 192, 255}, HalfToneIndex(4, 4, 4)}, {{231, 193, 0}, HalfToneIndex(5, 5, 0)},
        {{255, 233, 0}, HalfToneIndex(5, 5, 0)},   {{0, 234, 0}, HalfToneIndex(0, 6, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.rgb[0]) << ", " << int(c.rgb[1]) << ", " << int(c.rgb[2]));
        TImage source(1, 1, 24, {TrueColorRow({c.rgb})});
        TConverted result;
        ConvertToHalfTone(source.Record, result.Record);
        EXPECT_EQ(result.Record.Bits[0], c.index);
    }
}

TEST(HalfTone, ResultRecordsCarryTheirPalettes) {
    TImage source(5, -3, 8);
    source.Record.Header.biClrUsed = 256;
    TConverted colour;
    ConvertToHalfTone(source.Record, colour.Record);
    ExpectResultRecord(source.Record, colour.Record, 8, HalfTonePaletteSize);
    RGBQUAD palette[HalfTonePaletteSize];
    FillHalfTonePalette(palette);
    // Covers the entries below HalfTonePaletteSize, which ExpectResultRecord leaves out.
    EXPECT_EQ(std::memcmp(colour.Record.Colors, palette, sizeof(palette)), 0);
    EXPECT_EQ(colour.Record.Header.biHeight, -3) << "a top-down image stays top-down";

    TConverted bw;
    ConvertToHalfToneBW(source.Record, bw.Record);
    ExpectResultRecord(source.Record, bw.Record, 1, BWPaletteSize);
    EXPECT_EQ(bw.Record.Colors[0], BWPaletteColors[0]);
    EXPECT_EQ(bw.Record.Colors[1], BWPaletteColors[1]);
}

// ---- Halftones: every accepted depth against the rules read literally -----------------------------------

using TRgb = std::array<int, 3>;  // red, green, blue

TRgb PixelColor(const TZvDIBRecord& Image, std::int64_t y, std::int64_t x) {
    const int bits = Image.Header.biBitCount;
    const std::uint8_t* row = Image.Bits + y * LineSize(Image.Header.biWidth, bits);
    if (bits == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    const std::int64_t bit = x * bits;  // the most significant bits come first
    // One formula serves 1, 4 and 8 bits. At 4 bits, x = 3 starts at bit 12: byte 1, shifted by 8
    // - 4 - 4 = 0, the low nibble. At 8 bits the shift is 0 and the mask 255.
    const int value = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
    const RGBQUAD& c = Image.Colors[value];
    return {c.rgbRed, c.rgbGreen, c.rgbBlue};
}

// The level index of v: the first band whose upper end v does not pass.
int Band(int v, std::initializer_list<int> UpperEnds) {
    // The last upper end the callers give is 512, so within this range the loop returns and the
    // result is a valid index into the level tables. For red 128 the ends 25, 76 and 127 are
    // passed and 178 is not, which gives 3.
    EXPECT_GE(v, -256);
    EXPECT_LE(v, 512);
    int band = 0;
    for (int upper : UpperEnds) {
        if (v <= upper) return band;
        ++band;
    }
    return band;
}

// Error diffusion pixel by pixel, with a full table of errors per row, as the algorithm is stated.
Bytes ExpectedHalfTone(const TZvDIBRecord& Image, bool BlackAndWhite) {
    const int width = Image.Header.biWidth;
    const int height = Image.Header.biHeight < 0 ? -Image.Header.biHeight : Image.Header.biHeight;
    const std::int64_t line = LineSize(width, BlackAndWhite ? 1 : 8);
    Bytes out(line * height);
    // Pixel x is kept in column x + 1. The spare column on each side stays zero, so reading the
    // diagonal beyond either edge of a row needs no special case.
    std::vector<std::vector<TRgb>> errors(height + 1, std::vector<TRgb>(width + 2, TRgb{0, 0, 0}));
    for (int y = 0; y < height; ++y) {
        const std::vector<TRgb>& above = errors[y];  // errors[0] is the all-zero row before the first
        std::vector<TRgb>& current = errors[y + 1];
        const bool leftToRight = y % 2 == 0;
        // Starts at zero in each row: the error of the last pixel of a row reaches the next row
        // only through the table.
        TRgb last{0, 0, 0};
        for (int n = 0; n < width; ++n) {
            const int x = leftToRight ? n : width - 1 - n;
            // The neighbour the scan has just left; its column in the row above is the diagonal.
            // At the start of a row it lies outside the image, in a spare column.
            const int from = leftToRight ? x - 1 : x + 1;
            const TRgb v = PixelColor(Image, y, x);
            TRgb corrected;
            // The errors are output minus wanted, so they are subtracted. The three products are
            // summed before the one division, which drops the fraction towards zero: -204 / 32 is
            // -6, not -7. Dividing each product alone would give other results. The weights add up
            // to 29 of 32, so a part of the error fades.
            for (int c = 0; c < 3; ++c)
                corrected[c] = v[c] - (12 * above[x + 1][c] + 12 * last[c] + 5 * above[from + 1][c]) / 32;
            TRgb output;
            if (BlackAndWhite) {
                // One decision for all three channels, whereas the errors stay separate. A channel
                // can therefore stray far from its output, as red does when the sum keeps the
                // pixel black.
                const bool white = corrected[0] + corrected[1] + corrected[2] >= 384;
                output = white ? TRgb{255, 255, 255} : TRgb{0, 0, 0};
                if (white) out[y * line + x / 8] |= 0x80 >> (x % 8);
            } else {
                // The position of an upper end is the level number. The final 512 catches
                // corrected values above 255, and negative ones fall into band 0.
                const int i = Band(corrected[0], {25, 76, 127, 178, 230, 512});
                const int j = Band(corrected[1], {21, 63, 106, 149, 192, 233, 512});
                const int k = Band(corrected[2], {31, 95, 159, 223, 512});
                output = {HalfToneRedLevels[i], HalfToneGreenLevels[j], HalfToneBlueLevels[k]};
                out[y * line + x] = std::uint8_t(35 * i + 5 * j + k);
            }
            for (int c = 0; c < 3; ++c)
                last[c] = output[c] - corrected[c];
            // Stored for the row below, while the same value serves as the left or right neighbour
            // of the next pixel in this row.
            current[x + 1] = last;
        }
    }
    return out;
}

TEST(HalfTone, EveryAcceptedDepthMatchesTheDiffusionPixelByPixel) {
    test::ForEveryLoopKind([] {
        // Created inside the function, so each run starts from the same seed and sees the same
        // images.
        std::mt19937 random(20240611);
        for (int bitCount : {1, 4, 8, 24}) {
            // Widths past 512 and 1024 cross the converters' chunks of pixels in both directions.
            for (int width : {1, 2, 3, 7, 8, 9, 17, 33, 513, 1030}) {
                for (int height : {1, 2, 5, -1, -4}) {
                    SCOPED_TRACE(::testing::Message() << bitCount << " bits, " << width << " x " << height);
                    TImage source(width, height, bitCount);
                    // Fills the padding with noise as well, so a converter that let source padding
                    // into its result would be caught.
                    for (int i = 0; i < source.Record.Size; ++i)
                        source.Record.Bits[i] = std::uint8_t(random());
                    for (RGBQUAD& c : source.Record.Colors)
                        c = RGBQUAD{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()),
                                    0};
                    const Bytes sourceBytes = source.Memory();
                    TConverted colour;
                    ConvertToHalfTone(source.Record, colour.Record);
                    const Bytes gotColour(colour.Record.Bits, colour.Record.Bits + colour.Record.Size);
                    // The reference starts from zeroed bytes and writes pixels only, so the
                    // padding of the result has to be 0.
                    EXPECT_EQ(gotColour, ExpectedHalfTone(source.Record, false)) << "ConvertToHalfTone";
                    TConverted bw;
                    ConvertToHalfToneBW(source.Record, bw.Record);
                    const Bytes gotBW(bw.Record.Bits, bw.Record.Bits + bw.Record.Size);
                    EXPECT_EQ(gotBW, ExpectedHalfTone(source.Record, true)) << "ConvertToHalfToneBW";
                    EXPECT_EQ(source.Memory(), sourceBytes) << "the source is only read";
                }
            }
        }
    });
}

// Images large enough for the colour halftone to run a thread per channel (where the processors allow it):
// a width whose rows of parts wrap around their ring within the image, and a narrow one, at every depth.
TEST(HalfTone, LargeImagesMatchTheDiffusionPixelByPixelOnAnyNumberOfThreads) {
    std::mt19937 random(20261221);
    for (int bitCount : {1, 4, 8, 24}) {
        for (auto [width, height] : {std::pair{65533, 21}, std::pair{640, -410}}) {
            SCOPED_TRACE(::testing::Message() << bitCount << " bits, " << width << " x " << height);
            TImage source(width, height, bitCount);
            for (int i = 0; i < source.Record.Size; ++i)
                source.Record.Bits[i] = std::uint8_t(random());
            for (RGBQUAD& c : source.Record.Colors)
                c = RGBQUAD{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), 0};
            // Worked out once per image, because the result must not depend on the number of
            // workers.
            const Bytes expected = ExpectedHalfTone(source.Record, false);
            for (int workers : {0, 1}) {
                SetWorkerLimit(workers);
                TConverted colour;
                ConvertToHalfTone(source.Record, colour.Record);
                // Put back straight after the conversion, so that later tests do not run with this
                // limit.
                SetWorkerLimit(0);
                EXPECT_EQ(Bytes(colour.Record.Bits, colour.Record.Bits + colour.Record.Size), expected)
                    << workers << " workers at most";
            }
        }
    }
}

// Saturated colours push the black-and-white errors far beyond one level; they still fit their 16 bits.
TEST(HalfToneBW, SaturatedChannelsDiffuseWithoutOverflow) {
    // With one channel at 255 and the others at 0, row 0 starts 255 (black, error -255), then 255
    // + 95 = 350 (still black, error -350), then 255 + 131 = 386, which reaches 384 and turns
    // white. That leaves red an error of -131 but green and blue 255 each.
    TImage source(61, 40, 24);
    for (int i = 0; i < source.Record.Size; ++i)
        source.Record.Bits[i] = (i % 3 == 2) ? 255 : 0;  // pure red
    // The source is built once outside and only read, so the runs all convert the same image.
    test::ForEveryLoopKind([&] {
        TConverted bw;
        ConvertToHalfToneBW(source.Record, bw.Record);
        EXPECT_EQ(Bytes(bw.Record.Bits, bw.Record.Bits + bw.Record.Size),
                  ExpectedHalfTone(source.Record, true));
    });
}

}  // namespace
}  // namespace zv
