// The depth expansions: indexes stored in wider fields, or replaced by their colours.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "image/convert/Converters.h"
#include "image/storage/InternalDIB.h"
#include "platform/system/Exceptions.h"
#include "platform/system/FileMapping.h"
#include "platform/system/Streams.h"
#include "tests/support/DIBImages.h"
#include "tests/support/EveryLoopKind.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::Bytes;
using test::TImageShape;
using test::TOwnedRecord;

using TConverter = void (*)(const TZvDIBRecord&, TZvDIBRecord&);

// The colour bytes (blue, green, red) of entry i of the test colour table.
Bytes Color(int i) {
    // The first byte is the index itself, so two different indexes below 256 never give the same
    // triple. The casts wrap modulo 256: Color(200) is 200, 55 and 120, because 200 * 7 = 1400
    // leaves 120.
    return {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)};
}

// Joins the parts in order, so that an expected row can be written as its colours followed by its
// padding bytes.
Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes& p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One small image, the converter it goes through and the exact bytes that must come out.
struct TExpansionCase {
    const char* Name;
    TConverter Convert;
    WORD DestBitCount;
    // Width, height and bit count, then optionally the compression and biClrUsed; a negative
    // height means a top-down image.
    TImageShape Shape;
    Bytes Source;  // stored rows with their padding
    // The whole expected pixel memory, padding included. Rows end on a four-byte boundary, so ten
    // pixels of 8 bits take 12 bytes, the last two zero.
    Bytes Dest;
};

// Source bits beyond the last pixel and source padding are set, to show that they are never read.
const TExpansionCase Cases[] = {
    {"1 to 8 bits",
     Convert1BitRGBTo8BitRGB,
     8,
     {10, 1, 1},
     {0xA5, 0xFF, 0xFF, 0xFF},
     {1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0}},
    {"1 to 8 bits, whole bytes",
     Convert1BitRGBTo8BitRGB,
     8,
     {16, 1, 1},
     {0x0F, 0x81, 0xFF, 0xFF},
     {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}},
    {"1 to 4 bits",
     Convert1BitRGBTo4BitRGB,
     4,
     {10, 1, 1},
     {0xA5, 0xFF, 0xFF, 0xFF},
     {0x10, 0x10, 0x01, 0x01, 0x11, 0, 0, 0}},
    {"1 to 4 bits, odd width",
     Convert1BitRGBTo4BitRGB,
     4,
     {9, 1, 1},
     {0xFF, 0xFF, 0xFF, 0xFF},
     {0x11, 0x11, 0x11, 0x11, 0x10, 0, 0, 0}},
    {"4 to 8 bits", Convert4BitRGBTo8BitRGB, 8, {3, 1, 4}, {0x3C, 0x5F, 0xFF, 0xFF}, {3, 12, 5, 0}},
    {"1 bit to true colour",
     Convert1BitRGBToTrueColor,
     24,
     {3, 1, 1},
     {0xBF, 0xFF, 0xFF, 0xFF},
     Concat({Color(1), Color(0), Color(1), {0, 0, 0}})},
    {"4 bits to true colour",
     Convert4BitRGBToTrueColor,
     24,
     {3, 1, 4},
     {0x1F, 0x2E, 0xFF, 0xFF},
     Concat({Color(1), Color(15), Color(2), {0, 0, 0}})},
    {"8 bits to true colour, beyond biClrUsed",
     Convert8BitRGBToTrueColor,
     24,
     {2, 1, 8, BI_RGB, 16},
     {200, 3, 0xFF, 0xFF},
     Concat({Color(200), Color(3), {0, 0}})},
    {"rows keep their stored order, top-down too",
     Convert8BitRGBToTrueColor,
     24,
     {1, -2, 8},
     {7, 0xFF, 0xFF, 0xFF, 9, 0xFF, 0xFF, 0xFF},
     Concat({Color(7), {0}, Color(9), {0}})},
    {"two rows of 4 bits",
     Convert4BitRGBTo8BitRGB,
     8,
     {2, 2, 4},
     {0x12, 0, 0, 0, 0x34, 0, 0, 0},
     {1, 2, 0, 0, 3, 4, 0, 0}},
};

// In the first case 0xA5 is 10100101 and the next byte supplies two more set bits, which gives the
// indexes 1, 0, 1, 0, 0, 1, 0, 1, 1, 1 and then two zero bytes of padding. At 4 bits the same
// indexes pair up as 0x10, 0x10, 0x01, 0x01, 0x11.
TEST(DepthExpansion, ExpandsEveryPixelAndLeavesThePaddingZero) {
    for (const TExpansionCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TOwnedRecord source(test::MakeRecord(c.Shape, c.Source));
        // The expansion has no use for this field or the next one. Values other than zero show
        // that they are copied from the source header and not just left cleared.
        source.Record.Header.biXPelsPerMeter = 2835;
        source.Record.Header.biClrImportant = 5;
        TOwnedRecord dest;
        c.Convert(source.Record, dest.Record);
        EXPECT_EQ(test::PixelBytes(dest.Record), c.Dest);

        // The expected header is the source's with only the depth, compression and image size
        // replaced, so a change to any other field fails the comparison.
        BITMAPINFOHEADER expected = source.Record.Header;
        expected.biBitCount = c.DestBitCount;
        expected.biCompression = BI_RGB;
        expected.biSizeImage = 0;
        EXPECT_EQ(dest.Record.Header, expected);  // biClrUsed, biHeight's sign and the rest carried over
        // The whole table is compared, entries beyond biClrUsed included, and it must be kept even
        // where the result is 24-bit and its pixels no longer refer to it.
        EXPECT_EQ(std::memcmp(dest.Record.Colors, source.Record.Colors, sizeof(source.Record.Colors)), 0);
        EXPECT_EQ(dest.Record.Size, std::int32_t(c.Dest.size()));
    }
}

// The fourth byte of both entries is 99, a value that occurs in neither colour, so it would show
// up if it were copied into the pixels.
TEST(DepthExpansion, TrueColourTakesTheThreeColourBytesOfTheEntry) {
    TOwnedRecord source(test::MakeRecord({10, 1, 1, BI_RGB, 2}, {0xA5, 0xC0, 0, 0}));
    source.Record.Colors[0] = RGBQUAD{10, 20, 30, 99};
    source.Record.Colors[1] = RGBQUAD{40, 50, 60, 99};
    TOwnedRecord dest;
    Convert1BitRGBToTrueColor(source.Record, dest.Record);
    const Bytes zero = {10, 20, 30}, one = {40, 50, 60};
    // Ten pixels of three bytes make 30, so two zero bytes fill the row up to 32.
    EXPECT_EQ(test::PixelBytes(dest.Record),
              Concat({one, zero, one, zero, zero, one, zero, one, one, one, {0, 0}}));
    EXPECT_EQ(dest.Record.Header.biClrUsed, 2u);
    EXPECT_EQ(dest.Record.Colors[1], (RGBQUAD{40, 50, 60, 99}));
}

// Large images take the whole-byte paths; each pixel is checked against its index.
TEST(DepthExpansion, LargeImagesMatchPixelByPixel) {
    // The width is odd and one more than a multiple of 8: a 1-bit row ends in a byte holding a
    // single pixel, and a 4-bit row ends in half a byte.
    const LONG width = 1001, height = 3;
    // The buffers start as zeros, which the loop below relies on when it ORs pixels into shared
    // bytes.
    Bytes one(std::size_t(LineSize(width, 1) * height)), four(std::size_t(LineSize(width, 4) * height)),
        eight(std::size_t(LineSize(width, 8) * height));
    // The term x / 5 breaks the regular step of 7 from column to column. For x = 10, y = 1 the sum
    // is 70 + 13 + 2 = 85, which gives index 5 of 16 levels and 1 of 2.
    auto index = [](LONG x, LONG y, int levels) { return int((x * 7 + y * 13 + x / 5) % levels); };
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            // The leftmost pixel sits in the highest bit: column 10 goes to byte 1, bit 5.
            one[LineSize(width, 1) * y + x / 8] |= std::uint8_t(index(x, y, 2) << (7 - x % 8));
            four[LineSize(width, 4) * y + x / 2] |= std::uint8_t(index(x, y, 16) << (x % 2 == 0 ? 4 : 0));
            eight[LineSize(width, 8) * y + x] = std::uint8_t(index(x, y, 256));
        }
    struct Run {
        TConverter Convert;
        WORD From;
        WORD To;
        // A reference, since several runs read the same buffer; the three buffers must outlive the
        // array.
        const Bytes& Pixels;
    } runs[] = {
        {Convert1BitRGBTo4BitRGB, 1, 4, one},     {Convert1BitRGBTo8BitRGB, 1, 8, one},
        {Convert4BitRGBTo8BitRGB, 4, 8, four},    {Convert1BitRGBToTrueColor, 1, 24, one},
        {Convert4BitRGBToTrueColor, 4, 24, four}, {Convert8BitRGBToTrueColor, 8, 24, eight},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(::testing::Message() << r.From << " to " << r.To);
        TOwnedRecord source(test::MakeRecord({width, height, r.From}, r.Pixels));
        TOwnedRecord dest;
        r.Convert(source.Record, dest.Record);
        const std::int64_t line = LineSize(width, r.To);
        int wrong = 0;
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x) {
                // The source depth sets the range of the index, while the destination depth only
                // decides how it is stored. The formula must therefore be called with the levels
                // used to fill the source.
                const int v = index(x, y, 1 << r.From);
                const std::uint8_t* row = dest.Record.Bits + line * y;
                bool ok;
                if (r.To == 4)
                    ok = ((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15) == v;
                else if (r.To == 8)
                    ok = row[x] == v;
                else
                    ok = Bytes(row + 3 * x, row + 3 * x + 3) == Color(v);
                // Only the first five wrong pixels of a run are reported, so that a broken
                // converter does not flood the log.
                if (!ok && wrong++ < 5) ADD_FAILURE() << "pixel " << x << ", " << y;
            }
        for (LONG y = 0; y < height; ++y) {  // the padding, and the nibble beyond an odd row
            const std::uint8_t* row = dest.Record.Bits + line * y;
            if (r.To == 4) {
                // With an odd width the last pixel takes the high nibble of byte 500, and the low
                // nibble belongs to no pixel.
                EXPECT_EQ(row[width / 2] & 0x0F, 0) << "row " << y;
            }
            // Starts at the first byte that holds no pixel: at 4 bits (4004 + 7) / 8 = 501, and
            // the row ends at 504.
            for (std::int64_t b = (width * r.To + 7) / 8; b < line; ++b)
                EXPECT_EQ(row[b], 0) << "byte " << b << " of row " << y;
        }
    }
}

// Every index into a colour table of unrelated bytes, at widths on both sides of the 64-pixel blocks that
// the 8-bit rows may go in, with the padding set in the source.
TEST(DepthExpansion, EightBitRowsTakeTheirEntriesAtEveryWidth) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (LONG width : {1, 3, 63, 64, 65, 127, 128, 130, 191, 257, 4000}) {
        SCOPED_TRACE(::testing::Message() << "width " << width);
        const LONG height = 3;
        const std::int64_t sourceLine = LineSize(width, 8);
        Bytes pixels(std::size_t(sourceLine * height));
        for (std::uint8_t& b : pixels)
            b = std::uint8_t(random());
        TOwnedRecord source(test::MakeRecord({width, height, 8}, pixels));
        for (RGBQUAD& c : source.Record.Colors)
            c = RGBQUAD{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()),
                        std::uint8_t(random())};
        const std::int64_t line = LineSize(width, 24);
        Bytes expected(std::size_t(line * height), 0);
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x) {
                // The expected bytes come from one plain table lookup per pixel, independent of
                // the converter. Source and destination rows have different strides: at width 65
                // they are 68 and 196 bytes.
                const RGBQUAD& c = source.Record.Colors[pixels[std::size_t(sourceLine * y + x)]];
                std::uint8_t* p = expected.data() + line * y + 3 * x;
                p[0] = c.rgbBlue;
                p[1] = c.rgbGreen;
                p[2] = c.rgbRed;
            }
        test::ForEveryLoopKind([&] {
            // The destination is made anew inside the body, so no run can pass on the bytes of an
            // earlier one.
            TOwnedRecord dest;
            Convert8BitRGBToTrueColor(source.Record, dest.Record);
            EXPECT_EQ(test::PixelBytes(dest.Record), expected);
        });
    }
}

// A memory stream that notes the most pixel mappings live at any write, and can fail from a given write on.
class TWatchedStream : public TMemoryStream {
  public:
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        MostMappings = std::max(MostMappings, LiveMappingCount());
        // Writes are numbered from zero. The one that matches FailingWrite stores nothing and
        // reports 0 bytes, but is still counted.
        if (Writes++ == FailingWrite) return 0;
        return TMemoryStream::Write(Buffer, Count);
    }
    int MostMappings = 0;
    int Writes = 0;
    // Writes never has the value -1 when compared, so by default no write fails.
    int FailingWrite = -1;
};

// The file written row band by row band is the file of the 24-bit conversion as the writer saves it, for
// each depth, widths around the 64-pixel blocks and with padding, top-down, a short colour table, and
// heights of one band, several and a part; the 24-bit image is never made.
TEST(DepthExpansion, WrittenExpansionIsTheSavedConversion) {
    std::mt19937 random(11);
    const TImageShape shapes[] = {
        {1, 1, 8},      {5, -3, 8},     {65, 2, 8, BI_RGB, 16},
        {4000, 100, 8}, {4001, -90, 8}, {13, 4, 4, BI_RGB, 3},
        {3000, 70, 4},  {9, -2, 1},     {7001, 50, 1},
    };
    for (const TImageShape& shape : shapes) {
        SCOPED_TRACE(::testing::Message()
                     << shape.Width << " x " << shape.Height << ", " << shape.BitCount << " bits");
        const std::int64_t rows = shape.Height < 0 ? -shape.Height : shape.Height;
        Bytes pixels(std::size_t(LineSize(shape.Width, shape.BitCount) * rows));
        for (std::uint8_t& b : pixels)
            b = std::uint8_t(random());
        test::ForEveryLoopKind([&] {
            TZvInternalDIB dib;
            // The image is set up again for each run because SetPixelsFormat below replaces it.
            // The colours are drawn afresh too, so they differ between runs.
            test::HoldImage(dib, shape, pixels);
            for (RGBQUAD& c : dib.FDIB.Colors)
                c = RGBQUAD{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()), 0};
            ASSERT_TRUE(WritesTrueColorExpansion(dib.FDIB));
            // Taken while the source image is already held. Equality with the most seen during the
            // writes shows that no further mapping was live at any of them.
            const int held = LiveMappingCount();
            TWatchedStream written;
            // This must come before SetPixelsFormat, which turns the same storage into the 24-bit
            // image and so removes the source.
            WriteTrueColorExpansion(dib.FDIB, written);
            EXPECT_EQ(written.MostMappings, held);
            dib.SetPixelsFormat(zvpf24Bit, zvrqLow, 0, {});
            TMemoryStream saved;
            dib.SaveToStream(saved);
            // An assertion, because memcmp below would read past the shorter stream if the sizes
            // differed.
            ASSERT_EQ(written.Size(), saved.Size());
            EXPECT_EQ(std::memcmp(written.Memory(), saved.Memory(), std::size_t(saved.Size())), 0);
        });
    }
}

// Where the written file would not be the conversion's, the expansion is left to the converter; a stream
// that fails raises its write error and leaves nothing behind.
TEST(DepthExpansion, WrittenExpansionAppliesOnlyWhereTheConversionWould) {
    const struct {
        const char* Name;
        TImageShape Shape;
        // The bytes of pixel memory actually supplied, which may be fewer than the shape needs:
        // three rows of four bytes need 12, and that case gives 8.
        std::size_t PixelBytes;
    } refused[] = {
        {"24 bits", {2, 2, 24}, 16},
        {"run-length", {4, 1, 8, BI_RLE8}, 4},
        {"pixel memory short of the rows", {4, 3, 8}, 8},
        {"24-bit pixels beyond pixel memory's size", {1 << 20, 683, 1}, 1},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Name);
        TOwnedRecord source(test::MakeRecord(r.Shape, Bytes(r.PixelBytes)));
        EXPECT_FALSE(WritesTrueColorExpansion(source.Record));
    }
    // A 24-bit row of 1 << 20 pixels takes 3,145,728 bytes. 682 rows make 2,145,386,496, which
    // still fits a signed 32-bit size, while 683 rows make 2,148,532,224 and do not.
    TOwnedRecord largest(test::MakeRecord({1 << 20, 682, 1}, Bytes(std::size_t(LineSize(1 << 20, 1)) * 682)));
    EXPECT_TRUE(WritesTrueColorExpansion(largest.Record));

    // Counted before the inner scope opens and compared after it closes, when the source and the
    // stream are gone too, so that anything left over comes from the failed write.
    const test::TLiveObjects before;
    {
        TOwnedRecord source(test::MakeRecord({4000, 100, 8}, Bytes(400000)));
        TWatchedStream failing;
        failing.FailingWrite = 3;
        EXPECT_THROW(WriteTrueColorExpansion(source.Record, failing), EWriteError);
        // Writes 0, 1 and 2 succeed and write 3 fails, so a count of four shows that nothing more
        // was written after the failure.
        EXPECT_EQ(failing.Writes, 4);
    }
    EXPECT_EQ(test::TLiveObjects{}, before);
}

}  // namespace
}  // namespace zv
