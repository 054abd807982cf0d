// The DIB layout every layer shares: rows, stride, bit counts, and the bounds-checked byte reader.
#include "platform/DibLayout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace zv {
namespace {

TEST(DibLayout, RowsAreTheMagnitudeOfTheHeightAndLinesArePaddedToFourBytes) {
    BITMAPINFOHEADER h{};
    for (auto [height, rows] : {std::pair<LONG, std::int64_t>{5, 5}, {-5, 5}, {INT32_MIN, 2147483648LL}}) {
        h.biHeight = height;
        EXPECT_EQ(RowCount(h), rows) << "biHeight " << height;
    }
    const struct {
        std::int64_t Width, BitCount, Line;
    } lines[] = {{1, 1, 4}, {33, 1, 8}, {7, 4, 4},   {9, 4, 8},
                 {5, 8, 8}, {1, 24, 4}, {3, 24, 12}, {2147483647, 32, 8589934588LL}};
    for (const auto& l : lines)
        EXPECT_EQ(LineSize(l.Width, l.BitCount), l.Line) << l.Width << " pixels of " << l.BitCount << " bits";
}

TEST(DibLayout, HeldAndInfoBitCounts) {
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
    EXPECT_EQ(reader.U32(2), std::nullopt);
    EXPECT_EQ(reader.U32(-1), std::nullopt);
    EXPECT_EQ(reader.At(5, 0), bytes + 5) << "nothing at the end is there";
    EXPECT_EQ(reader.At(5, 1), nullptr);
    EXPECT_EQ(reader.At(1, INT64_MAX), nullptr) << "a count that would overflow";
    EXPECT_FALSE(reader.Has(0, -1));
    const TByteReader none(nullptr, 100);
    EXPECT_EQ(none.Size(), 0) << "no bytes, whatever the size says";
    EXPECT_EQ(none.U16(0), std::nullopt);
}

}  // namespace
}  // namespace zv
