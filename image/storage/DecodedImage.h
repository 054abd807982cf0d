// What the readers of other formats (PNG, JPEG) share: the held image they fill, bottom-up as bitmap
// files usually are, checked against the pixel limit before any pixel memory is taken.
#pragma once

#include <cstdint>

#include "image/storage/DIBRecord.h"

namespace zv {

// Makes Record a zero-filled bottom-up image of Width x Height pixels of BitCount (1, 4, 8 or 24) bits
// with ColorCount colour-table entries (all black) and biSizeImage its pixel bytes. Refuses, before any pixel
// memory is taken, a size of 0 or over 2^31 - 1 ("Invalid Width or Height"), more pixels than the limit ("Too
// Many Pixels") and pixel memory that a 32-bit size cannot hold.
void StartDecodedImage(TZvDIBRecord& Record, std::uint32_t Width, std::uint32_t Height, int BitCount,
                       int ColorCount);

// Gives entries 0 .. Levels - 1 of the colour table evenly spaced greys from black to white.
void SetGreyTable(TZvDIBRecord& Record, int Levels);

// The pixel row that is row Y from the top of a bottom-up image.
inline std::uint8_t* RowFromTop(TZvDIBRecord& Record, std::int64_t Y) {
    const std::int64_t rows = Record.Header.biHeight;
    return Record.Bits + (rows - 1 - Y) * LineSize(Record.Header.biWidth, Record.Header.biBitCount);
}

}  // namespace zv
