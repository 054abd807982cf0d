// Decoding of the RLE8 and RLE4 streams of a DIB for drawing: only a band of rows, one byte per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Decodes the stored rows FirstRow .. FirstRow + Rows - 1 (stream row 0 is stored row 0) of a run-length
// stream of Size bytes into Band, Width bytes per row, which the caller has zero-filled. Tolerant, as a
// picture should still show what a damaged stream holds: it reads no byte past Size, stops at the end of
// bitmap, at the end of the data or below the band, and drops what a code would put past the end of a
// row; pixels the stream does not set keep their 0 (colour-table entry 0).
void DecodeRunLengthBand(const std::uint8_t* Data, std::size_t Size, bool Rle4, std::int64_t Width,
                         std::int64_t FirstRow, std::int64_t Rows, std::uint8_t* Band);

}  // namespace zv
