#include <gtest/gtest.h>

#include <cstring>

#include "image/storage/InternalDIB.h"
#include "platform/Exceptions.h"
#include "tests/support/BmpBuilder.h"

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
    dib.ReleaseDIB();
    dib.CreateDIB(10, 10, 8, 256);
    dib.FDIB.Header.biXPelsPerMeter = 1234;
    dib.FDIB.Header.biSizeImage = 77;
    const Bytes file = Save(dib);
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

TEST(BmpFileWriter, RoundTripsHeaderTableAndPixels) {
    TZvInternalDIB dib;
    dib.ReleaseDIB();
    dib.CreateDIB(7, -5, 4, 16);
    for (int i = 0; i < 16; ++i)
        dib.FDIB.Colors[i] = RGBQUAD{std::uint8_t(i), std::uint8_t(2 * i), 9, 0};
    for (int i = 0; i < dib.FDIB.Size; ++i)
        dib.FDIB.Bits[i] = std::uint8_t(i * 37);
    TMemoryStream stream;
    dib.SaveToStream(stream);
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
    for (std::int64_t room : {0, 13, 20, 64}) {
        SCOPED_TRACE(room);
        TFullStream stream(room);
        EXPECT_THROW(dib.SaveToStream(stream), EWriteError);
        EXPECT_EQ(stream.Size(), room) << "what the stream accepted stays written";
    }
}

}  // namespace
}  // namespace zv
