// Decoding of the RLE8 and RLE4 streams of a DIB for drawing, one row at a time, one byte per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zv {

// Which part of a run-length image to decode: the stored rows FirstRow .. LastRow (stream row 0 is
// stored row 0) and in each of them the columns FirstColumn .. FirstColumn + Columns - 1.
struct TRunLengthWindow {
    std::int64_t Width = 0;  // of the image
    std::int64_t FirstColumn = 0;
    std::int64_t Columns = 0;
    std::int64_t FirstRow = 0;
    std::int64_t LastRow = -1;
};

// Hands the window's rows of a run-length stream of Size bytes to Emit in order, each as Columns bytes of
// colour-table indices; rows and pixels the stream does not set are 0 (colour-table entry 0). Tolerant, as
// a picture should still show what a damaged stream holds: it reads no byte past Size, stops at the end of
// bitmap, at the end of the data or below LastRow, and drops what a code would put past the end of a row.
// Throws std::bad_alloc when no row buffer can be had.
void DecodeRunLengthRows(const std::uint8_t* Data, std::size_t Size, bool Rle4,
                         const TRunLengthWindow& Window,
                         const std::function<void(std::int64_t StoredRow, const std::uint8_t* Row)>& Emit);

}  // namespace zv
