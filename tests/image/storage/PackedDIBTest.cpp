// The clipboard's packed DIB: crafted blocks read by LoadFromClipboardFormat, blocks made by
// SaveToClipboardFormat, and the two in a round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/support/HeldPixels.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"
#include "tests/support/ScopedMaxPixels.h"

namespace zv {
namespace {

using test::Bytes;
using test::ExpectPixel;
using test::LE16s;
using test::LE32s;
using test::TBmpBuilder;
using test::TLiveObjects;
using test::TTestBlock;

// The failure tests compare the exception's full text with these strings, so rewording a message
// in the reader means changing it here as well.
constexpr const char* InvalidData = "TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Data";
constexpr const char* WidthOrHeight = "TZvInternalDIB.LoadFromStream: Invalid Width or Height";
constexpr const char* Masks = "TZvInternalDIB.LoadFromStream: Invalid Masks";
constexpr const char* BitCount = "TZvInternalDIB.LoadFromClipboardFormat: Invalid biBitCount";
constexpr const char* NoMapping = "GetFileMap: Cannot Make File Mapping Object";

// The packed DIB of a bitmap file built by the edit.
Bytes Packed(std::function<void(TBmpBuilder&)> edit) {
    // The edit sets only the fields a case cares about; the rest keep the builder's defaults. A
    // packed DIB has no field saying where its pixels start, so the reader has to work that out
    // from header size, masks and colour table, which is what many of the cases below probe.
    TBmpBuilder b;
    edit(b);
    return test::WithoutFileHeader(b.Build());
}

// Meant for sizes below the block's own: resize would pad a shorter block with zeros, and a case
// built to be truncated would no longer be.
Bytes Cut(Bytes block, std::size_t size) {
    block.resize(size);
    return block;
}

// With the count of 24 used here the bytes run from 1 to 162, all different and none zero, so a
// shifted row or a zero filled in by the reader shows up as a mismatch.
Bytes Ramp(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::uint8_t(i * 7 + 1));
    return out;
}

// Size is checked first because ASSERT_EQ returns from this helper on a mismatch, which keeps the
// loop from reading beyond the pixel memory. It does not end the calling test, so checks after the
// call still run.
void ExpectBits(const TZvInternalDIB& dib, const Bytes& expected) {
    ASSERT_EQ(dib.FDIB.Size, std::int32_t(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(dib.FDIB.Bits[i], expected[i]) << "pixel byte " << i;
}

// One accepted block: the loop in the test builds it, loads it, makes the checks common to all
// cases and then calls check for what is particular to this one.
struct ReadCase {
    const char* name;
    Bytes block;
    std::size_t slack;  // bytes the system adds to the block
    std::function<void(const TZvInternalDIB&)> check;
};

TEST(PackedDIBReader, ReadsWhatTheRulesSay) {
    const ReadCase cases[] = {
        {"8-bit with biClrUsed 0 has 256 entries and its bits at offset 1064", Packed([](TBmpBuilder& b) {
             // With biClrUsed 0 an 8-bit image has the full table, so the bits start at 40 + 256 *
             // 4 = 1064. The reader writes the real count, 256, into the header it keeps.
             b.BitCount = 8;
             b.Width = 3;
             b.ColorTable = TBmpBuilder::RampColors(256);
             b.Pixels = {9, 8, 7, 0};
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 256u);
             // Entry i of the ramp is (i, i + 1, i + 2, 0) in single bytes, so entry 255 wraps to
             // (255, 0, 1, 0). Checking the last entry shows that the whole table was read.
             EXPECT_EQ(d.FDIB.Colors[255], (RGBQUAD{255, 0, 1, 0}));
             EXPECT_EQ(d.FDIB.Header.biXPelsPerMeter, 2835) << "the header as read";
             ExpectBits(d, {9, 8, 7, 0});
         }},
        {"24-bit 3 x 2 in 40 + 24 bytes: rows of 12 bytes, 9 of them pixels", Packed([](TBmpBuilder& b) {
             // Three 24-bit pixels take 9 bytes, and rows are padded to a multiple of four, giving
             // 12 bytes per row and 24 for two rows. The padding bytes are kept as they were in
             // the block.
             b.Width = 3;
             b.Height = 2;
             b.Pixels = Ramp(24);
         }),
         0, [](const TZvInternalDIB& d) { ExpectBits(d, Ramp(24)); }},
        {"a block larger than its content gives pixel memory of that size", Packed([](TBmpBuilder& b) {
             b.Width = 3;
             b.Height = 2;
             b.Pixels = Ramp(24);
         }),
         5,
         [](const TZvInternalDIB& d) {
             // For pixels taken over unchanged, everything from the end of the table to the end of
             // the block counts as pixel data: 24 bytes of content and 5 of slack give 29, the
             // last five being zero.
             Bytes expected = Ramp(24);
             expected.resize(29, 0);
             ExpectBits(d, expected);
         }},
        {"short uncompressed rows get the rows' size with zeros behind", Packed([](TBmpBuilder& b) {
             // Two 24-bit pixels need 6 bytes, padded to 8, so two rows need 16. The block holds
             // just 3, and the reader allocates all 16, so that code walking the rows stays inside
             // the pixel memory.
             b.Width = 2;
             b.Height = 2;
             b.Pixels = {1, 2, 3};
         }),
         0,
         [](const TZvInternalDIB& d) {
             ExpectBits(d, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         }},
        {"8-bit with biClrUsed 300 takes 256 entries, its bits behind all 300", Packed([](TBmpBuilder& b) {
             b.BitCount = 8;
             // Two different counts matter here. The table kept is capped at 256 entries, but the
             // offset of the bits must use all 300: 40 + 300 * 4 = 1240. Using the capped count
             // would start at 1064, inside the colour table, and the first pixel byte would not be
             // 77.
             b.ClrUsed = 300;
             b.ColorTable = TBmpBuilder::RampColors(300);
             b.Pixels = {77, 1, 2, 3};
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 256u);
             EXPECT_EQ(d.FDIB.Colors[255], (RGBQUAD{255, 0, 1, 0}));
             ExpectBits(d, {77, 1, 2, 3});
         }},
        {"RLE8 is held compressed, its size that of the stream", Packed([](TBmpBuilder& b) {
             b.BitCount = 8;
             b.Compression = BI_RLE8;
             // Uncompressed, 100 x 100 pixels would take 10000 bytes. A compressed image must not
             // be filled up to that size as short uncompressed rows are; it keeps the 4 bytes of
             // its stream, a run of two pixels of index 5 and the end-of-bitmap mark.
             b.Width = 100;
             b.Height = 100;
             b.SizeImage = 4;
             b.ClrUsed = 2;
             b.ColorTable = TBmpBuilder::RampColors(2);
             b.Pixels = {2, 5, 0, 1};
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biCompression, BI_RLE8);
             EXPECT_EQ(d.FDIB.Header.biSizeImage, 4u);
             ExpectBits(d, {2, 5, 0, 1});
         }},
        {"16-bit 5-6-5 bit fields, biClrUsed 0: bits at 52, 0xFFFF is (248, 252, 248)",
         Packed([](TBmpBuilder& b) {
             b.BitCount = 16;
             b.Compression = BI_BITFIELDS;
             // The three masks take 12 bytes behind the 40-byte header. For 0xFFFF, red and blue
             // are 31 shifted left by 3, which is 248, and green is 63 shifted left by 2, which is
             // 252; the low bits stay zero, so full intensity does not become 255. The fourth byte
             // expected is row padding.
             b.Masks = {0xF800, 0x07E0, 0x001F};
             b.Pixels = LE16s({0xFFFF, 0});
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biBitCount, 24);
             EXPECT_EQ(d.FDIB.Header.biCompression, BI_RGB);
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 0u);
             EXPECT_EQ(d.FDIB.Colors[0], (RGBQUAD{0, 0, 0, 0})) << "masks moved out of the table";
             ExpectBits(d, {248, 252, 248, 0});
         }},
        {"16-bit bit fields with colours behind the masks keep the colours", Packed([](TBmpBuilder& b) {
             b.BitCount = 16;
             b.Compression = BI_BITFIELDS;
             // With BI_BITFIELDS the masks are not counted in biClrUsed, so the two colours lie at
             // 52 to 59 and the bits start at 60. The masks must be taken out of the way without
             // losing the colours that follow them.
             b.ClrUsed = 2;
             b.Masks = {0xF800, 0x07E0, 0x001F};
             b.ColorTable = TBmpBuilder::RampColors(2);
             b.Pixels = LE16s({0x001F, 0});
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 2u);
             EXPECT_EQ(d.FDIB.Colors[1], (RGBQUAD{1, 2, 3, 0}));
             ExpectPixel(d, 0, 248, 0, 0);
         }},
        {"16-bit BI_RGB uses 5-5-5 and takes only the rows it needs of a longer block",
         Packed([](TBmpBuilder& b) {
             b.BitCount = 16;
             b.Width = 2;
             // A row of two 16-bit pixels is 4 bytes, so the 0xEEEE words and the 3 bytes of slack
             // are surplus. Expanded pixels get the exact size of their 24-bit rows, here 6 bytes
             // padded to 8, unlike 24-bit blocks, where the surplus is kept.
             b.Pixels = LE16s({0x7FFF, 0x7C00, 0xEEEE, 0xEEEE});
         }),
         3,
         [](const TZvInternalDIB& d) {
             ASSERT_EQ(d.FDIB.Size, 8);
             ExpectPixel(d, 0, 248, 248, 248);
             ExpectPixel(d, 3, 0, 0, 248);
         }},
        {"32-bit BI_RGB keeps bytes 0, 1 and 2 of each pixel", Packed([](TBmpBuilder& b) {
             b.BitCount = 32;
             b.Width = 2;
             // In memory 0xAA123456 is 56 34 12 AA, and the fourth byte is dropped. Two pixels
             // give 6 bytes, and two zeros pad the row to 8.
             b.Pixels = LE32s({0xAA123456, 0x00ABCDEF});
         }),
         0,
         [](const TZvInternalDIB& d) {
             ExpectBits(d, {0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0, 0});
         }},
        {"32 bits compressed otherwise take their masks from the first three entries",
         Packed([](TBmpBuilder& b) {
             b.BitCount = 32;
             b.Compression = 6;
             b.ClrUsed = 3;
             // The entries are the red, green and blue masks in that order. From 0x80402010 they
             // select 0x20 for red, 0x40 for green and 0x80 for blue, while ExpectPixel takes blue
             // first. Here the masks do count as table entries, so biClrUsed stays 3.
             b.ColorTable = LE32s({0x0000FF00, 0x00FF0000, 0xFF000000});
             b.Pixels = LE32s({0x80402010});
         }),
         0,
         [](const TZvInternalDIB& d) {
             ExpectPixel(d, 0, 0x80, 0x40, 0x20);
             EXPECT_EQ(d.FDIB.Header.biCompression, BI_RGB);
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 3u);
         }},
        {"a top-down 8-bit block keeps its negative height and row order", Packed([](TBmpBuilder& b) {
             b.BitCount = 8;
             b.Height = -2;
             b.ClrUsed = 2;
             b.ColorTable = TBmpBuilder::RampColors(2);
             b.Pixels = {1, 0, 0, 0, 0, 0, 0, 0};
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biHeight, -2);
             // The sign of biHeight carries the row order and must survive loading, while FHeight
             // holds the number of rows.
             EXPECT_EQ(d.FHeight, 2);
             ExpectBits(d, {1, 0, 0, 0, 0, 0, 0, 0});
         }},
        {"a top-down 32-bit block becomes a top-down 24-bit image in the same row order",
         Packed([](TBmpBuilder& b) {
             b.BitCount = 32;
             b.Height = -2;
             // The first row is pure blue and the second pure green, so turning the rows over
             // during the expansion would swap them in the result.
             b.Pixels = LE32s({0x000000FF, 0x0000FF00});
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biHeight, -2);
             EXPECT_EQ(d.FHeight, 2);
             ExpectBits(d, {0xFF, 0, 0, 0, 0, 0xFF, 0, 0});
         }},
        {"a 24-bit core header has no table: H0 12, biClrUsed 0", Packed([](TBmpBuilder& b) {
             // The 12-byte header has no field for a colour count, and 24-bit pixels need no
             // table, so the bits follow at offset 12. The header kept is the 40-byte form.
             b.HeaderSize = 12;
             b.Pixels = {1, 2, 3, 4};
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biSize, 40u);
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 0u);
             ExpectBits(d, {1, 2, 3, 4});
         }},
        {"an 8-bit core header gets 256 entries with reserved bytes 0", Packed([](TBmpBuilder& b) {
             b.HeaderSize = 12;
             b.BitCount = 8;
             b.Width = 3;
             // Core header tables have three bytes per entry, so the 256 entries take 768 bytes
             // and the bits start at 12 + 768 = 780. Reading them with a step of four would mix up
             // the colours; entry 200 would show it.
             for (int i = 0; i < 256; ++i)
                 b.ColorTable.insert(b.ColorTable.end(), {std::uint8_t(i), 7, 9});
             b.Pixels = {1, 2, 3, 0};
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 256u);
             EXPECT_EQ(d.FDIB.Header.biWidth, 3);
             EXPECT_EQ(d.FDIB.Colors[200], (RGBQUAD{200, 7, 9, 0}));
             ExpectBits(d, {1, 2, 3, 0});
         }},
        {"a 16-bit core header is expanded like BI_RGB", Packed([](TBmpBuilder& b) {
             b.HeaderSize = 12;
             b.BitCount = 16;
             // 0x03E0 has all five green bits set in the 5-5-5 layout, giving 31 * 8 = 248. The
             // second word pads the 16-bit row to four bytes.
             b.Pixels = LE16s({0x03E0, 0});
         }),
         0,
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biBitCount, 24);
             ExpectBits(d, {0, 248, 0, 0});
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the inner scope and compared after it, when the block and the image are
        // destroyed, so that whatever the loader leaves behind shows up as a difference.
        const TLiveObjects before;
        {
            HGLOBAL made = nullptr;
            {
                // The slack is in force just for this one allocation; otherwise later allocations
                // in the case would get extra bytes as well.
                const TScopedGlobalAllocSlack slack(c.slack);
                made = test::NewBlock(c.block);
            }
            const TTestBlock block(made);
            const Bytes content = test::BlockBytes(block.Get());
            TZvInternalDIB dib;
            // Cleared first so that the check after the load proves that loading sets it.
            dib.FPaletteChanged = false;
            dib.LoadFromClipboardFormat(block.Get());
            EXPECT_TRUE(dib.FPaletteChanged);
            EXPECT_EQ(dib.FWidth, dib.FDIB.Header.biWidth);
            EXPECT_EQ(dib.FDIB.Header.biSize, 40u);
            c.check(dib);
            // GlobalFlags carries the lock count in its low byte, so 0 means that each lock taken
            // while reading has been released.
            EXPECT_EQ(GlobalFlags(block.Get()), 0u) << "unlocked";
            EXPECT_EQ(test::BlockBytes(block.Get()), content) << "the block is only read";
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
}

// One refused block. The test joins className and message as "class: message", so a case also
// fails when the right text comes with the wrong exception class.
struct FailCase {
    const char* name;
    Bytes block;
    const char* className;
    const char* message;
};

// The refusals the bitmap file reader shares are in HeaderRefusalsTest.cpp.
TEST(PackedDIBReader, FailuresRaiseTheirExceptionAndKeepThePreviousImage) {
    const Bytes eightBit = Packed([](TBmpBuilder& b) {
        b.BitCount = 8;
        b.ColorTable = TBmpBuilder::RampColors(256);
        b.Pixels = {1, 0, 0, 0};
    });
    // Many of these blocks end just short of what their header calls for, such as 39 of 40 header
    // bytes, 1023 of 1024 table bytes or 8 of 12 mask bytes, which pins the reader's size
    // comparisons to the exact byte.
    const FailCase cases[] = {
        {"a 124-byte header cut short", Cut(Packed([](TBmpBuilder& b) { b.HeaderSize = 124; }), 100),
         "EZvDIBInvalidDIB", InvalidData},
        {"a 52-byte header's colour table cut short",
         Cut(Packed([](TBmpBuilder& b) {
                 b.HeaderSize = 52;
                 b.BitCount = 8;
                 b.ColorTable = TBmpBuilder::RampColors(256);
             }),
             52 + 1023),
         "EZvDIBInvalidDIB", InvalidData},
        {"an empty block", Bytes{}, "EZvDIBInvalidDIB", InvalidData},
        {"a block shorter than the size field", Bytes{40, 0, 0}, "EZvDIBInvalidDIB", InvalidData},
        {"an info header cut short", Cut(eightBit, 39), "EZvDIBInvalidDIB", InvalidData},
        {"a colour table cut short", Cut(eightBit, 40 + 1023), "EZvDIBInvalidDIB", InvalidData},
        {"biClrUsed 2^32 - 1 in a small block", Packed([](TBmpBuilder& b) {
             b.BitCount = 8;
             // The table size has to be computed in more than 32 bits. In 32 bits, 4 * (2^32 - 1)
             // wraps to 2^32 - 4, and adding the header's 40 gives 36, an offset that would appear
             // to lie within the block.
             b.ClrUsed = 0xFFFFFFFF;
             b.Pixels = {0, 0, 0, 0};
         }),
         "EZvDIBInvalidDIB", InvalidData},
        {"bit-field masks cut short",
         Cut(Packed([](TBmpBuilder& b) {
                 b.BitCount = 16;
                 b.Compression = BI_BITFIELDS;
                 b.Masks = {0xF800, 0x07E0, 0x001F};
             }),
             40 + 8),
         "EZvDIBInvalidDIB", InvalidData},
        {"a core header cut short", Bytes{12, 0, 0, 0, 1, 0, 1, 0}, "EZvDIBInvalidDIB", InvalidData},
        {"a core colour table cut short", Packed([](TBmpBuilder& b) {
             b.HeaderSize = 12;
             b.BitCount = 8;
             // 255 entries of three bytes are 765, one entry less than the 768 an 8-bit core
             // header implies.
             b.ColorTable = Bytes(3 * 255, 0);
         }),
         "EZvDIBInvalidDIB", InvalidData},
        {"16-bit rows cut short", Packed([](TBmpBuilder& b) {
             b.BitCount = 16;
             b.Width = 2;
             b.Height = 3;
             // Three rows of 4 bytes need 12, and the block has 10. Rows that must be expanded are
             // refused when short, whereas short 24-bit rows are filled up with zeros.
             b.Pixels = LE16s({1, 2, 3, 4, 5});
         }),
         "EZvDIBInvalidDIB", InvalidData},
        {"32-bit rows of 2^31 - 1 pixels, 2^31 - 1 times, in a small block", Packed([](TBmpBuilder& b) {
             b.BitCount = 32;
             // The rows would take 4 * (2^31 - 1)^2 bytes, a little under 2^64 and too much for a
             // signed 64-bit number. Wrapped, it would be negative and seem to fit any block, so
             // the size check must not rely on that product.
             b.Width = 0x7FFFFFFF;
             b.Height = 0x7FFFFFFF;
             b.Pixels = {0, 0, 0, 0};
         }),
         "EZvDIBInvalidDIB", InvalidData},
        {"a core header of width 0", Packed([](TBmpBuilder& b) {
             b.HeaderSize = 12;
             b.Width = 0;
         }),
         "EZvDIBInvalidDIB", WidthOrHeight},
        {"16 bits compressed otherwise with no entries for masks", Packed([](TBmpBuilder& b) {
             b.BitCount = 16;
             // For 16 bits with a compression other than BI_RGB or BI_BITFIELDS the masks come
             // from the colour table. With biClrUsed 0 there are no entries to take them from, so
             // the message is about masks, not size.
             b.Compression = BI_RLE8;
             b.Pixels = {0, 0, 0, 0};
         }),
         "EZvDIBInvalidDIB", Masks},
        {"a core header with bit count 2", Packed([](TBmpBuilder& b) {
             b.HeaderSize = 12;
             b.BitCount = 2;
             b.Pixels = {0, 0, 0, 0};
         }),
         "EZvDIBInvalidDIB", BitCount},
        {"no pixel bits behind the colour table", Cut(eightBit, 40 + 1024), "EZvDIBInvalidDIB",
         "TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Data"},
    };
    // The size checks behind the pixel limit.
    const test::TScopedMaxPixels unlimited(test::NoPixelLimit);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TLiveObjects before;
        {
            const TTestBlock block(c.block);
            TZvInternalDIB dib;
            // A mark in the image that must survive. Together with the pointer comparison below it
            // shows that the old pixel memory is still the one in use and was not written to.
            dib.FDIB.Bits[0] = 0x42;
            dib.FPaletteChanged = false;
            // The copy holds the address in Bits, not a second set of pixels, so comparing it
            // later tells whether the image was replaced.
            const TZvDIBRecord old = dib.FDIB;
            EXPECT_EQ(test::ClassAndMessageOf<Exception>([&] { dib.LoadFromClipboardFormat(block.Get()); }),
                      std::string(c.className) + ": " + c.message);
            EXPECT_EQ(dib.FDIB.Bits, old.Bits);
            EXPECT_EQ(dib.FDIB.Bits[0], 0x42);
            EXPECT_EQ(dib.FDIB.Header, old.Header);
            EXPECT_FALSE(dib.FPaletteChanged);
            EXPECT_EQ(GlobalFlags(block.Get()), 0u) << "unlocked";
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(PackedDIBReader, AHandleThatIsNoBlockIsInvalidData) {
    // The variable holds 40, which would pass for the size field of an info header if the reader
    // used the address as memory. It has to find out that the handle is no global block instead.
    int local = 40;
    TZvInternalDIB dib;
    EXPECT_EQ(test::MessageOf<EZvDIBInvalidDIB>(
                  [&] { dib.LoadFromClipboardFormat(reinterpret_cast<HGLOBAL>(&local)); }),
              InvalidData);
}

TEST(PackedDIBReader, NoPixelMemoryOrViewLeavesThePreviousImageAndTheBlockUnlocked) {
    // Two ways through the loader: this block's pixels are copied unchanged, while the 16-bit one
    // has to be expanded to 24 bits. Both need new pixel memory and must cope when it cannot be
    // had.
    const Bytes eightBit = Packed([](TBmpBuilder& b) { b.Pixels = {1, 2, 3, 0}; });
    const Bytes sixteenBit = Packed([](TBmpBuilder& b) {
        b.BitCount = 16;
        b.Pixels = {0, 0, 0, 0};
    });
    for (const Bytes* content : {&eightBit, &sixteenBit})
        for (unsigned kind : {unsigned(TResourceKind::FileMapping), unsigned(TResourceKind::MapView)}) {
            SCOPED_TRACE(kind);
            const TTestBlock block(*content);
            TZvInternalDIB dib;
            // Here the block and the image already exist when the count is taken, and both are
            // still alive when it is compared. A mapping left over from a failed view would
            // therefore be seen at once.
            const TLiveObjects before;
            const TZvDIBRecord old = dib.FDIB;
            {
                // Pixel memory needs a file mapping and then a view of it, and each is made to
                // fail in turn. The inner scope ends the injected failure before the checks run.
                TScopedFailure failure(1, kind);
                EXPECT_THROW(dib.LoadFromClipboardFormat(block.Get()), EOutOfResources);
            }
            EXPECT_EQ(dib.FDIB.Bits, old.Bits);
            EXPECT_EQ(dib.FDIB.Header, old.Header);
            EXPECT_EQ(GlobalFlags(block.Get()), 0u);
            EXPECT_EQ(TLiveObjects(), before);
        }
}

// ---- The writer

TEST(PackedDIBWriter, WritesTheImageOfCreateByteForByte) {
    // A new object already holds a 1 x 1 image of 8 bits with two colours, so the block is 40 + 8
    // + 4 = 52 bytes. The fourth byte of a colour is written as held, not cleared.
    TZvInternalDIB dib;
    dib.FDIB.Colors[1] = RGBQUAD{1, 2, 3, 4};
    dib.FDIB.Bits[0] = 1;
    HGLOBAL data = nullptr;
    dib.SaveToClipboardFormat(data);
    const TTestBlock block(data);
    const Bytes expected = {
        40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0,  // size, width, height, planes, bits
        0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // compression, size image, resolution
        2,  0, 0, 0, 0, 0, 0, 0,                          // clr used, clr important
        0,  0, 0, 0, 1, 2, 3, 4,                          // colour table, reserved bytes as held
        1,  0, 0, 0,                                      // the pixel row
    };
    EXPECT_EQ(test::BlockBytes(block.Get()), expected);
    EXPECT_EQ(GlobalFlags(block.Get()), 0u) << "handed over unlocked";
}

TEST(PackedDIBWriter, APaletteImageWithBiClrUsedZeroStillGetsItsColourTable) {
    TZvInternalDIB dib;
    // The constructor has already made an image, which is released before CreateDIB makes another.
    dib.ReleaseDIB();
    dib.CreateDIB(4, 1, 8, 256);
    dib.FDIB.Colors[7] = RGBQUAD{70, 71, 72, 0};
    dib.FDIB.Bits[0] = 7;
    // With 0 in this field the writer must still put out 256 entries, since a reader takes 0 to
    // mean the full table. Leaving the table out would make the pixels be read as colours.
    dib.FDIB.Header.biClrUsed = 0;
    HGLOBAL data = nullptr;
    dib.SaveToClipboardFormat(data);
    const TTestBlock block(data);
    const Bytes bytes = test::BlockBytes(block.Get());
    ASSERT_EQ(bytes.size(), 40u + 1024 + 4);
    EXPECT_EQ(test::GetLE32(bytes, 32), 0u) << "biClrUsed stays 0";
    // Entry 7 starts at 40 + 28 = 68, and its bytes 70, 71, 72, 0 read as a little-endian number
    // give 0x00484746.
    EXPECT_EQ(test::GetLE32(bytes, 40 + 4 * 7), 0x00484746u);
    EXPECT_EQ(bytes[1064], 7);

    TZvInternalDIB back;
    back.LoadFromClipboardFormat(block.Get());
    // The trip is not exact for this field: the writer leaves the 0 alone, and the reader replaces
    // it with the count it stands for.
    EXPECT_EQ(back.FDIB.Header.biClrUsed, 256u);
    EXPECT_EQ(back.FDIB.Colors[7], (RGBQUAD{70, 71, 72, 0}));
    EXPECT_EQ(back.FDIB.Bits[0], 7);
    EXPECT_EQ(back.FDIB.Size, 4);
}

TEST(PackedDIBWriter, WritesAnRLEStreamAsHeldBehindTheHeader) {
    TZvInternalDIB dib;
    dib.ReleaseDIB();
    dib.CreateDIB(4, 1, 8, 2);  // four bytes of pixel memory, taken as the stream
    dib.FDIB.Header.biCompression = BI_RLE8;
    dib.FDIB.Header.biSizeImage = 4;
    // A run of four pixels of index 1 and the end-of-bitmap mark. The writer copies these bytes
    // without decoding them, to offset 40 + 2 * 4 = 48.
    const Bytes stream = {4, 1, 0, 1};
    std::memcpy(dib.FDIB.Bits, stream.data(), stream.size());
    HGLOBAL data = nullptr;
    dib.SaveToClipboardFormat(data);
    const TTestBlock block(data);
    const Bytes bytes = test::BlockBytes(block.Get());
    ASSERT_EQ(bytes.size(), 40u + 8 + 4);
    EXPECT_EQ(test::GetLE32(bytes, 16), BI_RLE8);
    EXPECT_EQ(test::GetLE32(bytes, 20), 4u);
    EXPECT_EQ(Bytes(bytes.begin() + 48, bytes.end()), stream);
}

TEST(PackedDIBWriter, NoBlockRaisesEOutOfMemoryAndChangesNothing) {
    TZvInternalDIB dib;
    const TLiveObjects before;
    // A value that is no real handle, so the check below can tell whether the failed save wrote to
    // the caller's variable.
    HGLOBAL data = reinterpret_cast<HGLOBAL>(std::uintptr_t(1));
    {
        TScopedFailure failure(1, unsigned(TResourceKind::GlobalBlock));
        EXPECT_EQ(test::ClassAndMessageOf<Exception>([&] { dib.SaveToClipboardFormat(data); }),
                  "EOutOfMemory: TZvInternalDIB.SaveToClipboardFormat: Out Of Memory");
    }
    EXPECT_EQ(data, reinterpret_cast<HGLOBAL>(std::uintptr_t(1)));
    EXPECT_EQ(TLiveObjects(), before);
}

// ---- Round trips

struct TripCase {
    const char* name;
    int width, height, bitCount, paletteSize;
    DWORD compression;
};

TEST(PackedDIB, ABlockWrittenReadsBackToTheSameHeaderTableAndPixels) {
    const TripCase cases[] = {
        {"1 bit, 2 entries", 13, 3, 1, 2, BI_RGB},
        {"4 bits, top-down, 16 entries", 7, -5, 4, 16, BI_RGB},
        {"4 bits, 5 of 16 entries", 9, 2, 4, 5, BI_RGB},
        {"8 bits, 256 entries", 10, 10, 8, 256, BI_RGB},
        {"8 bits RLE", 6, 2, 8, 3, BI_RLE8},
        {"4 bits RLE", 6, 2, 4, 3, BI_RLE4},
        {"24 bits without table", 5, 3, 24, 0, BI_RGB},
        {"24 bits with a table", 5, -3, 24, 4, BI_RGB},
    };
    for (const TripCase& c : cases)
        for (std::size_t slack : {std::size_t(0), std::size_t(6)}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(slack);
            const TLiveObjects before;
            {
                TZvInternalDIB dib;
                dib.ReleaseDIB();
                dib.CreateDIB(c.width, c.height, c.bitCount, c.paletteSize);
                dib.FDIB.Header.biCompression = c.compression;
                // Values other than zero, so that a field dropped on the way out or back would be
                // noticed.
                dib.FDIB.Header.biXPelsPerMeter = 3780;
                dib.FDIB.Header.biClrImportant = 1;
                // Odd entries get a reserved byte of 1, which both directions must carry along.
                // The comparison below covers the whole 256-entry array, so unused entries have to
                // agree too.
                for (int i = 0; i < c.paletteSize; ++i)
                    dib.FDIB.Colors[i] =
                        RGBQUAD{std::uint8_t(i), std::uint8_t(3 * i), 9, std::uint8_t(i & 1)};
                // The fill covers row padding as well. In the RLE cases it need not form a proper
                // stream, because neither direction decodes the pixels.
                for (int i = 0; i < dib.FDIB.Size; ++i)
                    dib.FDIB.Bits[i] = std::uint8_t(i * 37 + 5);
                HGLOBAL data = nullptr;
                {
                    const TScopedGlobalAllocSlack extra(slack);
                    dib.SaveToClipboardFormat(data);
                }
                const TTestBlock block(data);
                TZvInternalDIB back;
                back.LoadFromClipboardFormat(block.Get());
                EXPECT_EQ(back.FDIB.Header, dib.FDIB.Header);
                EXPECT_EQ(0, std::memcmp(back.FDIB.Colors, dib.FDIB.Colors, sizeof(dib.FDIB.Colors)));
                // The reader cannot tell slack from pixels, so it adds it to the size: 10 x 10 at
                // 8 bits has rows of 12 bytes, 120 in all, and comes back as 126 with a slack of
                // 6. The assertion also guards the memory comparisons that follow.
                ASSERT_EQ(back.FDIB.Size, dib.FDIB.Size + std::int32_t(slack));
                EXPECT_EQ(0, std::memcmp(back.FDIB.Bits, dib.FDIB.Bits, std::size_t(dib.FDIB.Size)));
                for (std::size_t i = 0; i < slack; ++i)
                    EXPECT_EQ(back.FDIB.Bits[dib.FDIB.Size + i], 0);
            }
            EXPECT_EQ(TLiveObjects(), before);
        }
}

// ---- The BMP Suite as clipboard data

Bytes ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened yields no bytes, and the caller then passes over it as too
    // short.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PackedDIB, EverySuiteFileAsABlockLoadsLikeTheFileOrFailsCleanly) {
    const std::filesystem::path suite = ZV_BMPSUITE_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(suite)) << "no BMP Suite at " << suite;
    int compared = 0;
    for (const char* dir : {"g", "q", "b"})
        for (const auto& entry : std::filesystem::directory_iterator(suite / dir)) {
            SCOPED_TRACE(entry.path().string());
            const Bytes file = ReadFile(entry.path());
            // Below 14 bytes there is no complete file header to take off.
            if (file.size() < 14) continue;
            const TLiveObjects before;
            {
                const TTestBlock block(test::WithoutFileHeader(file));
                TZvInternalDIB fromBlock;
                bool loaded = true;
                try {
                    fromBlock.LoadFromClipboardFormat(block.Get());
                } catch (const Exception&) {
                    // Refusing a file is acceptable here, as the suite has files that are broken
                    // on purpose. What must hold either way is that the block is unlocked and
                    // nothing is left over.
                    loaded = false;
                }
                EXPECT_EQ(GlobalFlags(block.Get()), 0u);
                // Where bfSize is the file's size, the file reader sees the same pixel bytes.
                TZvInternalDIB fromFile;
                bool fileLoaded = true;
                try {
                    TFileStream stream(entry.path().string(), fmOpenRead);
                    fromFile.LoadFromStream(stream);
                } catch (const Exception&) {
                    fileLoaded = false;
                }
                // Offset 2 holds bfSize. A file that just one of the readers accepts is not
                // compared and does not fail the test.
                if (loaded && fileLoaded && test::GetLE32(file, 2) == file.size()) {
                    EXPECT_EQ(fromBlock.FDIB.Header, fromFile.FDIB.Header);
                    EXPECT_EQ(
                        0, std::memcmp(fromBlock.FDIB.Colors, fromFile.FDIB.Colors, sizeof(RGBQUAD) * 256));
                    ASSERT_EQ(fromBlock.FDIB.Size, fromFile.FDIB.Size);
                    EXPECT_EQ(0, std::memcmp(fromBlock.FDIB.Bits, fromFile.FDIB.Bits,
                                             std::size_t(fromFile.FDIB.Size)));
                    ++compared;
                }
            }
            EXPECT_EQ(TLiveObjects(), before);
        }
    // Without a minimum, the test would pass even if the loads failed throughout and no pair was
    // ever compared.
    EXPECT_GT(compared, 30);
}

}  // namespace
}  // namespace zv
