// Info headers of 52, 56, 108 and 124 bytes: both readers hold exactly the image that the same image with
// a 40-byte header gives, with the pixels where bfOffBits puts them and no profile data among them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "image/storage/InternalDIB.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::Bytes;
using test::TBmpBuilder;

using TEdit = std::function<void(TBmpBuilder&)>;

// The header size is set before the edit runs, and the same edit serves for different sizes, so
// two files built from one edit differ only in their header form.
Bytes Build(std::uint32_t HeaderSize, const TEdit& Edit) {
    TBmpBuilder b;
    b.HeaderSize = HeaderSize;
    Edit(b);
    return b.Build();
}

void LoadFile(TZvInternalDIB& Dib, const Bytes& File) {
    TMemoryStream stream;
    test::FillStream(stream, File);
    Dib.LoadFromStream(stream);
}

// The block ends with this function, but the image is compared after it, so the storage must not
// depend on the block's memory.
void LoadBlock(TZvInternalDIB& Dib, const Bytes& Block) {
    const test::TTestBlock block(Block);
    Dib.LoadFromClipboardFormat(block.Get());
}

void ExpectSameImage(const TZvInternalDIB& Got, const TZvInternalDIB& Expected) {
    EXPECT_EQ(Got.FDIB.Header, Expected.FDIB.Header);
    EXPECT_EQ(0, std::memcmp(Got.FDIB.Colors, Expected.FDIB.Colors, sizeof(Got.FDIB.Colors))) << "colours";
    // Ends the function on a difference, so the loop below doesn't index past the shorter image.
    ASSERT_EQ(Got.FDIB.Size, Expected.FDIB.Size);
    // Comparing byte by byte lets the report name the first position that differs.
    for (std::int32_t i = 0; i < Got.FDIB.Size; ++i)
        ASSERT_EQ(Got.FDIB.Bits[i], Expected.FDIB.Bits[i]) << "pixel byte " << i;
    EXPECT_EQ(Got.FWidth, Expected.FWidth);
    EXPECT_EQ(Got.FHeight, Expected.FHeight);
}

using test::LE16s;
using test::LE32s;

struct ImageCase {
    const char* name;
    TEdit edit;
};

// Entries 0, 2 and 3 are also picked by index as a base for the placement cases below; a new case
// belongs at the end.
const ImageCase Images[] = {
    {"8 bits, 3 colours",
     [](TBmpBuilder& b) {
         b.Width = 3;
         b.Height = 2;
         b.BitCount = 8;
         b.ClrUsed = 3;
         b.ColorTable = TBmpBuilder::RampColors(3);
         // Two rows of three indices, each padded with one zero to 4 bytes.
         b.Pixels = {0, 1, 2, 0, 2, 1, 0, 0};
     }},
    {"1 bit, table of 0 meaning 2",
     [](TBmpBuilder& b) {
         b.BitCount = 1;
         b.ColorTable = TBmpBuilder::RampColors(2);
         // The highest bit is the leftmost pixel, so the single pixel has index 1. ClrUsed is left
         // alone while two colours are written, the case of a count that follows from the bit
         // depth.
         b.Pixels = {0x80, 0, 0, 0};
     }},
    {"4 bits run-length encoded",
     [](TBmpBuilder& b) {
         b.Width = 4;
         b.BitCount = 4;
         b.Compression = BI_RLE4;
         b.ColorTable = TBmpBuilder::RampColors(16);
         // The pair 4, 0x12 gives four pixels that alternate between 1 and 2, and 0, 1 ends the
         // bitmap.
         b.Pixels = {4, 0x12, 0, 1};
     }},
    {"16 bits 5-6-5",
     [](TBmpBuilder& b) {
         b.Width = 2;
         b.Height = 2;
         b.BitCount = 16;
         b.Compression = BI_BITFIELDS;
         b.Masks = {0xF800, 0x07E0, 0x001F};
         // Two pixels of 2 bytes fill a row without padding. The values are white, red, green and
         // blue, so a swapped or misplaced mask would show.
         b.Pixels = LE16s({0xFFFF, 0xF800, 0x07E0, 0x001F});
     }},
    {"32 bits x-b-g-r masks, top-down",
     [](TBmpBuilder& b) {
         b.Height = -2;
         b.BitCount = 32;
         b.Compression = BI_BITFIELDS;
         // Red lies in the highest byte: 0x11223344 gives red 0x11, green 0x22 and blue 0x33, and
         // the 0x44 belongs to no mask.
         b.Masks = {0xFF000000, 0x00FF0000, 0x0000FF00};
         b.Pixels = LE32s({0x11223344, 0xAABBCCDD});
     }},
    {"16 bits bit fields with 2 colours",
     [](TBmpBuilder& b) {
         b.BitCount = 16;
         b.Compression = BI_BITFIELDS;
         // Bit fields together with a colour table: after a 40-byte header the masks lie between
         // header and table, in a later one they are part of the header. Mixing these up would
         // shift the colours and the pixels.
         b.ClrUsed = 2;
         b.Masks = {0x7C00, 0x03E0, 0x001F};
         b.ColorTable = TBmpBuilder::RampColors(2);
         // 0x7FFF sets the fifteen bits of the masks; the second value only pads the one-pixel row
         // to 4 bytes.
         b.Pixels = LE16s({0x7FFF, 0});
     }},
    {"24 bits",
     [](TBmpBuilder& b) {
         b.Pixels = {1, 2, 3, 0};
     }},
};

TEST(LaterInfoHeaders, HoldTheImageOfTheFortyByteHeader) {
    for (const std::uint32_t size : {52u, 56u, 108u, 124u})
        for (const ImageCase& c : Images) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + c.name);
            const test::TLiveObjects before;
            {
                // Each reader is compared with its own result for the 40-byte form, so the test
                // doesn't demand that the two readers agree with each other.
                TZvInternalDIB expected, fromFile, fromBlock, expectedBlock;
                LoadFile(expected, Build(40, c.edit));
                LoadFile(fromFile, Build(size, c.edit));
                ExpectSameImage(fromFile, expected);
                LoadBlock(expectedBlock, test::WithoutFileHeader(Build(40, c.edit)));
                LoadBlock(fromBlock, test::WithoutFileHeader(Build(size, c.edit)));
                ExpectSameImage(fromBlock, expectedBlock);
            }
            // The inner scope has destroyed the four storages, so anything left over was leaked by
            // a load.
            EXPECT_EQ(test::TLiveObjects(), before);
        }
}

// The later file, and the same image as a 40-byte file without what the case adds. A packed DIB has no
// bfOffBits: cases that move the pixels are for the file reader alone.
struct PlacementCase {
    const char* name;
    TEdit later;
    TEdit reference;
    // When set, the pair is also loaded as packed blocks and compared there.
    bool packedToo;
};

// Copied from the table above, so this has to stay below it: objects of one source file are
// initialized from top to bottom.
const TEdit EightBit = Images[0].edit;

// Extra runs after Base and can therefore override what Base has set. Both are captured by copy,
// as the returned edit is called after the arguments may be gone.
TEdit With(const TEdit& Base, const TEdit& Extra) {
    return [=](TBmpBuilder& b) {
        Base(b);
        Extra(b);
    };
}

TEST(LaterInfoHeaders, PixelsBeginAtBfOffBitsAndEndWhereProfileDataBegin) {
    // Built with 124 bytes, the three-colour file has its table from 138 to 150. An offset of 0,
    // or of 142 inside the table, must give the same image as pixels at 150, so such values are
    // not followed. An offset beyond the table is followed, and the gap bytes 0xEE must not appear
    // in the image.
    const PlacementCase cases[] = {
        {"bfOffBits past the colour table", With(EightBit, [](TBmpBuilder& b) { b.Gap = Bytes(6, 0xEE); }),
         EightBit, false},
        {"bfOffBits 0", With(EightBit, [](TBmpBuilder& b) { b.OffBits = 0; }), EightBit, false},
        {"bfOffBits inside the colour table",
         With(EightBit, [](TBmpBuilder& b) { b.OffBits = 14 + 124 + 4; }), EightBit, false},
        {"an embedded profile behind the pixels",
         With(EightBit,
              [](TBmpBuilder& b) {
                  b.ColorSpaceType = test::ProfileEmbedded;
                  // The fill value doesn't occur in the pixels, so profile bytes taken for pixels
                  // would show up in the size and in the contents.
                  b.Profile = Bytes(40, 0xAA);
              }),
         EightBit, true},
        {"a linked profile behind run-length pixels",
         With(Images[2].edit,
              [](TBmpBuilder& b) {
                  b.ColorSpaceType = test::ProfileLinked;
                  // Run-length data have no size that follows from width and height, so the end of
                  // the pixel bytes depends on where the profile begins.
                  b.Profile = {'/', 'p', '.', 'i', 'c', 'c', 0};
              }),
         Images[2].edit, true},
        {"a linked profile behind a gap and the pixels",
         With(EightBit,
              [](TBmpBuilder& b) {
                  b.ColorSpaceType = test::ProfileLinked;
                  // The gap moves pixels and profile together, so both the beginning and the end
                  // have to come from the header.
                  b.Gap = Bytes(5, 0xEE);
                  b.Profile = {'/', 'p', '.', 'i', 'c', 'c', 0};
              }),
         EightBit, false},
        {"bytes behind the pixels of an sRGB header stay pixel bytes",
         With(EightBit,
              [](TBmpBuilder& b) {
                  b.ColorSpaceType = test::ColorSpaceSRGB;
                  // This colour space declares no profile, so the three bytes are not cut off. The
                  // reference gets them as ordinary pixel bytes, 11 instead of 8.
                  b.Profile = {7, 7, 7};
              }),
         With(EightBit,
              [](TBmpBuilder& b) {
                  b.Pixels.insert(b.Pixels.end(), {7, 7, 7});
              }),
         true},
        {"16 bits behind a gap, profile behind the rows",
         With(Images[3].edit,
              [](TBmpBuilder& b) {
                  // Puts the 16-bit pixels at 14 + 124 + 3 = 141, an odd offset.
                  b.Gap = Bytes(3, 0xEE);
                  b.ColorSpaceType = test::ProfileEmbedded;
                  b.Profile = Bytes(8, 0xAA);
              }),
         Images[3].edit, false},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        TZvInternalDIB expected, got;
        LoadFile(expected, Build(40, c.reference));
        // Always 124 bytes, the header size that has room for a profile offset.
        LoadFile(got, Build(124, c.later));
        ExpectSameImage(got, expected);
        // Storages for the packed form are made afresh below, so nothing of the file loads can
        // carry over.
        if (!c.packedToo) continue;
        TZvInternalDIB expectedBlock, gotBlock;
        LoadBlock(expectedBlock, test::WithoutFileHeader(Build(40, c.reference)));
        LoadBlock(gotBlock, test::WithoutFileHeader(Build(124, c.later)));
        ExpectSameImage(gotBlock, expectedBlock);
    }
}

TEST(LaterInfoHeaders, AnAlphaMaskGivesTheSameTransparentPixelsInAFileAndInABlock) {
    const TEdit alpha = [](TBmpBuilder& b) {
        b.Width = 3;
        b.Height = 1;
        b.BitCount = 32;
        b.Compression = BI_BITFIELDS;
        // The fourth mask selects the alpha byte.
        b.Masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        // The alpha values are 0x7F, 0x80 and 0, placed on both sides of the limit: 127 and 0 must
        // count as transparent, 128 as opaque.
        b.Pixels = LE32s({0x7F112233, 0x80445566, 0x00778899});
    };
    // 52 is left out because it ends after three masks, 40 + 12; a fourth needs 56.
    for (const std::uint32_t size : {56u, 108u, 124u}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        TZvInternalDIB fromFile, fromBlock;
        LoadFile(fromFile, Build(size, alpha));
        LoadBlock(fromBlock, test::WithoutFileHeader(Build(size, alpha)));
        ExpectSameImage(fromBlock, fromFile);
        // ExpectSameImage doesn't look at the transparency, so both storages are asked here.
        for (const TZvInternalDIB* dib : {&fromFile, &fromBlock}) {
            // Stops before the pointer is used.
            ASSERT_NE(dib->FTransparency, nullptr);
            EXPECT_TRUE(dib->FTransparency->IsTransparent(0, 0));
            EXPECT_FALSE(dib->FTransparency->IsTransparent(1, 0));
            EXPECT_TRUE(dib->FTransparency->IsTransparent(2, 0));
        }
    }
}

TEST(LaterInfoHeaders, AreWrittenInTheFortyByteForm) {
    TZvInternalDIB dib;
    LoadFile(dib, Build(124, With(EightBit, [](TBmpBuilder& b) {
                            // The source carries a profile and a long header, so the comparison
                            // shows that neither is written back.
                            b.ColorSpaceType = test::ProfileEmbedded;
                            b.Profile = Bytes(40, 0xAA);
                        })));
    TMemoryStream out;
    dib.SaveToStream(out);
    TBmpBuilder expected;
    EightBit(expected);
    // Compares whole files, so sizes and offsets in the headers have to fit the shorter form as
    // well. The expected builder gets the same edit with its header size untouched.
    EXPECT_EQ(test::StreamBytes(out), expected.Build());
}

}  // namespace
}  // namespace zv
