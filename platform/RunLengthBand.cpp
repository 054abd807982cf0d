/*
 * A single pass walks the stream's two-byte codes from its first row, because a row's place in the
 * data is known only by decoding what precedes it. The position (x, y) follows every code, but
 * pixels are stored only while it lies inside the band and the row width. Each step checks the
 * bytes left before it reads or skips them.
 */
#include "RunLengthBand.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

constexpr std::uint8_t EscapeEndOfLine = 0;
constexpr std::uint8_t EscapeEndOfBitmap = 1;
constexpr std::uint8_t EscapeDelta = 2;

// RLE4 codes alternate nibbles: pixel j of a code takes the high nibble for even j.
std::uint8_t NibbleOf(std::uint8_t Byte, std::int64_t j) {
    return (j & 1) ? Byte & 0xF : Byte >> 4;
}

}  // namespace

void DecodeRunLengthBand(const std::uint8_t* Data, std::size_t Size, bool Rle4, std::int64_t Width,
                         std::int64_t FirstRow, std::int64_t Rows, std::uint8_t* Band) {
    const std::int64_t bandEnd = FirstRow + Rows;
    std::size_t pos = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    auto rowInBand = [&]() -> std::uint8_t* {
        // Only the lower row bound is tested, since the loop condition already keeps y below
        // bandEnd.
        return y >= FirstRow && x < Width ? Band + (y - FirstRow) * Width : nullptr;
    };
    // pos never passes Size, so this unsigned difference cannot wrap round.
    while (y < bandEnd && Size - pos >= 2) {
        const std::uint8_t first = Data[pos];
        const std::uint8_t second = Data[pos + 1];
        pos += 2;
        if (first != 0) {  // an encoded run of `first` pixels
            if (std::uint8_t* row = rowInBand()) {
                const std::int64_t n = std::min<std::int64_t>(first, Width - x);
                if (!Rle4)
                    std::memset(row + x, second, std::size_t(n));
                else
                    for (std::int64_t j = 0; j < n; ++j)
                        row[x + j] = NibbleOf(second, j);
            }
            // x moves by the full run even when it was clipped, so later codes of the row stay
            // past the edge until an end of line resets x.
            x += first;
        } else if (second == EscapeEndOfLine) {
            x = 0;
            ++y;
        } else if (second == EscapeEndOfBitmap) {
            break;
        } else if (second == EscapeDelta) {
            if (Size - pos < 2) break;
            x += Data[pos];
            y += Data[pos + 1];
            pos += 2;
        } else {  // an absolute run of `second` pixels, its data padded to an even byte count
            const std::int64_t n = second;
            // An odd RLE4 count needs a half-used last byte: 5 pixels take 3 bytes, and the
            // padding below makes that 4.
            const std::size_t bytes = Rle4 ? std::size_t(n + 1) / 2 : std::size_t(n);
            const std::size_t available = std::min(bytes, Size - pos);
            if (std::uint8_t* row = rowInBand()) {
                std::int64_t m = std::min<std::int64_t>(n, Width - x);
                if (!Rle4) {
                    m = std::min<std::int64_t>(m, std::int64_t(available));
                    std::memcpy(row + x, Data + pos, std::size_t(m));
                } else {
                    // Each byte present holds two pixels, so a 5-pixel run with only 1 byte left
                    // sets 2.
                    m = std::min<std::int64_t>(m, 2 * std::int64_t(available));
                    for (std::int64_t j = 0; j < m; ++j)
                        row[x + j] = NibbleOf(Data[pos + std::size_t(j / 2)], j);
                }
            }
            x += n;
            if (Size - pos < ((bytes + 1) & ~std::size_t(1))) break;
            pos += (bytes + 1) & ~std::size_t(1);
        }
    }
}

}  // namespace zv
