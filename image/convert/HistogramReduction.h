// Colour reduction through weighted colour cells: a 24-bit image's pixels are merged into at most 65,536
// cells of 5, 6 and 5 bits of red, green and blue (Low quality), an 8-bit image's into the 256 entries of
// its colour table; the cells are divided by DivideColorCells and every pixel takes its cell's entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/storage/DIBRecord.h"
#include "image/storage/PixelFormat.h"
#include "platform/system/WinTypes.h"

namespace zv {

inline constexpr int LowCellCount = 65536;

// The top 5 bits of red in bits 11 to 15, the top 6 of green in 5 to 10, the top 5 of blue in 0 to 4.
constexpr std::uint16_t LowCellOf(BYTE Red, BYTE Green, BYTE Blue) {
    return static_cast<std::uint16_t>((Red >> 3) << 11 | (Green >> 2) << 5 | Blue >> 3);
}

// For a 24-bit source: Palette receives ColorCount entries (room for 256) and Map (65,536 bytes) the
// palette index of every cell position, 0 for cells without pixels. Scratch (ScratchBytes of 8-aligned,
// zero-filled memory, if given) may be used for counting, every page of it had from the system at once,
// and is then left holding anything.
void MakePaletteLow(const TZvDIBRecord& Source, std::int32_t& ColorCount, RGBQUAD* Palette, std::uint8_t* Map,
                    std::int32_t MaxDepth, const TProgressStep& Progress, std::uint8_t* Scratch = nullptr,
                    std::size_t ScratchBytes = 0);

// For an uncompressed 8-bit source, 16 entries at most: Map (256 bytes) gives the new index of every pixel
// value, 0 for values that no pixel has.
void MakePalette8BitTo4Bit(const TZvDIBRecord& Source, std::int32_t& ColorCount, RGBQUAD* Palette,
                           std::uint8_t* Map, const TProgressStep& Progress);

}  // namespace zv
