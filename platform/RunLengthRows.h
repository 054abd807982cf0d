// Decoding of the RLE8 and RLE4 streams of a DIB for drawing, one row at a time, one byte per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zv {

// Hands the stored rows FirstRow .. LastRow (stream row 0 is stored row 0) of a run-length stream of Size
// bytes to Emit in order, each as Width bytes of colour-table indices; rows and pixels the stream does not
// set are 0 (colour-table entry 0). Tolerant, as a picture should still show what a damaged stream holds:
// it reads no byte past Size, stops at the end of bitmap, at the end of the data or below LastRow, and
// drops what a code would put past the end of a row. Throws std::bad_alloc when no row buffer can be had.
void DecodeRunLengthRows(const std::uint8_t* Data, std::size_t Size, bool Rle4, std::int64_t Width,
                         std::int64_t FirstRow, std::int64_t LastRow,
                         const std::function<void(std::int64_t StoredRow, const std::uint8_t* Row)>& Emit);

}  // namespace zv
