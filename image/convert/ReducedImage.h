// What the palette-generating converters share: writing a row of palette indices as 8- or 4-bit pixels into
// memory that may have served for counting first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/convert/ConvertSupport.h"
#include "image/storage/PixelFormat.h"

namespace zv {

// Row of Width pixels whose palette index IndexOf(x) gives. A 4-bit row takes two pixels a byte, the
// first in the high nibble; with an odd width the last low nibble is 0.
template <int BitCount, class IndexOf>
inline void WriteIndexRow(std::uint8_t* Row, std::int64_t Width, IndexOf&& Index) {
    static_assert(BitCount == 8 || BitCount == 4);
    if constexpr (BitCount == 8) {
        for (std::int64_t x = 0; x < Width; ++x)
            Row[x] = Index(x);
    } else {
        std::int64_t x = 0;
        for (; x + 1 < Width; x += 2)
            Row[x / 2] = static_cast<std::uint8_t>((Index(x) << 4) | (Index(x + 1) & 15));
        if (x < Width) Row[x / 2] = static_cast<std::uint8_t>(Index(x) << 4);
    }
}

// The bytes of a row that WriteIndexRow writes.
template <int BitCount>
constexpr std::int64_t IndexRowBytes(std::int64_t Width) {
    return BitCount == 8 ? Width : (Width + 1) / 2;
}

// Zeroes the padding after a row of Width pixels in a line of Line bytes, for rows written into memory that
// was used for something else before.
template <int BitCount>
inline void ClearRowPadding(std::uint8_t* Row, std::int64_t Width, std::int64_t Line) {
    const std::int64_t used = IndexRowBytes<BitCount>(Width);
    std::memset(Row + used, 0, static_cast<std::size_t>(Line - used));
}

inline void CallProgress(const TProgressStep& Progress) {
    if (Progress) Progress();
}

}  // namespace zv
