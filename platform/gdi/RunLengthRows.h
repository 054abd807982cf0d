// Decoding of the RLE8 and RLE4 streams of a DIB for drawing, one row at a time, one byte per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zv {

// Which pixels of a run-length image to decode: the stored rows Rows (stream row 0 is stored row 0) and
// in each of them the columns Columns, which lie inside the image's width. Both ascending without
// repeats; a drawing that shrinks the image asks for the rows and columns it shows and no others.
struct TRunLengthWindow {
    std::vector<std::int32_t> Columns;
    std::vector<std::int64_t> Rows;
};

// Hands each of the window's rows of a run-length stream of Size bytes to Emit in order, as one byte per
// window column (Row[k] the colour-table index of column Columns[k]); rows and pixels the stream does not
// set are 0 (colour-table entry 0). Tolerant, as a picture should still show what a damaged stream holds:
// it reads no byte past Size, stops at the end of bitmap, at the end of the data or below the last row,
// and drops what a code would put past the end of a row. Work and memory grow with the stream and the
// window, never with the image's size. Throws std::bad_alloc when no row buffer can be had.
void DecodeRunLengthRows(const std::uint8_t* Data, std::size_t Size, bool Rle4,
                         const TRunLengthWindow& Window,
                         const std::function<void(std::int64_t StoredRow, const std::uint8_t* Row)>& Emit);

}  // namespace zv
