// The headers that both readers refuse: each case is read as a bitmap file and as the packed DIB of the
// same file, and each reader raises its own message and keeps the previous image.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"
#include "tests/support/ScopedMaxPixels.h"

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;
using test::TLiveObjects;

// The bitmap file reader has its own message for an unsupported header, while the packed reader
// reports the same header as invalid clipboard data. The messages for sizes and masks are common
// to both.
constexpr const char* HeaderSize = "TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size";
constexpr const char* InvalidData = "TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Data";
constexpr const char* WidthOrHeight = "TZvInternalDIB.LoadFromStream: Invalid Width or Height";
constexpr const char* Masks = "TZvInternalDIB.LoadFromStream: Invalid Masks";

// Each case starts from a newly made builder and changes only what leads to the refusal.
struct RefusalCase {
    const char* name;
    std::function<void(TBmpBuilder&)> edit;
    // Both messages are given without the exception class; the test puts EZvDIBInvalidDIB in front
    // of them.
    const char* fileMessage;   // of the bitmap file reader
    const char* blockMessage;  // of the packed-DIB reader
};

// Cases with one constant twice expect the same text from both readers. The header size and bit
// count cases name two, since the readers word those refusals differently.
const RefusalCase Refusals[] = {
    {"header size 64", [](TBmpBuilder& b) { b.HeaderSize = 64; }, HeaderSize, InvalidData},
    {"a JPEG inside a 124-byte header",
     [](TBmpBuilder& b) {
         b.HeaderSize = 124;
         b.BitCount = 0;
         b.Compression = 4;
     },
     HeaderSize, InvalidData},
    {"a PNG inside a 108-byte header",
     [](TBmpBuilder& b) {
         b.HeaderSize = 108;
         b.Compression = 5;
     },
     HeaderSize, InvalidData},
    {"bit count 2",
     [](TBmpBuilder& b) {
         b.BitCount = 2;
         b.Pixels = {0, 0, 0, 0};
     },
     "TZvInternalDIB.LoadFromStream: Invalid BitCout",
     "TZvInternalDIB.LoadFromClipboardFormat: Invalid biBitCount"},
    {"width 0", [](TBmpBuilder& b) { b.Width = 0; }, WidthOrHeight, WidthOrHeight},
    {"negative width",
     [](TBmpBuilder& b) {
         b.Width = -4;
         // 12 bytes are one row of four 24-bit pixels, so the data would suffice for a width of 4
         // and the sign alone is at fault.
         b.Pixels = Bytes(12, 0);
     },
     WidthOrHeight, WidthOrHeight},
    {"height 0", [](TBmpBuilder& b) { b.Height = 0; }, WidthOrHeight, WidthOrHeight},
    {"height -2^31", [](TBmpBuilder& b) { b.Height = INT32_MIN; }, WidthOrHeight, WidthOrHeight},
    {"uncompressed rows beyond 32 bits",
     [](TBmpBuilder& b) {
         // At 24 bits a row takes 300000 bytes and the image 30000000000, far more than 32 bits
         // can count. The few pixel bytes below don't matter, as the size must be refused before
         // they are read.
         b.Width = 100000;
         b.Height = 100000;
         b.Pixels = {0, 0, 0, 0};
     },
     WidthOrHeight, WidthOrHeight},
    {"uncompressed rows whose size overflows 64 bits",
     [](TBmpBuilder& b) {
         // A row takes 6392119296 bytes, and with 1826384124 rows the product is about 1.17e19,
         // above the signed 64-bit limit of about 9.22e18. A size check that multiplies first and
         // compares afterwards could be misled by the wrapped result.
         b.Width = 0x7F000000;
         b.Height = 0x6CDC68FC;
         b.Pixels = {0, 0, 0, 0};
     },
     WidthOrHeight, WidthOrHeight},
    {"a zero mask",
     [](TBmpBuilder& b) {
         b.BitCount = 16;
         b.Compression = BI_BITFIELDS;
         // Only the green mask is zero; red and blue are the usual ones of 5-6-5.
         b.Masks = {0xF800, 0, 0x001F};
         b.Pixels = {0, 0, 0, 0};
     },
     Masks, Masks},
};

// Runs Load on an image that already holds one, and checks that it raises Expected and keeps that image.
void ExpectRefusedKeepingTheImage(const std::function<void(TZvInternalDIB&)>& Load,
                                  const std::string& Expected) {
    TZvInternalDIB dib;
    // A new storage has a zero pixel and a set palette flag. Changing both makes a reader that
    // resets the storage before failing visible, even if it made an identical blank image.
    dib.FDIB.Bits[0] = 0x42;
    dib.FPaletteChanged = false;
    const TZvDIBRecord old = dib.FDIB;
    // The helper yields class and message joined by a colon and a space, which is the form of
    // Expected.
    EXPECT_EQ(test::ClassAndMessageOf<Exception>([&] { Load(dib); }), Expected);
    // The address shows that the memory was not replaced, and the byte below that it was not
    // written to.
    EXPECT_EQ(dib.FDIB.Bits, old.Bits);
    EXPECT_EQ(dib.FDIB.Bits[0], 0x42);
    EXPECT_EQ(dib.FDIB.Header, old.Header);
    EXPECT_FALSE(dib.FPaletteChanged);
}

TEST(HeaderRefusals, BothReadersRaiseTheirExceptionAndKeepThePreviousImage) {
    // The size checks behind the pixel limit.
    const test::TScopedMaxPixels unlimited(test::NoPixelLimit);
    for (const RefusalCase& c : Refusals) {
        SCOPED_TRACE(c.name);
        TBmpBuilder builder;
        c.edit(builder);
        const Bytes file = builder.Build();
        // Taken after the file is built and compared after both inner scopes have closed, so the
        // block and the storages are gone by then.
        const TLiveObjects before;
        {
            SCOPED_TRACE("bitmap file");
            ExpectRefusedKeepingTheImage(
                [&](TZvInternalDIB& dib) {
                    TMemoryStream stream;
                    test::FillStream(stream, file);
                    dib.LoadFromStream(stream);
                },
                std::string("EZvDIBInvalidDIB: ") + c.fileMessage);
        }
        {
            SCOPED_TRACE("packed DIB");
            // A packed DIB begins at the info header, so both readers see the same header bytes.
            const test::TTestBlock block(test::WithoutFileHeader(file));
            ExpectRefusedKeepingTheImage(
                [&](TZvInternalDIB& dib) { dib.LoadFromClipboardFormat(block.Get()); },
                std::string("EZvDIBInvalidDIB: ") + c.blockMessage);
            // The flags include the lock count, so 0 means that the reader undid its lock although
            // it raised. This has to be asked while the block still exists.
            EXPECT_EQ(GlobalFlags(block.Get()), 0u) << "unlocked";
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
}

}  // namespace
}  // namespace zv
