// Expectations on the pixels a storage holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "image/storage/InternalDIB.h"

namespace zv::test {

// The three bytes at Offset of the held pixel memory are blue, green and red.
inline void ExpectPixel(const TZvInternalDIB& Dib, int Offset, std::uint8_t Blue, std::uint8_t Green,
                        std::uint8_t Red) {
    EXPECT_EQ(Dib.FDIB.Bits[Offset], Blue) << "blue at " << Offset;
    EXPECT_EQ(Dib.FDIB.Bits[Offset + 1], Green) << "green at " << Offset;
    EXPECT_EQ(Dib.FDIB.Bits[Offset + 2], Red) << "red at " << Offset;
}

}  // namespace zv::test
