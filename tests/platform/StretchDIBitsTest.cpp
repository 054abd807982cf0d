// StretchDIBits: every source depth and encoding into surfaces of every depth, scaled, mirrored and
// clipped, checked pixel by pixel against a plain per-pixel expectation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/gdi/DeviceContext.h"
#include "platform/system/FileMapping.h"
#include "tests/platform/DibFixture.h"
#include "tests/platform/SurfaceFixture.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::ColorOf;
using test::EncodeDIB;
using test::Quad;
using test::TSurfaceDC;
using test::TTestDIB;
using test::TTestImage;

// Painted over a 24- or 32-bit surface before a call, so that a pixel the call leaves alone can be
// told from one it sets to black, the colour a new surface starts with.
constexpr COLORREF Untouched = RGB(1, 2, 3);

// One row of the case tables below. The tables initialise it by position, so the order of the
// fields matters, and a new field belongs at the end with a default; rows that stop after
// SrcHeight then still mean the same.
struct TStretchCase {
    const char* Name;
    int BitCount;
    DWORD Compression;
    bool TopDown;
    int Width;
    int Height;
    int XDest, YDest, DestWidth, DestHeight;
    int XSrc, YSrc, SrcWidth, SrcHeight;  // as the call takes them: y from the bottom of a bottom-up DIB
    // Clip is read only when this is set. A row that needs a later field but no clipping writes
    // false and {} to get past these two.
    bool Clipped = false;
    TRect Clip{};
    // The default surface is 24 x 20 pixels at 32 bits. Several destinations are chosen against
    // that size, for example to reach past its right and bottom edges.
    int SurfaceBits = 32;
    int SurfaceWidth = 24;
    int SurfaceHeight = 20;
};

std::ostream& operator<<(std::ostream& os, const TStretchCase& c) {
    return os << c.Name;
}

// Builds the source picture that both the DIB and the expectation come from. Up to 8 bits it is an
// indexed image with as many colours as the depth can address, so 4 bits give 1 << 4 = 16; above
// that it holds colours directly.
TTestImage ImageFor(const TStretchCase& c) {
    if (c.BitCount > 8) {
        TTestImage image = test::TrueColorImage(c.Width, c.Height);
        // The expectation compares colours exactly, so the picture must lose nothing when it is
        // encoded. Keeping the top five bits of each channel turns 0x87 into 0x80, and the draw
        // has to bring the low three bits back as zero.
        if (c.BitCount == 16)  // colours that 5 bits per channel hold
            for (std::uint32_t& pixel : image.Pixels)
                pixel &= 0xF8F8F8;
        return image;
    }
    return test::IndexedImage(c.Width, c.Height, 1 << c.BitCount);
}

// Index of the table entry with the smallest squared distance in red, green and blue. It also
// returns 0 for an empty table, so a caller that looks the entry up must pass at least one.
int Nearest(const std::vector<RGBQUAD>& Table, COLORREF Color) {
    int best = 0;
    // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is always
    // taken as the first candidate.
    double bestDistance = 1e9;
    for (std::size_t i = 0; i < Table.size(); ++i) {
        const double d = std::pow(Table[i].rgbRed - GetRValue(Color), 2) +
                         std::pow(Table[i].rgbGreen - GetGValue(Color), 2) +
                         std::pow(Table[i].rgbBlue - GetBValue(Color), 2);
        // The strict comparison lets the lowest index win a tie. This matters where a table holds
        // a colour twice or two entries are equally far away, because the raster operation test
        // compares indices and not just colours.
        if (d < bestDistance) bestDistance = d, best = int(i);
    }
    return best;
}

// What a surface of the given depth and table shows for a colour drawn into it.
COLORREF Stored(int Bits, const std::vector<RGBQUAD>& Table, COLORREF Color) {
    // The table is used only here, so it may stay empty for the deeper surfaces.
    if (Bits <= 8) return ColorOf(Table[Nearest(Table, Color)]);
    // The low bits are cut off, not rounded: a channel of 0xFF is expected back as 0xF8.
    if (Bits == 16) return Color & 0xF8F8F8;
    return Color;
}

// The expectation, one surface pixel at a time: the source pixel at the centre of the destination pixel
// mapped back into the source rectangle.
std::vector<COLORREF> Expected(const TStretchCase& c, const TTestImage& Image,
                               const std::vector<RGBQUAD>& Table, const std::vector<COLORREF>& Before) {
    // Starting from a copy means that each pixel skipped below is expected to keep its earlier
    // colour.
    std::vector<COLORREF> after = Before;
    // A negative extent runs left or up from the given point. In MirrorX, XDest 12 with width -9
    // gives a left edge of 3 and covers columns 3 to 11, so column 12 itself stays out.
    const double dl = std::min(c.XDest, c.XDest + c.DestWidth), dw = std::abs(c.DestWidth);
    const double dt = std::min(c.YDest, c.YDest + c.DestHeight), dh = std::abs(c.DestHeight);
    const double sl = std::min(c.XSrc, c.XSrc + c.SrcWidth), sw = std::abs(c.SrcWidth);
    const double sb = std::min(c.YSrc, c.YSrc + c.SrcHeight), sh = std::abs(c.SrcHeight);
    // Turns the source y into a row counted from the top, as the image stores it.
    // SourcePartBottomUp has height 9, y 2 and 4 rows, so it starts at 9 - 2 - 4 = 3; the same
    // part of a top-down DIB starts at row 2.
    const double sourceTop = c.TopDown ? sb : c.Height - sb - sh;
    // Only differing signs mirror. When destination and source extents are both negative the two
    // reversals cancel, which NegativeExtentsCancel covers.
    const bool mirrorX = (c.DestWidth < 0) != (c.SrcWidth < 0);
    const bool mirrorY = (c.DestHeight < 0) != (c.SrcHeight < 0);
    for (int y = 0; y < c.SurfaceHeight; ++y)
        for (int x = 0; x < c.SurfaceWidth; ++x) {
            // The right and bottom edges of the clip are exclusive, like those of the destination
            // rectangle tested next.
            if (c.Clipped && (x < c.Clip.Left || x >= c.Clip.Right || y < c.Clip.Top || y >= c.Clip.Bottom))
                continue;
            if (x < dl || x >= dl + dw || y < dt || y >= dt + dh) continue;
            // The added 0.5 picks the pixel centre. Shrinking 4 columns to 2 gives 0.5 * 4 / 2 = 1
            // and 1.5 * 4 / 2 = 3, so columns 1 and 3 survive. As x - dl + 0.5 stays below dw, u
            // stays within 0 to sw - 1.
            double u = std::floor((x - dl + 0.5) * sw / dw);
            double v = std::floor((y - dt + 0.5) * sh / dh);
            // Mirroring comes after the rounding, and the order shows when a centre falls exactly
            // on a column edge. Shrinking 4 columns to 2 picks 1 and 3, mirrored 2 and 0;
            // reversing the destination column first would pick 3 and 1.
            if (mirrorX) u = sw - 1 - u;
            if (mirrorY) v = sh - 1 - v;
            const int sx = int(sl + u);
            const int sy = int(sourceTop + v);
            // The source rectangle may reach beyond the image, and the destination pixels that map
            // there keep their colour. In SourcePastTheImage, 10 source columns from -2 on fill 16
            // destination columns, so columns 0 to 2 map to -2, -2 and -1 and only columns 3 to 12
            // are drawn.
            if (sx < 0 || sx >= c.Width || sy < 0 || sy >= c.Height) continue;
            after[std::size_t(y) * c.SurfaceWidth + x] = Stored(c.SurfaceBits, Table, Image.ColorAt(sx, sy));
        }
    return after;
}

// Creates the surface of a case and hands back its colour table through Table, which stays empty
// at 32 bits. The caller takes over the bitmap; the test gives it to TSurfaceDC, which deletes it.
HBITMAP SurfaceFor(const TStretchCase& c, std::vector<RGBQUAD>& Table) {
    if (c.SurfaceBits == 32) return CreateDrawingSurface(c.SurfaceWidth, c.SurfaceHeight);
    Table = DefaultColorTable(c.SurfaceBits);
    // The table is shortened before CreateBitmap sees it, so the surface and Nearest choose among
    // the same 100 entries.
    if (c.SurfaceBits == 8) Table.resize(100);  // a partial table: matching uses only its entries
    return CreateBitmap(c.SurfaceWidth, c.SurfaceHeight, c.SurfaceBits, Table.data(), int(Table.size()));
}

// Carries no state of its own; it ties one test body to the four case tables instantiated below.
class StretchDIBitsTable : public ::testing::TestWithParam<TStretchCase> {};

// Draws the case once and compares the whole surface with Expected, so pixels outside the
// destination or the clip are checked as strictly as those inside. The returned row count is then
// held against the rows that changed.
TEST_P(StretchDIBitsTable, MatchesThePerPixelExpectation) {
    const TStretchCase& c = GetParam();
    // Taken before anything is created and compared after the inner block has closed. The block is
    // needed: without it the surface and its device context would still be alive at the
    // comparison.
    const test::TLiveObjects before;
    {
        const TTestImage image = ImageFor(c);
        const TTestDIB dib = EncodeDIB(image, c.BitCount, c.Compression, c.TopDown);
        std::vector<RGBQUAD> table;
        // SurfaceFor also fills the table, so this has to come before Expected reads it.
        TSurfaceDC surface(SurfaceFor(c, table));
        ASSERT_NE(surface.Bitmap(), nullptr);
        // Paint writes three bytes per pixel and so fits only these depths. The others keep the
        // content they were created with, which is read into original below.
        if (c.SurfaceBits >= 24) surface.Paint(Untouched);
        if (c.Clipped) SetClipRect(surface.DC(), c.Clip);
        // Must be read after painting and before the draw, since it serves both as the start of
        // the expectation and as the reference for changed rows.
        const std::vector<COLORREF> original = surface.Colors();
        const std::vector<COLORREF> expected = Expected(c, image, table, original);

        const int rows =
            StretchDIBits(surface.DC(), c.XDest, c.YDest, c.DestWidth, c.DestHeight, c.XSrc, c.YSrc,
                          c.SrcWidth, c.SrcHeight, dib.Bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);

        const std::vector<COLORREF> actual = surface.Colors();
        int changedRows = 0;
        for (int y = 0; y < c.SurfaceHeight; ++y) {
            bool changed = false;
            for (int x = 0; x < c.SurfaceWidth; ++x) {
                const std::size_t i = std::size_t(y) * c.SurfaceWidth + x;
                // Stops at the first wrong pixel; a wide case has 80020 of them and would
                // otherwise flood the output.
                ASSERT_EQ(actual[i], expected[i]) << "pixel (" << x << ", " << y << ")";
                changed = changed || expected[i] != original[i];
            }
            changedRows += changed;
        }
        // The return value is the number of surface rows drawn, not the height asked for:
        // PartlyOutsideSurface asks for 9 rows from y = -3 and reaches only rows 0 to 5. On
        // indexed surfaces a drawn pixel may match the colour already there, so changed rows
        // cannot be counted reliably.
        if (c.SurfaceBits >= 24) {
            EXPECT_EQ(rows, changedRows);
        }
        // Each case in the tables must therefore draw at least one row; one that misses the
        // surface entirely would fail here.
        EXPECT_GT(rows, 0);
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

// Right and bottom are exclusive: Clip(5, 4, 9, 8) lets through columns 5 to 8 and rows 4 to 7.
TRect Clip(LONG l, LONG t, LONG r, LONG b) {
    return TRect{l, t, r, b};
}

// clang-format off
const TStretchCase Cases[] = {
    // name                          bits compression top-down  w   h    destination       source
    {"Depth8NaturalSize",              8, BI_RGB,  false, 13,  9,   2,  3, 13,  9,    0, 0, 13,  9},
    {"Depth8TopDown",                  8, BI_RGB,  true,  13,  9,   2,  3, 13,  9,    0, 0, 13,  9},
    {"Depth4OddWidth",                 4, BI_RGB,  false, 13,  9,   0,  0, 13,  9,    0, 0, 13,  9},
    {"Depth4TopDown",                  4, BI_RGB,  true,  11,  5,   1,  1, 11,  5,    0, 0, 11,  5},
    {"Depth1",                         1, BI_RGB,  false, 19,  7,   0,  0, 19,  7,    0, 0, 19,  7},
    {"Depth1TopDown",                  1, BI_RGB,  true,  19,  7,   0,  0, 19,  7,    0, 0, 19,  7},
    {"Depth24",                       24, BI_RGB,  false,  7,  6,   3,  2,  7,  6,    0, 0,  7,  6},
    {"Depth24TopDown",                24, BI_RGB,  true,   7,  6,   3,  2,  7,  6,    0, 0,  7,  6},
    {"Depth16",                       16, BI_RGB,  false,  5,  4,   0,  0,  5,  4,    0, 0,  5,  4},
    {"Depth32",                       32, BI_RGB,  true,   5,  4,   0,  0,  5,  4,    0, 0,  5,  4},
    {"Rle8",                           8, BI_RLE8, false, 17, 11,   1,  1, 17, 11,    0, 0, 17, 11},
    {"Rle8TopDown",                    8, BI_RLE8, true,  17, 11,   1,  1, 17, 11,    0, 0, 17, 11},
    {"Rle4OddWidth",                   4, BI_RLE4, false, 15,  9,   0,  0, 15,  9,    0, 0, 15,  9},
    {"Rle4TopDown",                    4, BI_RLE4, true,  15,  9,   0,  0, 15,  9,    0, 0, 15,  9},
    {"ScaleUpTwice",                   8, BI_RGB,  false,  6,  5,   0,  0, 12, 10,    0, 0,  6,  5},
    {"ScaleUpThreeTimesRle8",          8, BI_RLE8, false,  5,  4,   2,  1, 15, 12,    0, 0,  5,  4},
    {"ScaleUpUneven",                  4, BI_RGB,  false,  7,  6,   0,  0, 20, 17,    0, 0,  7,  6},
    {"ScaleDownHalf",                  8, BI_RGB,  false, 24, 20,   0,  0, 12, 10,    0, 0, 24, 20},
    {"ScaleDownUneven",               24, BI_RGB,  false, 23, 19,   1,  2,  9,  7,    0, 0, 23, 19},
    {"ScaleDownRle4",                  4, BI_RLE4, false, 23, 19,   0,  0, 10,  8,    0, 0, 23, 19},
    {"StretchOneAxisShrinkOther",      1, BI_RGB,  false, 10, 16,   0,  0, 22,  5,    0, 0, 10, 16},
    {"MirrorX",                        8, BI_RGB,  false,  9,  7,  12,  0, -9,  7,    0, 0,  9,  7},
    {"MirrorY",                        8, BI_RGB,  false,  9,  7,   0, 10,  9, -7,    0, 0,  9,  7},
    {"MirrorBothRle8",                 8, BI_RLE8, false,  9,  7,  12, 10, -9, -7,    0, 0,  9,  7},
    {"MirrorBySourceWidth",            4, BI_RGB,  true,   9,  7,   0,  0,  9,  7,    9, 0, -9,  7},
    {"NegativeExtentsCancel",          8, BI_RGB,  false,  9,  7,  12,  9, -9, -7,    9, 7, -9, -7},
    {"MirrorScaled",                  24, BI_RGB,  false,  5,  4,  20,  0,-17, 13,    0, 0,  5,  4},
    {"PartlyOutsideSurface",           8, BI_RGB,  false, 13,  9,  -4, -3, 13,  9,    0, 0, 13,  9},
    {"ReachingPastTheSurface",         4, BI_RLE4, false, 13,  9,  17, 15, 13,  9,    0, 0, 13,  9},
    {"SourcePartBottomUp",             8, BI_RGB,  false, 13,  9,   0,  0,  6,  4,    3, 2,  6,  4},
    {"SourcePartTopDown",              8, BI_RGB,  true,  13,  9,   0,  0,  6,  4,    3, 2,  6,  4},
    {"SourcePartRle8",                 8, BI_RLE8, false, 13,  9,   0,  0, 12,  8,    3, 2,  6,  4},
    {"SourcePastTheImage",            24, BI_RGB,  false,  6,  5,   0,  0, 16, 12,   -2,-1, 10,  8},
};

// Rle8ClippedBand shows surface rows 3 to 5, which are image rows 2 to 4. Its stream starts with
// the bottom row, so rows 10 down to 5 have to be decoded before the first visible one.
// ClipPastTheSurface checks that a clip larger than the surface is cut to it.
const TStretchCase ClippedCases[] = {
    {"Depth8Clipped",                  8, BI_RGB,  false, 13,  9,   2,  3, 13,  9,    0, 0, 13,  9, true, Clip(5, 4, 9, 8)},
    {"Rle8ClippedBand",                8, BI_RLE8, false, 17, 11,   1,  1, 17, 11,    0, 0, 17, 11, true, Clip(0, 3, 24, 6)},
    {"Rle4ClippedTopDown",             4, BI_RLE4, true,  15,  9,   0,  0, 15,  9,    0, 0, 15,  9, true, Clip(3, 5, 8, 20)},
    {"ScaledMirroredClipped",          8, BI_RLE8, false,  9,  7,  20, 18,-18,-14,    0, 0,  9,  7, true, Clip(4, 4, 15, 11)},
    {"ClipPastTheSurface",            24, BI_RGB,  false,  9,  7,   0,  0, 24, 20,    0, 0,  9,  7, true, Clip(-5, 10, 100, 100)},
};

// The expected colour passes through Stored here: cut to five bits per channel at 16 bits, matched
// to the nearest table entry at 8 bits and below.
const TStretchCase SurfaceDepthCases[] = {
    {"Into24Bits",                     8, BI_RGB,  false, 13,  9,   2,  3, 13,  9,    0, 0, 13,  9, false, {}, 24},
    {"Into16Bits",                    24, BI_RGB,  false,  7,  6,   0,  0, 14, 12,    0, 0,  7,  6, false, {}, 16},
    {"Into8BitsNearest",              24, BI_RGB,  false,  7,  6,   0,  0,  7,  6,    0, 0,  7,  6, false, {},  8},
    {"Rle8Into8BitsNearest",           8, BI_RLE8, false, 17, 11,   0,  0, 17, 11,    0, 0, 17, 11, false, {},  8},
    {"Into4BitsNearest",               8, BI_RGB,  true,  13,  9,   0,  0, 23, 19,    0, 0, 13,  9, false, {},  4},
    {"Into1BitNearestMirrored",        4, BI_RGB,  false, 11,  9,  21,  0,-21, 17,    0, 0, 11,  9, false, {},  1},
    {"Into1BitClipped",               24, BI_RGB,  false,  7,  6,   0,  0, 24, 20,    0, 0,  7,  6, true, Clip(3, 3, 17, 9), 1},
};

// Wider than a strip of the transfer (StripColumns), from an odd column on: the strips meet seamlessly.
const TStretchCase WideCases[] = {
    {"WideAcrossStrips",               8, BI_RGB,  false, 40000, 2,    3, 0,  40000, 2,   0, 0, 40000, 2, false, {}, 32, 40010, 2},
    {"WideRle8MirroredAndScaledUp",    8, BI_RLE8, true,  20000, 2, 40005, 0, -40000, 2,  0, 0, 20000, 2, false, {}, 32, 40010, 2},
    {"WideRle4ShrunkClipped",          4, BI_RLE4, false, 50000, 2,    1, 0,  36001, 2,   0, 0, 50000, 2, true, Clip(7, 0, 35000, 2), 24, 36010, 2},
    {"WideInto1BitShrunk",             4, BI_RGB,  false, 50000, 2,    5, 0,  33001, 2,   0, 0, 50000, 2, false, {},  1, 33010, 2},
};
// clang-format on

std::string CaseName(const ::testing::TestParamInfo<TStretchCase>& Info) {
    // GoogleTest builds the test name from this, so Name may hold only letters, digits and
    // underscores and must be unique within its table.
    return Info.param.Name;
}

// The first argument becomes a prefix of the test names and must differ between the four
// instantiations, which also allows a run to be filtered by table.
INSTANTIATE_TEST_SUITE_P(Sources, StretchDIBitsTable, ::testing::ValuesIn(Cases), CaseName);
INSTANTIATE_TEST_SUITE_P(Clipped, StretchDIBitsTable, ::testing::ValuesIn(ClippedCases), CaseName);
INSTANTIATE_TEST_SUITE_P(SurfaceDepths, StretchDIBitsTable, ::testing::ValuesIn(SurfaceDepthCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Wide, StretchDIBitsTable, ::testing::ValuesIn(WideCases), CaseName);

// ---- small cases worked out by hand

TTestImage Row(std::vector<std::uint32_t> Indices) {
    // The third argument counts colours, not bits, so the indices passed in should stay below 8.
    // The size has to be read here, before the next line moves the vector away.
    TTestImage image = test::IndexedImage(int(Indices.size()), 1, 8);
    image.Pixels = std::move(Indices);
    return image;
}

// Draws one row onto a fresh black surface that is not painted first, so columns the call leaves
// out come back black.
std::vector<COLORREF> DrawRow(const TTestImage& Image, int SurfaceWidth, int XDest, int DestWidth, int XSrc,
                              int SrcWidth) {
    const TTestDIB dib = EncodeDIB(Image, 8);
    TSurfaceDC surface(CreateDrawingSurface(SurfaceWidth, 1));
    StretchDIBits(surface.DC(), XDest, 0, DestWidth, 1, XSrc, 0, SrcWidth, 1, dib.Bits.data(), dib.Info(),
                  DIB_RGB_COLORS, SRCCOPY);
    return surface.Colors();
}

TEST(StretchDIBits, RepeatsDropsAndMirrorsColumnsAsWorkedOutByHand) {
    const TTestImage image = Row({1, 2, 3, 4});
    // Takes a colour index, not a column: the pixels hold 1 to 4, so c(1) is the leftmost.
    auto c = [&](int i) { return ColorOf(image.Colors[i]); };
    const COLORREF black = RGB(0, 0, 0);
    EXPECT_EQ(DrawRow(image, 8, 0, 8, 0, 4),
              (std::vector<COLORREF>{c(1), c(1), c(2), c(2), c(3), c(3), c(4), c(4)}));
    // The centres of the two destination columns fall on source columns 1 and 3, which hold the
    // indices 2 and 4.
    EXPECT_EQ(DrawRow(image, 2, 0, 2, 0, 4), (std::vector<COLORREF>{c(2), c(4)}));
    EXPECT_EQ(DrawRow(image, 4, 4, -4, 0, 4), (std::vector<COLORREF>{c(4), c(3), c(2), c(1)}));
    // Source columns 1 and 2 are doubled into destination columns 1 to 4, leaving one black column
    // on either side.
    EXPECT_EQ(DrawRow(image, 6, 1, 4, 1, 2), (std::vector<COLORREF>{black, c(2), c(2), c(3), c(3), black}));
}

TEST(StretchDIBits, CountsTheSourceRowsOfABottomUpDIBFromTheBottom) {
    TTestImage column = test::IndexedImage(1, 4, 8);
    column.Pixels = {1, 2, 3, 4};  // top to bottom
    for (bool topDown : {false, true}) {
        const TTestDIB dib = EncodeDIB(column, 8, BI_RGB, topDown);
        TSurfaceDC surface(CreateDrawingSurface(1, 2));
        EXPECT_EQ(StretchDIBits(surface.DC(), 0, 0, 1, 2, 0, 0, 1, 2, dib.Bits.data(), dib.Info(),
                                DIB_RGB_COLORS, SRCCOPY),
                  2);
        // Two of four rows are taken from y = 0. Counted from the bottom these are the last two, 3
        // and 4; counted from the top, 1 and 2. Either way the picture stays upright.
        const int first = topDown ? 1 : 3;
        EXPECT_EQ(surface.Colors(),
                  (std::vector<COLORREF>{ColorOf(column.Colors[first]), ColorOf(column.Colors[first + 1])}))
            << (topDown ? "top-down" : "bottom-up");
    }
}

TEST(StretchDIBits, AnIndexPastTheColourTableShowsBlackAndClrUsedZeroMeansAllEntries) {
    TTestImage image = test::IndexedImage(3, 1, 256);  // the BITMAPINFO holds all 256 entries
    image.Pixels = {0, 1, 5};
    TTestDIB dib = EncodeDIB(image, 8);
    // Limits the table to two entries although the memory behind it holds more, so index 5 has to
    // be judged by the header.
    dib.Header().biClrUsed = 2;
    TSurfaceDC surface(CreateDrawingSurface(3, 1));
    StretchDIBits(surface.DC(), 0, 0, 3, 1, 0, 0, 3, 1, dib.Bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(surface.Colors(),
              (std::vector<COLORREF>{ColorOf(image.Colors[0]), ColorOf(image.Colors[1]), 0}));
    // Zero stands for the full 256 entries at 8 bits, so index 5 now replaces the black pixel of
    // the first draw.
    dib.Header().biClrUsed = 0;
    StretchDIBits(surface.DC(), 0, 0, 3, 1, 0, 0, 3, 1, dib.Bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(surface.Colors()[2], ColorOf(image.Colors[5]));
}

TEST(StretchDIBits, KeepsTheSurfaceOpaqueForA32BitImage) {
    // The source has 4 bits per pixel; the 32 bits are those of the surface, whose fourth byte per
    // pixel must be 0xFF after the draw.
    const TTestDIB dib = EncodeDIB(test::IndexedImage(4, 3, 16), 4);
    TSurfaceDC surface(CreateDrawingSurface(4, 3));
    StretchDIBits(surface.DC(), 0, 0, 4, 3, 0, 0, 4, 3, dib.Bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
    BITMAP record{};
    ASSERT_EQ(GetObject(surface.Bitmap(), sizeof record, &record), int(sizeof record));
    // 4 pixels of 4 bytes leave no padding between rows, which lets the loop below run through all
    // 12 pixels as one array.
    EXPECT_EQ(record.bmWidthBytes, 16);
    const auto* bytes = static_cast<const std::uint8_t*>(record.bmBits);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(bytes[4 * i + 3], 0xFF) << "pixel " << i;
}

// ---- raster operations

struct TRopCase {
    const char* Name;
    DWORD Rop;
    // Works on whole 32-bit values, so NOTSRCCOPY also sets the bits above the colour or index.
    // Callers mask the result to 24 or 8 bits.
    std::uint32_t (*Combine)(std::uint32_t S, std::uint32_t D);
};

// On a true-colour surface the operation combines colour bits. On an indexed one the source colour
// is first matched to the table and the operation then combines the two indices, whatever colours
// they stand for.
TEST(StretchDIBits, CombinesColourBitsOrIndicesByTheRasterOperation) {
    const TRopCase cases[] = {
        {"SRCCOPY", SRCCOPY, [](std::uint32_t s, std::uint32_t) { return s; }},
        {"SRCPAINT", SRCPAINT, [](std::uint32_t s, std::uint32_t d) { return s | d; }},
        {"SRCAND", SRCAND, [](std::uint32_t s, std::uint32_t d) { return s & d; }},
        {"SRCINVERT", SRCINVERT, [](std::uint32_t s, std::uint32_t d) { return s ^ d; }},
        {"NOTSRCCOPY", NOTSRCCOPY, [](std::uint32_t s, std::uint32_t) { return ~s; }},
    };
    const TTestImage image = test::IndexedImage(4, 2, 16);
    const TTestDIB dib = EncodeDIB(image, 4);
    for (const TRopCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSurfaceDC trueColor(CreateDrawingSurface(4, 2));
        trueColor.Paint(RGB(0x5A, 0x0F, 0xC3));
        EXPECT_EQ(StretchDIBits(trueColor.DC(), 0, 0, 4, 2, 0, 0, 4, 2, dib.Bits.data(), dib.Info(),
                                DIB_RGB_COLORS, c.Rop),
                  2);
        const std::vector<RGBQUAD> palette = DefaultColorTable(8);
        TSurfaceDC indexed(CreateBitmap(4, 2, 8, palette.data(), 256));
        for (int y = 0; y < 2; ++y)
            std::fill_n(indexed.Bitmap()->Row(y), 4, std::uint8_t(0x96));
        StretchDIBits(indexed.DC(), 0, 0, 4, 2, 0, 0, 4, 2, dib.Bits.data(), dib.Info(), DIB_RGB_COLORS,
                      c.Rop);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const COLORREF s = image.ColorAt(x, y);
                EXPECT_EQ(test::RawPixel(trueColor.Bitmap(), x, y),
                          c.Combine(s, RGB(0x5A, 0x0F, 0xC3)) & 0xFFFFFF);
                const std::uint32_t index = std::uint32_t(test::RawPixel(indexed.Bitmap(), x, y));
                // With a nearest index of 0x0F over 0x96, SRCPAINT leaves 0x9F, SRCAND 0x06 and
                // SRCINVERT 0x99.
                const auto nearest = std::uint32_t(Nearest(palette, s));
                EXPECT_EQ(index, c.Combine(nearest, 0x96) & 0xFF) << "(" << x << ", " << y << ")";
            }
    }
}

// ---- run-length streams as damaged files bring them

struct TRunLengthCase {
    const char* Name;
    bool Rle4;
    std::vector<std::uint8_t> Stream;
    std::vector<std::uint32_t> Pixels;  // expected indices, 4 x 3, top row first (bottom-up image)
};

// In EarlyEndOfLineAndDelta, 2 5 puts two fives in the bottom row, 0 0 moves up a row, 0 2 1 1
// moves one right and one up, and 1 7 sets column 1 of the top row. Pixels that no code reaches
// show entry 0.
TEST(StretchDIBits, DecodesDamagedRunLengthStreamsTolerantly) {
    // clang-format off
    const TRunLengthCase cases[] = {
        {"EndOfBitmapAtOnce", false, {0, 1},
         {0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0}},
        {"EarlyEndOfLineAndDelta", false, {2, 5, 0, 0, 0, 2, 1, 1, 1, 7, 0, 1},
         {0, 7, 0, 0,  0, 0, 0, 0,  5, 5, 0, 0}},
        {"RunCrossingTheRowEndIsCut", false, {6, 3, 1, 4, 0, 1},
         {0, 0, 0, 0,  0, 0, 0, 0,  3, 3, 3, 3}},
        {"AbsoluteRunCutByTheEndOfData", false, {0, 5, 1, 2},
         {0, 0, 0, 0,  0, 0, 0, 0,  1, 2, 0, 0}},
        {"NoEndOfBitmapCodeAtAll", false, {4, 6, 0, 0, 1, 2},
         {0, 0, 0, 0,  2, 0, 0, 0,  6, 6, 6, 6}},
        {"HalfACodeAtTheEnd", false, {3, 9, 0},
         {0, 0, 0, 0,  0, 0, 0, 0,  9, 9, 9, 0}},
        {"RowsPastTheImageAreIgnored", false, {0, 0, 0, 0, 4, 1, 0, 0, 4, 2, 0, 1},
         {1, 1, 1, 1,  0, 0, 0, 0,  0, 0, 0, 0}},
        {"Rle4AlternatesNibbles", true, {3, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1},
         {0, 0, 0, 0,  3, 4, 5, 6,  1, 2, 1, 0}},
        {"Rle4DeltaToAnOddColumn", true, {0, 2, 1, 0, 2, 0x77, 0, 1},
         {0, 0, 0, 0,  0, 0, 0, 0,  0, 7, 7, 0}},
        {"Rle4AlternationCountsFromTheRunStart", true, {0, 2, 1, 0, 3, 0x12, 0, 0, 0, 2, 1, 0, 0, 3, 0x34, 0x50, 0, 1},
         {0, 0, 0, 0,  0, 3, 4, 5,  0, 1, 2, 1}},
    };
    // clang-format on
    for (const TRunLengthCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestImage image = test::IndexedImage(4, 3, 16);
        // Encoded only to get a matching header and colour table; the compression and the bits are
        // replaced below.
        TTestDIB dib = EncodeDIB(image, c.Rle4 ? 4 : 8);
        dib.Header().biCompression = c.Rle4 ? BI_RLE4 : BI_RLE8;
        dib.Bits = c.Stream;  // exactly as long as the stream: reading past it is caught by the sanitizer
        dib.Header().biSizeImage = DWORD(dib.Bits.size());
        TSurfaceDC surface(CreateDrawingSurface(4, 3));
        // The full height is reported even when the stream ends early, because rows without data
        // are still drawn, in entry 0.
        EXPECT_EQ(StretchDIBits(surface.DC(), 0, 0, 4, 3, 0, 0, 4, 3, dib.Bits.data(), dib.Info(),
                                DIB_RGB_COLORS, SRCCOPY),
                  3);
        std::vector<COLORREF> expected;
        for (std::uint32_t index : c.Pixels)
            expected.push_back(ColorOf(image.Colors[index]));
        EXPECT_EQ(surface.Colors(), expected);
    }
}

TEST(StretchDIBits, DecodesEncodedRunsOfEveryLength) {
    for (bool rle4 : {false, true}) {
        SCOPED_TRACE(rle4 ? "RLE4" : "RLE8");
        // Row y holds runs of y + 1 equal pixels: runs of 1 to 40, and cut ones at the row ends.
        TTestImage image = test::IndexedImage(45, 40, rle4 ? 16 : 256);
        // The division comes first, so row 3 holds 3 in columns 0 to 3 and 8 in columns 4 to 7.
        // Steps of 5 keep neighbouring runs different modulo 16 as well as 256, so they cannot
        // merge into longer ones.
        for (int y = 0; y < image.Height; ++y)
            for (int x = 0; x < image.Width; ++x)
                image.Pixels[std::size_t(y) * image.Width + x] =
                    std::uint32_t((x / (y + 1) * 5 + y) % (rle4 ? 16 : 256));
        const TTestDIB dib = EncodeDIB(image, rle4 ? 4 : 8, rle4 ? BI_RLE4 : BI_RLE8);
        TSurfaceDC surface(CreateDrawingSurface(image.Width, image.Height));
        StretchDIBits(surface.DC(), 0, 0, image.Width, image.Height, 0, 0, image.Width, image.Height,
                      dib.Bits.data(), dib.Info(), DIB_RGB_COLORS, SRCCOPY);
        const std::vector<COLORREF> colors = surface.Colors();
        for (int y = 0; y < image.Height; ++y)
            for (int x = 0; x < image.Width; ++x)
                ASSERT_EQ(colors[std::size_t(y) * image.Width + x], image.ColorAt(x, y))
                    << "(" << x << ", " << y << ")";
    }
}

TEST(StretchDIBits, ReadsARunLengthStreamToTheEndOfItsMappingOrElseBiSizeImage) {
    const TTestImage image = test::IndexedImage(6, 4, 256);
    TTestDIB dib = EncodeDIB(image, 8, BI_RLE8);
    const std::vector<std::uint8_t> stream = dib.Bits;
    const COLORREF entry0 = ColorOf(image.Colors[0]);

    // In a mapping the stream is read to the end of the mapping whatever biSizeImage says.
    HANDLE mapping = CreateFileMapping(std::uint32_t(stream.size()));
    auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping, 0, 0));
    std::copy(stream.begin(), stream.end(), view);
    EXPECT_EQ(MappedBytesFrom(view), stream.size());
    EXPECT_EQ(MappedBytesFrom(view + 5), stream.size() - 5);
    // With no size in the header, only the mapping can tell how long the stream is.
    dib.Header().biSizeImage = 0;
    {
        TSurfaceDC surface(CreateDrawingSurface(6, 4));
        EXPECT_EQ(
            StretchDIBits(surface.DC(), 0, 0, 6, 4, 0, 0, 6, 4, view, dib.Info(), DIB_RGB_COLORS, SRCCOPY),
            4);
        // The top row comes last in a bottom-up stream, so its first pixel is right only if
        // decoding got that far.
        EXPECT_EQ(surface.Colors()[0], image.ColorAt(0, 0));
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);

    // Elsewhere biSizeImage bounds it: a short one leaves the upper rows at entry 0, none draws nothing.
    EXPECT_EQ(MappedBytesFrom(stream.data()), 0u);
    TSurfaceDC surface(CreateDrawingSurface(6, 4));
    dib.Header().biSizeImage = 2;  // not even the first code
    EXPECT_EQ(StretchDIBits(surface.DC(), 0, 0, 6, 4, 0, 0, 6, 4, stream.data(), dib.Info(), DIB_RGB_COLORS,
                            SRCCOPY),
              4);
    // All 24 pixels are drawn although nothing could be decoded, unlike the zero size below, which
    // makes the call fail.
    EXPECT_EQ(surface.Colors(), std::vector<COLORREF>(24, entry0));
    dib.Header().biSizeImage = 0;
    // Repainted because the previous call left entry 0 everywhere, which would hide whether the
    // next one draws.
    surface.Paint(Untouched);
    EXPECT_EQ(StretchDIBits(surface.DC(), 0, 0, 6, 4, 0, 0, 6, 4, stream.data(), dib.Info(), DIB_RGB_COLORS,
                            SRCCOPY),
              0);
    EXPECT_EQ(surface.Colors(), std::vector<COLORREF>(24, Untouched));
}

// ---- failures

TEST(StretchDIBits, FailsWithZeroAndLeavesTheSurfaceForBadArguments) {
    const TTestImage image = test::IndexedImage(4, 4, 256);
    const TTestDIB good = EncodeDIB(image, 8);
    struct TBadCase {
        const char* Name;
        // Alters one field of an otherwise good header.
        void (*Spoil)(BITMAPINFOHEADER&);
    };
    const TBadCase headers[] = {
        {"BitFields", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }},
        {"Rle4With8Bits", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE4; }},
        {"ZeroWidth", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"NegativeWidth", [](BITMAPINFOHEADER& h) { h.biWidth = -4; }},
        {"ZeroHeight", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"TwoBits", [](BITMAPINFOHEADER& h) { h.biBitCount = 2; }},
        {"CoreHeaderSize", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
    };
    TSurfaceDC surface(CreateDrawingSurface(4, 4));
    surface.Paint(Untouched);
    const std::vector<COLORREF> original = surface.Colors();
    for (const TBadCase& c : headers) {
        // A fresh copy per case keeps one spoilt field from carrying over into the next case.
        TTestDIB dib = good;
        c.Spoil(dib.Header());
        EXPECT_EQ(StretchDIBits(surface.DC(), 0, 0, 4, 4, 0, 0, 4, 4, dib.Bits.data(), dib.Info(),
                                DIB_RGB_COLORS, SRCCOPY),
                  0)
            << c.Name;
    }
    // Uses the good header throughout, so a failure can come only from the argument being varied.
    auto draw = [&](HDC dc, const void* bits, UINT usage, DWORD rop) {
        return StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 4, 4, bits, good.Info(), usage, rop);
    };
    EXPECT_EQ(draw(surface.DC(), good.Bits.data(), DIB_RGB_COLORS, 0x00BB0226), 0) << "unsupported rop";
    EXPECT_EQ(draw(surface.DC(), good.Bits.data(), 1, SRCCOPY), 0) << "palette indices";
    EXPECT_EQ(draw(surface.DC(), nullptr, DIB_RGB_COLORS, SRCCOPY), 0) << "no bits";
    EXPECT_EQ(draw(nullptr, good.Bits.data(), DIB_RGB_COLORS, SRCCOPY), 0) << "no device context";
    // This device context has no bitmap of its own to draw into, and it is released rather than
    // deleted.
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(draw(screen, good.Bits.data(), DIB_RGB_COLORS, SRCCOPY), 0) << "no surface";
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(StretchDIBits(surface.DC(), 0, 0, 0, 4, 0, 0, 4, 4, good.Bits.data(), good.Info(),
                            DIB_RGB_COLORS, SRCCOPY),
              0)
        << "empty destination";
    // Uncompressed rows that their mapping cannot hold are not read.
    HANDLE mapping = CreateFileMapping(std::uint32_t(good.Bits.size() - 1));
    void* view = MapViewOfFile(mapping, 0, 0);
    EXPECT_EQ(draw(surface.DC(), view, DIB_RGB_COLORS, SRCCOPY), 0) << "short mapping";
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    // Checked once for all the calls above, which share this surface: a change by any of them
    // shows here, though not which one made it.
    EXPECT_EQ(surface.Colors(), original);
}

}  // namespace
}  // namespace zv
