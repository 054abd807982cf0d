/*
 * Feeds hand-built BMP files to TZvInternalDIB.LoadFromStream and checks the image it then holds.
 * One table lists files that load, each with a check of its header, colours and pixels; a second
 * lists files that are refused, each with the exception class and message expected. A refused load
 * must leave the earlier image in place, and both tables compare the live objects before and after
 * so that a leak shows. The remaining tests cover a source that cannot seek, the stream position
 * after loading and a failure to obtain pixel memory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>

#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/BmpBuilder.h"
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

// Loads from a fresh memory stream; FillStream leaves it ready to be read from the first byte, so
// no call to SetPosition is needed here.
void LoadBytes(TZvInternalDIB& dib, const Bytes& file) {
    TMemoryStream stream;
    test::FillStream(stream, file);
    dib.LoadFromStream(stream);
}

// The builder is kept unbuilt and turned into bytes when the case runs; check then sees the loaded
// image.
struct LoadCase {
    const char* name;
    TBmpBuilder file;
    std::function<void(const TZvInternalDIB&)> check;
};

// Starts from the builder's defaults, a 24-bit image of 1x1 pixels behind a 40-byte header, so
// that a case spells out just the fields it changes.
TBmpBuilder With(std::function<void(TBmpBuilder&)> edit) {
    TBmpBuilder b;
    edit(b);
    return b;
}

TEST(BmpFileReader, ReadsWhatTheRulesSay) {
    const LoadCase cases[] = {
        {"24-bit 1x1 with bfSize 58 keeps its padding byte", With([](TBmpBuilder& b) {
             // The size of 58 is 14 + 40 bytes of headers and one row of 4: three colour bytes and
             // one of padding, which is held as read.
             b.Pixels = {1, 2, 3, 4};
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Size, 4);
             EXPECT_EQ(d.FDIB.Bits[3], 4);
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 0u);
         }},
        {"8-bit with biClrUsed 0 takes 256 entries", With([](TBmpBuilder& b) {
             // Entry i of the ramp is {i, i + 1, i + 2, 0} with each byte wrapping at 256, hence
             // {255, 0, 1, 0} for the last one.
             b.BitCount = 8;
             b.Width = 4;
             b.ColorTable = TBmpBuilder::RampColors(256);
             b.Pixels = {9, 8, 7, 6};
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 256u);
             EXPECT_EQ(d.FDIB.Colors[255], (RGBQUAD{255, 0, 1, 0}));
             EXPECT_EQ(d.FDIB.Size, 4);
             EXPECT_EQ(d.FDIB.Bits[0], 9);
         }},
        {"8-bit with biClrUsed 16 keeps 16, the rest of the table zero", With([](TBmpBuilder& b) {
             b.BitCount = 8;
             b.ClrUsed = 16;
             b.ColorTable = TBmpBuilder::RampColors(16);
             b.Pixels = {15, 0, 0, 0};
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 16u);
             EXPECT_EQ(d.FDIB.Colors[15], (RGBQUAD{15, 16, 17, 0}));
             EXPECT_EQ(d.FDIB.Colors[16], (RGBQUAD{0, 0, 0, 0}));
             EXPECT_EQ(d.FDIB.Bits[0], 15);
         }},
        {"8-bit with biClrUsed 300 skips 44 entries and counts all 300 in S", With([](TBmpBuilder& b) {
             // The pixel size S is what bfSize leaves after the headers and the whole table in the
             // file: 1258 - 54 - 300 * 4 = 4. Counting just the 256 entries kept would give 180
             // and take table bytes for pixels.
             b.BitCount = 8;
             b.ClrUsed = 300;
             b.ColorTable = TBmpBuilder::RampColors(300);
             b.Pixels = {77, 1, 2, 3};
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 256u);
             EXPECT_EQ(d.FDIB.Colors[255], (RGBQUAD{255, 0, 1, 0}));
             EXPECT_EQ(d.FDIB.Size, 4);
             EXPECT_EQ(d.FDIB.Bits[0], 77);
         }},
        {"a gap before bfOffBits is read as the first pixel bytes", With([](TBmpBuilder& b) {
             // With a 40-byte header the pixels are taken from right behind the headers, not from
             // bfOffBits. The two gap bytes therefore count towards the size, 2 + 4 = 6, and push
             // the real pixels back by two.
             b.Gap = {0xAA, 0xBB};
             b.Pixels = {1, 2, 3, 4};
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Size, 6);
             EXPECT_EQ(d.FDIB.Bits[0], 0xAA);
             EXPECT_EQ(d.FDIB.Bits[2], 1);
         }},
        {"short uncompressed pixel data gets the rows' size with zeros behind", With([](TBmpBuilder& b) {
             // Two 24-bit pixels take 6 bytes, padded to 8, so two rows need 16. The file supplies
             // 3 and the remaining 13 must read as zero, as code walking the rows relies on the
             // full size.
             b.Width = 2;
             b.Height = 2;
             b.Pixels = {1, 2, 3};
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Size, 16);
             EXPECT_EQ(d.FDIB.Bits[2], 3);
             EXPECT_EQ(d.FDIB.Bits[3], 0);
             EXPECT_EQ(d.FDIB.Bits[15], 0);
         }},
        {"RLE8 is held compressed as the S bytes of its stream", With([](TBmpBuilder& b) {
             // Uncompressed rows of this image would need 100 * 100 = 10000 bytes. That minimum
             // does not apply to a run-length stream, whose length says nothing about the rows, so
             // the 4 bytes are held without filling up.
             b.BitCount = 8;
             b.Compression = BI_RLE8;
             b.Width = 100;
             b.Height = 100;
             b.SizeImage = 4;
             b.ColorTable = TBmpBuilder::RampColors(256);
             b.Pixels = {2, 5, 0, 1};
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biCompression, BI_RLE8);
             EXPECT_EQ(d.FDIB.Header.biSizeImage, 4u);
             EXPECT_EQ(d.FDIB.Size, 4);
             EXPECT_EQ(d.FDIB.Bits[1], 5);
         }},
        {"16-bit BI_RGB 0x7FFF is grey 248 and 0x7C00 red 248", With([](TBmpBuilder& b) {
             // Without masks a 16-bit pixel has 5 bits per colour, with red on top. The 5 bits
             // move to the top of the byte and the low 3 stay zero: 31 * 8 = 248, not 255.
             // ExpectPixel takes a byte offset, then blue, green and red, so the second pixel is
             // at 3.
             b.BitCount = 16;
             b.Width = 2;
             b.Pixels = LE16s({0x7FFF, 0x7C00});
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biBitCount, 24);
             EXPECT_EQ(d.FDIB.Size, 8);
             ExpectPixel(d, 0, 248, 248, 248);
             ExpectPixel(d, 3, 0, 0, 248);
         }},
        {"16-bit 5-6-5 bit fields turn 0xFFFF into (248, 252, 248) and drop the masks",
         With([](TBmpBuilder& b) {
             // Green has 6 bits here and is shifted by 2 only, giving 63 * 4 = 252. The masks lie
             // in the file where a colour table would begin, so the test also makes sure that none
             // of them is left behind as a colour. The second 16-bit value is row padding.
             b.BitCount = 16;
             b.Compression = BI_BITFIELDS;
             b.Masks = {0xF800, 0x07E0, 0x001F};
             b.Pixels = LE16s({0xFFFF, 0});
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biCompression, BI_RGB);
             EXPECT_EQ(d.FDIB.Header.biBitCount, 24);
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 0u);
             EXPECT_EQ(d.FDIB.Colors[0], (RGBQUAD{0, 0, 0, 0})) << "masks moved out of the table";
             ExpectPixel(d, 0, 248, 252, 248);
         }},
        {"32-bit bit fields of 8 bits keep bytes 0, 1 and 2", With([](TBmpBuilder& b) {
             // In little-endian order 0xAA123456 is stored as 56 34 12 AA. The masks pick the
             // first three bytes, and the fourth is dropped. Two pixels of 3 bytes leave bytes 6
             // and 7 as padding, which must be zero.
             b.BitCount = 32;
             b.Width = 2;
             b.Compression = BI_BITFIELDS;
             b.Masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
             b.Pixels = LE32s({0xAA123456, 0x00ABCDEF});
         }),
         [](const TZvInternalDIB& d) {
             ExpectPixel(d, 0, 0x56, 0x34, 0x12);
             ExpectPixel(d, 3, 0xEF, 0xCD, 0xAB);
             EXPECT_EQ(d.FDIB.Bits[6], 0);
             EXPECT_EQ(d.FDIB.Bits[7], 0);
         }},
        {"a mask at bit 31 shifts by 24", With([](TBmpBuilder& b) {
             // Red sits in the top byte and gives 0x80, green 0x40 and blue 0x20. The lowest byte,
             // 0x10, is under no mask and must not appear in the pixel.
             b.BitCount = 32;
             b.Compression = BI_BITFIELDS;
             b.Masks = {0xFF000000, 0x00FF0000, 0x0000FF00};
             b.Pixels = LE32s({0x80402010});
         }),
         [](const TZvInternalDIB& d) { ExpectPixel(d, 0, 0x20, 0x40, 0x80); }},
        {"bit fields with colours behind the masks keep the colours", With([](TBmpBuilder& b) {
             b.BitCount = 16;
             b.Compression = BI_BITFIELDS;
             b.ClrUsed = 2;
             b.Masks = {0xF800, 0x07E0, 0x001F};
             b.ColorTable = TBmpBuilder::RampColors(2);
             // Adds up the file header, info header, three masks, two colours and one padded row,
             // 78 bytes in all. The colours begin behind the masks, so entry 1 must be the ramp's
             // second entry and not part of a mask.
             b.FileSize = 14 + 40 + 12 + 8 + 4;
             b.Pixels = LE16s({0x001F, 0});
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 2u);
             EXPECT_EQ(d.FDIB.Colors[1], (RGBQUAD{1, 2, 3, 0}));
             ExpectPixel(d, 0, 248, 0, 0);
         }},
        {"a top-down 16-bit file becomes a top-down 24-bit image in the same row order",
         With([](TBmpBuilder& b) {
             // Each 16-bit row is one pixel plus 2 bytes of padding, and each 24-bit row is 3
             // bytes plus 1, so the second row starts at byte 4. The header keeps the negative
             // height that marks the row order, while FHeight holds the absolute value.
             b.BitCount = 16;
             b.Height = -2;
             b.Pixels = LE16s({0x001F, 0, 0x03E0, 0});
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biHeight, -2);
             EXPECT_EQ(d.FHeight, 2);
             ExpectPixel(d, 0, 248, 0, 0);
             ExpectPixel(d, 4, 0, 248, 0);
         }},
        {"an 8-bit core header gets biSize 40, 256 entries and reserved bytes 0", With([](TBmpBuilder& b) {
             b.HeaderSize = 12;
             b.BitCount = 8;
             b.Width = 3;
             // A core header's table has 3 bytes per colour and no reserved byte, so entries have
             // to be widened one by one when they are read.
             for (int i = 0; i < 256; ++i)
                 b.ColorTable.insert(b.ColorTable.end(), {std::uint8_t(i), 7, 9});
             b.Pixels = {1, 2, 3, 0};
         }),
         [](const TZvInternalDIB& d) {
             EXPECT_EQ(d.FDIB.Header.biSize, 40u);
             EXPECT_EQ(d.FDIB.Header.biClrUsed, 256u);
             EXPECT_EQ(d.FDIB.Header.biWidth, 3);
             EXPECT_EQ(d.FDIB.Colors[200], (RGBQUAD{200, 7, 9, 0}));
             EXPECT_EQ(d.FDIB.Size, 4);
         }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken outside the inner block, so that the image is destroyed before the counts are
        // compared.
        const TLiveObjects before;
        {
            TZvInternalDIB dib;
            LoadBytes(dib, c.file.Build());
            EXPECT_TRUE(dib.FPaletteChanged);
            EXPECT_EQ(dib.FWidth, dib.FDIB.Header.biWidth);
            c.check(dib);
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
}

// Unlike LoadCase this keeps finished bytes, which lets a case cut a file short after it has been
// built.
struct FailCase {
    const char* name;
    Bytes file;
    const char* className;
    const char* message;
};

// The refusals the packed-DIB reader shares are in HeaderRefusalsTest.cpp.
TEST(BmpFileReader, FailuresRaiseTheirExceptionAndKeepThePreviousImage) {
    const FailCase cases[] = {
        {"not B, M", With([](TBmpBuilder& b) { b.Type = 0x4D43; }).Build(), "EZvDIBInvalidDIBFile",
         "TZvInternalDIB.LoadFromFile: File type is invalid"},
        {"bit count 2 in a 56-byte header", With([](TBmpBuilder& b) {
                                                // The message is compared letter for letter, and its
                                                // last word differs from the one expected for a core
                                                // header below.
                                                b.HeaderSize = 56;
                                                b.BitCount = 2;
                                            }).Build(),
         "EZvDIBInvalidDIB", "TZvInternalDIB.LoadFromStream: Invalid BitCout"},
        {"a 124-byte header cut short",
         [] {
             Bytes file = With([](TBmpBuilder& b) { b.HeaderSize = 124; }).Build();
             // Leaves 100 of the 124 header bytes, so the read of the header itself comes up
             // short.
             file.resize(14 + 100);
             return file;
         }(),
         "EReadError", "ｽﾄﾘｰﾑの読み込みｴﾗｰ"},
        {"core header with 16 bits", With([](TBmpBuilder& b) {
                                         b.HeaderSize = 12;
                                         b.BitCount = 16;
                                     }).Build(),
         "EZvDIBInvalidDIB", "TZvInternalDIB.LoadFromStream: Invalid BitCount"},
        {"16-bit rows beyond 32 bits", With([](TBmpBuilder& b) {
                                           // A row takes 2147483647 * 2 = 4294967294 bytes, padded
                                           // to 4294967296. That is exactly 2 to the power of 32,
                                           // so a size computed in 32 bits would wrap to 0 and
                                           // look harmless.
                                           b.BitCount = 16;
                                           b.Width = 0x7FFFFFFF;
                                           b.Height = 2;
                                       }).Build(),
         "EZvDIBInvalidDIB", "TZvInternalDIB.LoadFromStream: Invalid Width or Height"},
        // A malformed file, not a want of memory.
        {"bfSize leaves no pixel bytes", With([](TBmpBuilder& b) { b.FileSize = 54; }).Build(),
         "EZvDIBInvalidDIBFile", "TZvInternalDIB.LoadFromFile: File type is invalid"},
        {"bfSize below the headers", With([](TBmpBuilder& b) { b.FileSize = 20; }).Build(),
         "EZvDIBInvalidDIBFile", "TZvInternalDIB.LoadFromFile: File type is invalid"},
        {"bfSize 0", With([](TBmpBuilder& b) { b.FileSize = 0; }).Build(), "EZvDIBInvalidDIBFile",
         "TZvInternalDIB.LoadFromFile: File type is invalid"},
        {"bfOffBits of a later header past the end", With([](TBmpBuilder& b) {
                                                         b.HeaderSize = 124;
                                                         b.OffBits = 5000;
                                                     }).Build(),
         "EZvDIBInvalidDIBFile", "TZvInternalDIB.LoadFromFile: File type is invalid"},
        {"bfSize past the end of the file", With([](TBmpBuilder& b) {
                                                // The file is 58 bytes long, but its header promises
                                                // 100, which makes 46 pixel bytes where 4 exist.
                                                // Missing bytes are filled with zeros only when
                                                // bfSize admits to them; running out of stream
                                                // before bfSize is a read error.
                                                b.Pixels = {1, 2, 3, 4};
                                                b.FileSize = 100;
                                            }).Build(),
         "EReadError", "ｽﾄﾘｰﾑの読み込みｴﾗｰ"},
        {"file ends inside the header", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0},
         "EReadError", "ｽﾄﾘｰﾑの読み込みｴﾗｰ"},
        {"16-bit rows cut short", With([](TBmpBuilder& b) {
                                      // Three rows of 4 bytes are needed and one is there. Rows
                                      // that have to be converted to 24 bits are not filled up
                                      // with zeros as directly held ones are.
                                      b.BitCount = 16;
                                      b.Height = 3;
                                      b.Pixels = LE16s({1, 0});
                                  }).Build(),
         "EReadError", "ｽﾄﾘｰﾑの読み込みｴﾗｰ"},
        {"32 bits compressed as neither BI_RGB nor bit fields", With([](TBmpBuilder& b) {
                                                                    b.BitCount = 32;
                                                                    b.Compression = 6;
                                                                    // One complete pixel row, so the compression value
                                                                    // is the reason for the refusal and not a lack of
                                                                    // data.
                                                                    b.Pixels = {0, 0, 0, 0};
                                                                }).Build(),
         "EZvDIBInvalidDIB", "TZvInternalDIB.LoadFromStream: Invalid Masks"},
    };
    // The size checks behind the pixel limit.
    const test::TScopedMaxPixels unlimited(test::NoPixelLimit);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TLiveObjects before;
        {
            TZvInternalDIB dib;
            // The marks make an untouched image recognisable. The copy in old shares the pixel
            // pointer, so comparing pointers shows that the memory was not replaced, and the byte
            // 0x42 shows that it was not overwritten.
            dib.FDIB.Bits[0] = 0x42;
            dib.FPaletteChanged = false;
            const TZvDIBRecord old = dib.FDIB;
            EXPECT_EQ(test::ClassAndMessageOf<Exception>([&] { LoadBytes(dib, c.file); }),
                      std::string(c.className) + ": " + c.message);
            EXPECT_EQ(dib.FDIB.Bits, old.Bits);
            EXPECT_EQ(dib.FDIB.Bits[0], 0x42);
            EXPECT_EQ(dib.FDIB.Header, old.Header);
            EXPECT_FALSE(dib.FPaletteChanged);
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(BmpFileReader, ReadsFromAPipeWhatItReadsFromAFile) {
    // Entries past 256 are skipped, which a pipe cannot do by seeking.
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = 4;
    b.ClrUsed = 300;
    b.ColorTable = TBmpBuilder::RampColors(300);
    b.Pixels = {1, 2, 3, 4};
    const Bytes file = b.Build();
    TZvInternalDIB fromMemory;
    LoadBytes(fromMemory, file);

    // The 1258 bytes fit into the pipe's buffer, so the write returns although nobody reads yet; a
    // much larger file would block here. Closing the write end turns a read past the last byte
    // into an end of data instead of an endless wait.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], file.data(), file.size()), ssize_t(file.size()));
    ::close(ends[1]);
    TFileStream pipe(ends[0]);
    TZvInternalDIB fromPipe;
    fromPipe.LoadFromStream(pipe);
    EXPECT_EQ(fromPipe.FDIB.Header, fromMemory.FDIB.Header);
    EXPECT_EQ(Bytes(fromPipe.FDIB.Bits, fromPipe.FDIB.Bits + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(std::memcmp(fromPipe.FDIB.Colors, fromMemory.FDIB.Colors, sizeof(fromPipe.FDIB.Colors)), 0);
}

TEST(BmpFileReader, LeavesTheStreamBehindTheLastPixelByte) {
    Bytes file = With([](TBmpBuilder& b) { b.Pixels = {1, 2, 3, 4}; }).Build();
    // The two bytes added behind the finished file are not counted in bfSize. The reader must stop
    // at 14 + 40 + 4 = 58 and leave them for whoever reads the stream next.
    file.insert(file.end(), {0xEE, 0xEE});
    TMemoryStream stream;
    test::FillStream(stream, file);
    TZvInternalDIB dib;
    dib.LoadFromStream(stream);
    EXPECT_EQ(stream.GetPosition(), 58);
}

TEST(BmpFileReader, NoPixelMemoryOrViewLeavesThePreviousImage) {
    const Bytes file = With([](TBmpBuilder& b) {
                           b.BitCount = 16;
                           b.Pixels = {0, 0, 0, 0};
                       }).Build();
    // Pixel memory is obtained in two steps, a mapping and then a view of it. Failing each in turn
    // covers the case where the mapping already exists and has to be given back.
    for (unsigned kind : {unsigned(TResourceKind::FileMapping), unsigned(TResourceKind::MapView)}) {
        const TLiveObjects before;
        TZvInternalDIB dib;
        const TZvDIBRecord old = dib.FDIB;
        {
            // Armed only after the image exists, since its constructor obtains pixel memory too,
            // and disarmed before the checks.
            TScopedFailure failure(1, kind);
            EXPECT_THROW(LoadBytes(dib, file), EOutOfResources);
        }
        EXPECT_EQ(dib.FDIB.Bits, old.Bits);
        EXPECT_EQ(dib.FDIB.Header, old.Header);
        // The one additional mapping belongs to the image still held; a second would be left over
        // from the failed load.
        EXPECT_EQ(LiveMappingCount(), before.Mappings + 1);
    }
}

}  // namespace
}  // namespace zv
