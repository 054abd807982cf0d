/*
 * Saves images held by TZvInternalDIB and checks the bytes that come out, either against literal
 * values, field by field at their file offsets, or by loading them again. Header fields are
 * written as held, apart from the colour count, which is cut to what a 1- or 4-bit pixel can
 * address. Offsets and sizes are instead worked out from the number of colours written and the
 * pixel bytes. The clipboard form must equal the file without its first 14 bytes, and a stream
 * that runs full must raise an error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/storage/InternalDIB.h"
#include "platform/system/Exceptions.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/GlobalBlocks.h"

namespace zv {
namespace {

using test::Bytes;
using test::GetLE32;

Bytes Save(const TZvInternalDIB& dib) {
    TMemoryStream stream;
    dib.SaveToStream(stream);
    return test::StreamBytes(stream);
}

TEST(BmpFileWriter, WritesTheImageOfCreateByteForByte) {
    TZvInternalDIB dib;
    // A new image is 1x1 at 8 bits with two colours, so the pixels start at 14 + 40 + 8 = 62 and
    // the file ends at 66. The reserved byte 4 is set to show that it is not cleared on the way
    // out.
    dib.FDIB.Colors[1] = RGBQUAD{1, 2, 3, 4};
    dib.FDIB.Bits[0] = 1;
    const Bytes expected = {
        'B', 'M', 66, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,        // file header
        40,  0,   0,  0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0, 8, 0,  // size, width, height, planes, bits
        0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  // compression, size image, resolution
        2,   0,   0,  0, 0, 0, 0, 0,                           // clr used, clr important
        0,   0,   0,  0, 1, 2, 3, 4,                           // colour table, reserved bytes as held
        1,   0,   0,  0,                                       // the pixel row
    };
    EXPECT_EQ(Save(dib), expected);
}

TEST(BmpFileWriter, WritesHeaderFieldsAsHeldAndSizesFromTheTable) {
    TZvInternalDIB dib;
    // The constructor has already made an image, so it is released before CreateDIB makes another.
    dib.ReleaseDIB();
    dib.CreateDIB(10, 10, 8, 256);
    dib.FDIB.Header.biXPelsPerMeter = 1234;
    dib.FDIB.Header.biSizeImage = 77;
    const Bytes file = Save(dib);
    // Ten 8-bit pixels are padded to 12 bytes, so the rows take 120. The table of 1024 bytes puts
    // them at 1078, and 1078 + 120 = 1198. The value 77 goes out unchanged and does not influence
    // these sizes.
    ASSERT_EQ(file.size(), 1198u);
    EXPECT_EQ(GetLE32(file, 2), 1198u);
    EXPECT_EQ(GetLE32(file, 10), 1078u);
    EXPECT_EQ(GetLE32(file, 14 + 20), 77u);
    EXPECT_EQ(GetLE32(file, 14 + 24), 1234u);
}

TEST(BmpFileWriter, APaletteImageWithBiClrUsedZeroStillGetsItsColourTable) {
    TZvInternalDIB dib;
    dib.ReleaseDIB();
    dib.CreateDIB(4, 1, 8, 256);
    dib.FDIB.Colors[7] = RGBQUAD{70, 71, 72, 0};
    dib.FDIB.Bits[0] = 7;
    // With 8 bits a count of 0 stands for the full 256 entries. Were the table left out, a reader
    // would take the pixels for colours.
    dib.FDIB.Header.biClrUsed = 0;
    const Bytes file = Save(dib);
    ASSERT_EQ(file.size(), 54u + 1024 + 4);
    EXPECT_EQ(GetLE32(file, 10), 1078u);
    EXPECT_EQ(GetLE32(file, 14 + 32), 0u) << "biClrUsed stays 0";

    TMemoryStream stream;
    test::FillStream(stream, file);
    TZvInternalDIB back;
    back.LoadFromStream(stream);
    EXPECT_EQ(back.FDIB.Colors[7], (RGBQUAD{70, 71, 72, 0}));
    EXPECT_EQ(back.FDIB.Bits[0], 7);
    EXPECT_EQ(back.FDIB.Size, 4);
}

// Both writers: a 1- or 4-bit image is written with at most 2 or 16 entries and biClrUsed to match,
// other depths with what they hold; the held image keeps its table.
TEST(BmpWriters, WriteAtMostTheColoursA1Or4BitPixelCanReach) {
    const struct {
        int bitCount, compression, held, writtenClrUsed, writtenEntries;
    } cases[] = {
        {1, BI_RGB, 256, 2, 2},     {4, BI_RGB, 256, 16, 16}, {4, BI_RLE4, 200, 16, 16},
        {4, BI_RGB, 5, 5, 5},       {4, BI_RGB, 0, 0, 16},    {1, BI_RGB, 0, 0, 2},
        {8, BI_RGB, 256, 256, 256}, {8, BI_RGB, 0, 0, 256},   {24, BI_RGB, 256, 256, 256},
        {24, BI_RGB, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitCount) + " bits holding " + std::to_string(c.held));
        TZvInternalDIB dib;
        dib.ReleaseDIB();
        dib.CreateDIB(3, 2, c.bitCount == 24 ? 24 : c.bitCount, 256);
        // Only the header is changed, so in the run-length case the bytes created for plain rows
        // stand in for the stream; the writers copy them without decoding.
        dib.FDIB.Header.biCompression = DWORD(c.compression);
        dib.FDIB.Header.biClrUsed = DWORD(c.held);
        for (int i = 0; i < 256; ++i)
            dib.FDIB.Colors[i] = RGBQUAD{std::uint8_t(i), 1, 2, 0};
        const BITMAPINFOHEADER held = dib.FDIB.Header;

        const Bytes file = Save(dib);
        const std::uint32_t offBits = 54 + 4 * c.writtenEntries;
        ASSERT_EQ(file.size(), offBits + std::size_t(dib.FDIB.Size));
        EXPECT_EQ(GetLE32(file, 2), file.size());
        EXPECT_EQ(GetLE32(file, 10), offBits);
        EXPECT_EQ(GetLE32(file, 14 + 32), std::uint32_t(c.writtenClrUsed));
        // The first byte of each colour is its index, so 16 written entries end with a colour
        // starting with 15. With no table the same position would fall into the header.
        if (c.writtenEntries > 0) {
            EXPECT_EQ(file[offBits - 4], c.writtenEntries - 1) << "the last entry";
        }

        HGLOBAL block = nullptr;
        dib.SaveToClipboardFormat(block);
        const Bytes packed = test::BlockBytes(block);
        GlobalFree(block);
        EXPECT_EQ(packed, Bytes(file.begin() + 14, file.end())) << "the packed DIB is the file's";
        EXPECT_EQ(dib.FDIB.Header, held) << "the held image keeps its table";
    }
}

TEST(BmpFileWriter, RoundTripsHeaderTableAndPixels) {
    TZvInternalDIB dib;
    dib.ReleaseDIB();
    dib.CreateDIB(7, -5, 4, 16);
    for (int i = 0; i < 16; ++i)
        dib.FDIB.Colors[i] = RGBQUAD{std::uint8_t(i), std::uint8_t(2 * i), 9, 0};
    // Seven 4-bit pixels fill 4 bytes with padding, so five rows make 20 bytes. The factor 37
    // gives each a different value, padding included, so a shifted or cleared byte is noticed.
    for (int i = 0; i < dib.FDIB.Size; ++i)
        dib.FDIB.Bits[i] = std::uint8_t(i * 37);
    TMemoryStream stream;
    dib.SaveToStream(stream);
    // Saving leaves the position at the end, and loading starts at the current position.
    stream.SetPosition(0);
    TZvInternalDIB back;
    back.LoadFromStream(stream);
    EXPECT_EQ(back.FDIB.Header, dib.FDIB.Header);
    EXPECT_EQ(0, std::memcmp(back.FDIB.Colors, dib.FDIB.Colors, sizeof(dib.FDIB.Colors)));
    ASSERT_EQ(back.FDIB.Size, dib.FDIB.Size);
    EXPECT_EQ(0, std::memcmp(back.FDIB.Bits, dib.FDIB.Bits, std::size_t(dib.FDIB.Size)));
}

class TFullStream : public TMemoryStream {
  public:
    explicit TFullStream(std::int64_t room) : FRoom(room) {}
    // Accepts what still fits and returns that smaller count without raising anything itself, so
    // the error has to come from the caller noticing the short write.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        const std::int64_t n = std::min(Count, FRoom);
        FRoom -= n;
        return TMemoryStream::Write(Buffer, n);
    }

  private:
    std::int64_t FRoom;
};

TEST(BmpFileWriter, AStreamThatCannotTakeTheBytesRaisesEWriteError) {
    TZvInternalDIB dib;
    // The file needs 66 bytes. The rooms end it before the first byte, inside the file header,
    // inside the info header and inside the pixel row that starts at 62.
    for (std::int64_t room : {0, 13, 20, 64}) {
        SCOPED_TRACE(room);
        TFullStream stream(room);
        EXPECT_THROW(dib.SaveToStream(stream), EWriteError);
        EXPECT_EQ(stream.Size(), room) << "what the stream accepted stays written";
    }
}

}  // namespace
}  // namespace zv
