// What the palette-generating converters share: writing a row of palette indices as 8- or 4-bit pixels,
// and the fields that a reduced copy of the source record changes.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/storage/PixelFormat.h"
#include "image/storage/DIBRecord.h"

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

// The copy of the source record becomes an uncompressed image of BitCount bits with the generated palette
// in its first ColorCount colour-table entries; the entries after them keep the source's values.
inline void SetReducedFormat(TZvDIBRecord& Record, int BitCount, std::int32_t ColorCount,
                             const RGBQUAD* Palette) {
    Record.Header.biBitCount = static_cast<WORD>(BitCount);
    Record.Header.biCompression = BI_RGB;
    Record.Header.biSizeImage = 0;
    Record.Header.biClrUsed = static_cast<DWORD>(ColorCount);
    std::memcpy(Record.Colors, Palette, sizeof(RGBQUAD) * static_cast<std::size_t>(ColorCount));
}

inline std::int64_t RowsOf(const TZvDIBRecord& Record) {
    const std::int64_t height = Record.Header.biHeight;
    return height < 0 ? -height : height;
}

inline void CallProgress(const TProgressStep& Progress) {
    if (Progress) Progress();
}

}  // namespace zv
