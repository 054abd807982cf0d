// What the palette-generating converters share: writing a row of palette indices as 8- or 4-bit pixels.
#pragma once

#include <cstdint>

#include "image/convert/ConvertSupport.h"
#include "image/storage/PixelFormat.h"

namespace zv {

// Row of Width pixels whose palette index IndexOf(x) gives. A 4-bit row takes two pixels a byte, the
// first in the high nibble; with an odd width the last low nibble stays as it is (0 in fresh memory).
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

inline void CallProgress(const TProgressStep& Progress) {
    if (Progress) Progress();
}

}  // namespace zv
