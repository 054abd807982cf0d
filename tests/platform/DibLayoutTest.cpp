// The DIB layout every layer shares: rows, stride, bit counts, the bounds-checked byte reader, and where a
// packed DIB's colour table and profile data lie.
#include "platform/gdi/DibLayout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace zv {
namespace {

TEST(DibLayout, RowsAreTheMagnitudeOfTheHeightAndLinesArePaddedToFourBytes) {
    BITMAPINFOHEADER h{};
    // The magnitude of INT32_MIN is 2147483648, one more than a LONG can hold, so the row count
    // has to be 64 bits wide and the height widened before its sign is dropped.
    for (auto [height, rows] : {std::pair<LONG, std::int64_t>{5, 5}, {-5, 5}, {INT32_MIN, 2147483648LL}}) {
        h.biHeight = height;
        EXPECT_EQ(RowCount(h), rows) << "biHeight " << height;
    }
    // A line is its bits rounded up to whole 32-bit words: 33 pixels of 1 bit take two words, so 8
    // bytes, and 9 pixels of 4 bits are 36 bits, again 8 bytes. The last case needs 64-bit
    // arithmetic, as its result exceeds 32 bits.
    const struct {
        std::int64_t Width, BitCount, Line;
    } lines[] = {{1, 1, 4}, {33, 1, 8}, {7, 4, 4},   {9, 4, 8},
                 {5, 8, 8}, {1, 24, 4}, {3, 24, 12}, {2147483647, 32, 8589934588LL}};
    for (const auto& l : lines)
        EXPECT_EQ(LineSize(l.Width, l.BitCount), l.Line) << l.Width << " pixels of " << l.BitCount << " bits";
}

TEST(DibLayout, HeldAndInfoBitCounts) {
    // Going through every count from 0 to 64 also shows that values between the valid ones, such
    // as 2 or 48, are refused.
    for (int bits = 0; bits <= 64; ++bits) {
        const bool held = bits == 1 || bits == 4 || bits == 8 || bits == 24;
        EXPECT_EQ(IsHeldBitCount(bits), held) << bits;
        EXPECT_EQ(IsInfoBitCount(bits), held || bits == 16 || bits == 32) << bits;
    }
}

TEST(TByteReader, ReadsLittleEndianFieldsAndNothingPastTheEnd) {
    const std::uint8_t bytes[] = {0x34, 0x12, 0x78, 0x56, 0xFF};
    const TByteReader reader(bytes, sizeof(bytes));
    EXPECT_EQ(reader.U16(0), 0x1234);
    EXPECT_EQ(reader.U32(0), 0x56781234u);
    EXPECT_EQ(reader.U16(3), 0xFF56);
    EXPECT_EQ(reader.U16(4), std::nullopt) << "one byte short";
    // Four bytes from offset 2 would end at 6, one past the five there are.
    EXPECT_EQ(reader.U32(2), std::nullopt);
    EXPECT_EQ(reader.U32(-1), std::nullopt);
    EXPECT_EQ(reader.At(5, 0), bytes + 5) << "nothing at the end is there";
    EXPECT_EQ(reader.At(5, 1), nullptr);
    // Offset 1 plus INT64_MAX does not fit in 64 bits, so a check that adds the two first would go
    // wrong here.
    EXPECT_EQ(reader.At(1, INT64_MAX), nullptr) << "a count that would overflow";
    EXPECT_FALSE(reader.Has(0, -1));
    const TByteReader none(nullptr, 100);
    EXPECT_EQ(none.Size(), 0) << "no bytes, whatever the size says";
    EXPECT_EQ(none.U16(0), std::nullopt);
}

// A packed header of Size bytes with the given fields, zero elsewhere, cut to Bytes bytes when given.
std::vector<std::uint8_t> Header(std::uint32_t Size, std::uint16_t BitCount, std::uint32_t Compression = 0,
                                 std::uint32_t ClrUsed = 0, std::size_t Bytes = 0) {
    std::vector<std::uint8_t> h(Size, 0);
    WriteLE32(h.data() + InfoField::Size, Size);
    // A core header keeps its bit count at another place and has no compression or colour count,
    // so Compression, ClrUsed and Bytes are ignored for it.
    if (Size == CoreHeaderSize) {
        WriteLE16(h.data() + CoreField::BitCount, BitCount);
        return h;
    }
    WriteLE16(h.data() + InfoField::BitCount, BitCount);
    WriteLE32(h.data() + InfoField::Compression, Compression);
    WriteLE32(h.data() + InfoField::ClrUsed, ClrUsed);
    // The cut comes after the fields are written, so the size field still claims Size bytes while
    // fewer are there.
    if (Bytes != 0) h.resize(Bytes);
    return h;
}

TEST(DibLayout, PackedHeaderLengthIsWhereTheColourTableEnds) {
    // The expected length counts header, masks and colour table, for instance 12 + 768 = 780 for
    // the core header; 0 stands for a header that is refused.
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        std::int64_t Expected;
    } cases[] = {
        {"core, 8 bits: 256 triples", Header(12, 8), 12 + 3 * 256},
        {"40 bytes, 4 bits, biClrUsed 0: 16 entries", Header(40, 4), 40 + 4 * 16},
        {"40 bytes, 8 bits, biClrUsed 3", Header(40, 8, BI_RGB, 3), 40 + 4 * 3},
        {"40 bytes, bit fields: the masks behind it", Header(40, 32, BI_BITFIELDS), 40 + 12},
        {"124 bytes, bit fields: the masks are the header's", Header(124, 32, BI_BITFIELDS), 124},
        {"a header size no reader takes", Header(64, 8), 0},
        {"fewer bytes than the header", Header(124, 8, BI_RGB, 0, 123), 0},
        {"fewer than four bytes", {40, 0, 0}, 0},
        {"no bytes", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PackedHeaderLength(TByteReader(c.Bytes.data(), std::int64_t(c.Bytes.size()))), c.Expected);
    }
}

TEST(DibLayout, ProfileDataOffsetOnlyForAnEmbeddedOrLinkedProfileOfAWholeHeader) {
    std::vector<std::uint8_t> v5 = Header(124, 24);
    // The offset lies far beyond the 124 bytes given to the reader, yet 5000 is expected back: the
    // function reports the field and does not check it against the data's length.
    WriteLE32(v5.data() + InfoField::ProfileData, 5000);
    for (const auto& [type, expected] :
         {std::pair{0x4D424544u, 5000u}, {0x4C494E4Bu, 5000u}, {0x73524742u, 0u}}) {
        WriteLE32(v5.data() + InfoField::ColorSpaceType, type);
        EXPECT_EQ(ProfileDataOffset(TByteReader(v5.data(), 124)), expected) << std::hex << type;
        EXPECT_EQ(ProfileDataOffset(TByteReader(v5.data(), 123)), 0u) << "a header cut short";
    }
    std::vector<std::uint8_t> v4 = Header(108, 24);
    // The same type that gives an offset in the 124-byte header is set here, so only the header's
    // size can be the reason for the 0.
    WriteLE32(v4.data() + InfoField::ColorSpaceType, 0x4D424544u);
    EXPECT_EQ(ProfileDataOffset(TByteReader(v4.data(), 108)), 0u) << "a 108-byte header has no profile";
}

}  // namespace
}  // namespace zv
