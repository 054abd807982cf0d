// GetObject and GetDIBits for bitmaps of every depth, and CopyPalette.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/DeviceContext.h"
#include "tests/platform/DibFixture.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::ColorOf;
using test::Quad;
using test::TTestImage;

// An odd width leaves half a byte unused at the end of a 4-bit row and one bit at the end of a
// 1-bit row. At every depth here but 32 the rows need padding to four bytes, 24 bits for instance
// taking 21 bytes of 24.
constexpr int Width = 7;
constexpr int Height = 5;
constexpr int Depths[] = {1, 4, 8, 16, 24, 32};

// A picture whose colours a bitmap of the depth holds exactly.
TTestImage ImageOfDepth(int BitCount) {
    if (BitCount <= 8) return test::IndexedImage(Width, Height, 1 << BitCount);
    TTestImage image = test::TrueColorImage(Width, Height);
    // A 5-5-5 pixel keeps the upper five bits of each channel, so the lower three are cleared
    // beforehand. Red 43 becomes 40, which survives the trip; left at 43 it would come back as 40
    // and fail the comparison.
    if (BitCount == 16)
        for (std::uint32_t& pixel : image.Pixels)
            pixel &= 0xF8F8F8;
    return image;
}

// A bitmap holding the picture, its pixels written straight into its rows.
HBITMAP BitmapOf(const TTestImage& Image, int BitCount) {
    // For true colour the table is empty and the colour count passed is 0. The caller owns the
    // bitmap and must delete it.
    HBITMAP bitmap =
        CreateBitmap(Image.Width, Image.Height, BitCount, Image.Colors.data(), int(Image.Colors.size()));
    // PutPixel ORs 1-bit and 4-bit values into the byte, so this relies on a new bitmap's rows
    // starting out as zeros.
    for (int y = 0; y < Image.Height; ++y)
        for (int x = 0; x < Image.Width; ++x)
            test::PutPixel(bitmap->Row(y), x, BitCount, Image.At(x, y));
    return bitmap;
}

// A DIB header and room for 256 colours, for GetDIBits to fill.
struct TRequest {
    // Header and Colors must stay the first members and in this order, because Info() passes the
    // whole object off as a BITMAPINFO whose colour table follows the header directly.
    BITMAPINFOHEADER Header{};
    RGBQUAD Colors[256]{};
    TRequest(int BitCount, bool TopDown = false) {
        // The two 99s sit in biClrUsed and biClrImportant, so that a test can see GetDIBits
        // overwrite them with 0.
        Header = BITMAPINFOHEADER{40, Width, TopDown ? -Height : Height, 1, WORD(BitCount), BI_RGB, 0, 0, 0,
                                  99, 99};
    }
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
};

// Pixel (X, Y) of a DIB in memory, as a colour.
COLORREF DIBColor(const std::vector<std::uint8_t>& Bits, const TRequest& Request, int X, int Y) {
    // The stride comes from the constant Width, so this reads only DIBs of that width. 16-bit
    // pixels are not decoded: the default branch takes whole bytes for blue, green and red.
    const int bits = Request.Header.biBitCount;
    const std::size_t stride = test::RowBytes(Width, bits);
    const bool topDown = Request.Header.biHeight < 0;
    const std::uint8_t* row = Bits.data() + stride * std::size_t(topDown ? Y : Height - 1 - Y);
    switch (bits) {
        case 1:
            return ColorOf(Request.Colors[(row[X / 8] >> (7 - X % 8)) & 1]);
        case 4:
            return ColorOf(Request.Colors[(row[X / 2] >> (X % 2 ? 0 : 4)) & 15]);
        case 8:
            return ColorOf(Request.Colors[row[X]]);
        default: {
            const std::uint8_t* p = row + X * (bits / 8);
            return RGB(p[2], p[1], p[0]);
        }
    }
}

TEST(GetObject, GivesTheBitmapRecordOfEveryDepth) {
    for (int bits : Depths) {
        HBITMAP bitmap = CreateBitmap(Width, Height, bits);
        BITMAP record{};
        // With no buffer the call answers how many bytes the record needs; the next one offers a
        // byte too few and gets 0, not a partial record.
        EXPECT_EQ(GetObject(bitmap, 0, nullptr), int(sizeof record));
        EXPECT_EQ(GetObject(bitmap, int(sizeof record) - 1, &record), 0);
        ASSERT_EQ(GetObject(bitmap, sizeof record, &record), int(sizeof record));
        EXPECT_EQ(record.bmType, 0);
        EXPECT_EQ(record.bmWidth, Width);
        EXPECT_EQ(record.bmHeight, Height);
        EXPECT_EQ(record.bmWidthBytes, LONG(test::RowBytes(Width, bits))) << bits << " bits";
        EXPECT_EQ(record.bmPlanes, 1);
        EXPECT_EQ(record.bmBitsPixel, bits);
        // The record points at the bitmap's own pixels, not at a copy, so bmBits is good only as
        // long as the bitmap lives.
        EXPECT_EQ(record.bmBits, bitmap->Bits);
        DeleteObject(bitmap);
    }
    HBITMAP surface = CreateDrawingSurface(3, 2);
    BITMAP record{};
    GetObject(surface, sizeof record, &record);
    EXPECT_EQ(record.bmHeight, 2) << "a top-down bitmap reports its height as a count";
    EXPECT_EQ(record.bmWidthBytes, 12);
    DeleteObject(surface);

    const PALETTEENTRY entries[3] = {};
    HPALETTE palette = CreatePalette(entries, 3);
    // For a palette the object's data is just its entry count in a WORD, hence 2 bytes returned
    // and the value 3.
    WORD count = 0;
    EXPECT_EQ(GetObject(palette, sizeof count, &count), 2);
    EXPECT_EQ(count, 3);
    DeleteObject(palette);
    EXPECT_EQ(GetObject(GetStockObject(BLACK_PEN), sizeof record, &record), 0);
}

TEST(GetDIBits, RoundTripsEveryDepthThroughTrueColourAndItsOwnDepth) {
    // The counts of live objects are taken before and compared at the end, so a bitmap or helper
    // object left behind by any depth fails the test.
    const test::TLiveObjects before;
    for (int bits : Depths) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const TTestImage image = ImageOfDepth(bits);
        HBITMAP bitmap = BitmapOf(image, bits);
        // Bitmaps of 16 and 32 bits are asked for as 24 bits, a depth DIBColor can read. For 16,
        // 24 and 32 the inner loop therefore runs the 24-bit transfer twice.
        const int own = bits == 16 || bits == 32 ? 24 : bits;
        for (int depth : {24, own}) {
            TRequest request(depth);
            // Filling with 0xEE makes bytes the call leaves untouched stand out, the row padding
            // included.
            std::vector<std::uint8_t> dib(test::RowBytes(Width, depth) * Height, 0xEE);
            ASSERT_EQ(GetDIBits(nullptr, bitmap, 0, Height, dib.data(), request.Info(), DIB_RGB_COLORS),
                      Height);
            EXPECT_EQ(request.Header.biSizeImage, dib.size());
            EXPECT_EQ(request.Header.biClrUsed, 0u);
            EXPECT_EQ(request.Header.biClrImportant, 0u);
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    ASSERT_EQ(DIBColor(dib, request, x, y), image.ColorAt(x, y))
                        << "(" << x << ", " << y << ")";
            // The whole buffer is compared, and EncodeDIB pads with zeros, so GetDIBits has to
            // write zeros into the padding too: at 8 bits that is the eighth byte of each row.
            if (depth <= 8) {
                EXPECT_EQ(dib, test::EncodeDIB(image, depth).Bits) << "indices as the bitmap holds them";
                EXPECT_EQ(std::memcmp(request.Colors, image.Colors.data(), 4 * image.Colors.size()), 0);
            }
        }
        DeleteObject(bitmap);
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

// Wider than a strip of the transfer, at depths whose pixels share bytes: the strips meet seamlessly.
TEST(GetDIBits, AWideBitmapComesWholeAcrossTransferStrips) {
    // 40003 is 5000 * 8 + 3, so a 1-bit row ends with three pixels in its last byte and a 4-bit
    // row with a half-used one.
    const int wide = 40003;
    for (const int bits : {1, 4, 24}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        TTestImage image = bits <= 8 ? test::IndexedImage(wide, 2, 1 << bits) : test::TrueColorImage(wide, 2);
        HBITMAP bitmap = BitmapOf(image, bits);
        // TRequest is fixed to the small Width, so this test lays out its own header and table,
        // again with the table right behind the header.
        struct {
            BITMAPINFOHEADER Header;
            RGBQUAD Colors[256];
        } request{{40, wide, 2, 1, WORD(bits), BI_RGB, 0, 0, 0, 0, 0}, {}};
        std::vector<std::uint8_t> dib(test::RowBytes(wide, bits) * 2, 0xEE);
        ASSERT_EQ(GetDIBits(nullptr, bitmap, 0, 2, dib.data(), reinterpret_cast<BITMAPINFO*>(&request),
                            DIB_RGB_COLORS),
                  2);
        EXPECT_EQ(dib, test::EncodeDIB(image, bits).Bits);
        DeleteObject(bitmap);
    }
}

TEST(GetDIBits, KeepsIndicesOfEqualColoursAndPadsAShortTableWithBlack) {
    TTestImage image = test::IndexedImage(Width, Height, 4);
    // Entries 0 and 1 now show the same colour while the pixels still use both indices. A transfer
    // that looked colours up would turn every 1 into 0 and fail the byte comparison below.
    image.Colors[1] = image.Colors[0];
    HBITMAP bitmap = BitmapOf(image, 8);  // 4 entries of 256
    TRequest request(8);
    std::vector<std::uint8_t> dib(test::RowBytes(Width, 8) * Height);
    GetDIBits(nullptr, bitmap, 0, Height, dib.data(), request.Info(), DIB_RGB_COLORS);
    EXPECT_EQ(dib, test::EncodeDIB(image, 8).Bits);
    EXPECT_EQ(request.Colors[1], image.Colors[0]);
    // The bitmap was made with 4 colours, so from entry 4 on the 8-bit table has nothing to take
    // from it and must be zero.
    EXPECT_EQ(request.Colors[4], RGBQUAD{});
    EXPECT_EQ(request.Colors[255], RGBQUAD{});
    DeleteObject(bitmap);
}

TEST(GetDIBits, IntoAnotherPaletteDepthTakesTheDefaultTableAndTheNearestColours) {
    const TTestImage image = ImageOfDepth(24);
    HBITMAP bitmap = BitmapOf(image, 24);
    for (int depth : {1, 4, 8}) {
        SCOPED_TRACE(std::to_string(depth) + " bits");
        // The source has no colour table to hand on, so the request must come back with this one,
        // and the pixels are matched against it.
        const std::vector<RGBQUAD> table = DefaultColorTable(depth);
        ASSERT_EQ(table.size(), std::size_t(1) << depth);
        TRequest request(depth);
        std::vector<std::uint8_t> dib(test::RowBytes(Width, depth) * Height);
        GetDIBits(nullptr, bitmap, 0, Height, dib.data(), request.Info(), DIB_RGB_COLORS);
        EXPECT_EQ(std::memcmp(request.Colors, table.data(), 4 * table.size()), 0);
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const COLORREF c = image.ColorAt(x, y);
                // The expected colour is found by trying the full table, with the sum of squared
                // channel differences as distance: the first pixel, RGB(3, 7, 1), is 9 + 49 + 1 =
                // 59 away from black. The strict comparison leaves a tie with the lower index.
                int best = 0;
                for (int i = 1; i < int(table.size()); ++i) {
                    auto d = [&](int k) {
                        const int r = table[k].rgbRed - GetRValue(c), g = table[k].rgbGreen - GetGValue(c),
                                  b = table[k].rgbBlue - GetBValue(c);
                        return r * r + g * g + b * b;
                    };
                    if (d(i) < d(best)) best = i;
                }
                // Colours are compared instead of indices, so it does not matter which of two
                // equal table entries was picked.
                ASSERT_EQ(DIBColor(dib, request, x, y), ColorOf(table[best])) << "(" << x << ", " << y << ")";
            }
    }
    DeleteObject(bitmap);
}

TEST(GetDIBits, TakesRowsInTheDIBsOwnOrder) {
    const TTestImage image = ImageOfDepth(24);
    HBITMAP bitmap = BitmapOf(image, 24);
    const std::size_t stride = test::RowBytes(Width, 24);
    for (bool topDown : {false, true}) {
        TRequest request(24, topDown);
        std::vector<std::uint8_t> rows(2 * stride);
        // Start 1 and count 2 mean DIB rows 1 and 2. Top-down these are picture rows 1 and 2,
        // bottom-up rows 3 and 2.
        EXPECT_EQ(GetDIBits(nullptr, bitmap, 1, 2, rows.data(), request.Info(), DIB_RGB_COLORS), 2);
        // DIB row k is picture row k top-down, picture row Height - 1 - k bottom-up.
        for (int k = 1; k <= 2; ++k) {
            const int pictureRow = topDown ? k : Height - 1 - k;
            // The buffer begins with the first row asked for, not with DIB row 0, hence k - 1.
            const std::uint8_t* p = rows.data() + stride * std::size_t(k - 1);
            EXPECT_EQ(RGB(p[2], p[1], p[0]), image.ColorAt(0, pictureRow)) << "DIB row " << k;
        }
        // Of nine rows from row 4 only one exists. The cut also matters for the buffer, which has
        // room for two.
        EXPECT_EQ(GetDIBits(nullptr, bitmap, 4, 9, rows.data(), request.Info(), DIB_RGB_COLORS), 1)
            << "cut to the end";
        // A start just past the last row gives no rows at all.
        EXPECT_EQ(GetDIBits(nullptr, bitmap, 5, 1, rows.data(), request.Info(), DIB_RGB_COLORS), 0);
    }
    DeleteObject(bitmap);
}

TEST(GetDIBits, FillsOnlyTheHeaderWithoutBitsAndFailsForWhatItCannotGive) {
    HBITMAP bitmap = BitmapOf(ImageOfDepth(4), 4);
    TRequest request(8);
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, Height, nullptr, request.Info(), DIB_RGB_COLORS), Height);
    EXPECT_EQ(request.Header.biSizeImage, test::RowBytes(Width, 8) * Height);
    // The request is for 8 bits and the bitmap has 4, so its own 16 colours are not used, and the
    // table is filled even though no pixels are asked for.
    EXPECT_EQ(request.Colors[215], Quad(255, 255, 255)) << "the default table";

    // A bit count of 0 without a buffer asks for the bitmap's own format, and the header comes
    // back with the 4 bits filled in.
    TRequest own(0);
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, Height, nullptr, own.Info(), DIB_RGB_COLORS), Height);
    EXPECT_EQ(own.Header.biBitCount, 4);
    EXPECT_EQ(own.Header.biWidth, Width);
    EXPECT_EQ(own.Header.biHeight, Height);

    // The buffer fits the 24-bit request, so lack of room cannot be the cause of the zeros below.
    // Each request has one thing wrong: a width other than the bitmap's, a compressed format, then
    // a colour usage other than DIB_RGB_COLORS.
    std::vector<std::uint8_t> dib(test::RowBytes(Width, 24) * Height);
    TRequest wide(24);
    wide.Header.biWidth = Width + 1;
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, Height, dib.data(), wide.Info(), DIB_RGB_COLORS), 0);
    TRequest compressed(8);
    compressed.Header.biCompression = BI_RLE8;
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, Height, dib.data(), compressed.Info(), DIB_RGB_COLORS), 0);
    TRequest fine(24);
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, Height, dib.data(), fine.Info(), 1), 0);
    DeleteObject(bitmap);
    // This is the previous request with its usage put right, which leaves the deleted handle as
    // the one reason for 0.
    EXPECT_EQ(GetDIBits(nullptr, bitmap, 0, Height, dib.data(), fine.Info(), DIB_RGB_COLORS), 0) << "deleted";
}

TEST(CopyPalette, MakesANewPaletteWithTheSameEntries) {
    const test::TLiveObjects before;
    const PALETTEENTRY entries[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    HPALETTE palette = CreatePalette(entries, 2);
    HPALETTE copy = CopyPalette(palette);
    ASSERT_NE(copy, nullptr);
    // The copy is an object of its own with equal entries, so both handles have to be deleted for
    // the counts to match again.
    EXPECT_NE(copy, palette);
    EXPECT_EQ(copy->Entries, palette->Entries);
    EXPECT_EQ(CopyPalette(nullptr), nullptr);
    DeleteObject(palette);
    DeleteObject(copy);
    EXPECT_EQ(test::TLiveObjects(), before);
}

}  // namespace
}  // namespace zv
