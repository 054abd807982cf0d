#include "RunLengthRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zv {

namespace {

constexpr std::uint8_t EscapeEndOfLine = 0;
constexpr std::uint8_t EscapeEndOfBitmap = 1;
constexpr std::uint8_t EscapeDelta = 2;

// RLE4 codes alternate nibbles: pixel j of a code takes the high nibble for even j.
std::uint8_t NibbleOf(std::uint8_t Byte, std::int64_t j) {
    return (j & 1) ? Byte & 0xF : Byte >> 4;
}

// Sets N bytes to V. Runs are mostly short, where overlapping word stores beat a string instruction.
inline void FillRun(std::uint8_t* P, std::size_t N, std::uint8_t V) {
    if (N >= 8 && N <= 16) {
        const std::uint64_t word = 0x0101010101010101ull * V;
        std::memcpy(P, &word, 8);
        std::memcpy(P + N - 8, &word, 8);
    } else if (N >= 4 && N < 8) {
        const std::uint32_t word = 0x01010101u * V;
        std::memcpy(P, &word, 4);
        std::memcpy(P + N - 4, &word, 4);
    } else if (N < 4) {
        for (std::size_t i = 0; i < N; ++i)
            P[i] = V;
    } else {
        std::memset(P, V, N);
    }
}

}  // namespace

void DecodeRunLengthRows(const std::uint8_t* Data, std::size_t Size, bool Rle4, std::int64_t Width,
                         std::int64_t FirstRow, std::int64_t LastRow,
                         const std::function<void(std::int64_t StoredRow, const std::uint8_t* Row)>& Emit) {
    std::vector<std::uint8_t> row(std::size_t(Width), 0);
    bool dirty = false;  // row holds pixels of stored row y
    std::size_t pos = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Rows y .. Next - 1 are complete: hand those of the band on, then go on with row Next.
    auto advanceTo = [&](std::int64_t Next) {
        for (std::int64_t r = std::max(y, FirstRow); r < std::min(Next, LastRow + 1); ++r) {
            Emit(r, row.data());
            if (dirty) {
                std::memset(row.data(), 0, row.size());
                dirty = false;
            }
        }
        y = Next;
    };
    auto rowToWrite = [&]() -> std::uint8_t* {
        if (y < FirstRow || x >= Width) return nullptr;
        dirty = true;
        return row.data();
    };
    while (y <= LastRow && Size - pos >= 2) {
        const std::uint8_t first = Data[pos];
        const std::uint8_t second = Data[pos + 1];
        pos += 2;
        if (first != 0) {  // an encoded run of `first` pixels
            if (std::uint8_t* out = rowToWrite()) {
                const std::int64_t n = std::min<std::int64_t>(first, Width - x);
                if (!Rle4)
                    FillRun(out + x, std::size_t(n), second);
                else
                    for (std::int64_t j = 0; j < n; ++j)
                        out[x + j] = NibbleOf(second, j);
            }
            x += first;
        } else if (second == EscapeEndOfLine) {
            advanceTo(y + 1);
            x = 0;
        } else if (second == EscapeEndOfBitmap) {
            break;
        } else if (second == EscapeDelta) {
            if (Size - pos < 2) break;
            x += Data[pos];
            if (Data[pos + 1] != 0) advanceTo(y + Data[pos + 1]);
            pos += 2;
        } else {  // an absolute run of `second` pixels, its data padded to an even byte count
            const std::int64_t n = second;
            const std::size_t bytes = Rle4 ? std::size_t(n + 1) / 2 : std::size_t(n);
            const std::size_t available = std::min(bytes, Size - pos);
            if (std::uint8_t* out = rowToWrite()) {
                std::int64_t m = std::min<std::int64_t>(n, Width - x);
                if (!Rle4) {
                    m = std::min<std::int64_t>(m, std::int64_t(available));
                    std::memcpy(out + x, Data + pos, std::size_t(m));
                } else {
                    m = std::min<std::int64_t>(m, 2 * std::int64_t(available));
                    for (std::int64_t j = 0; j < m; ++j)
                        out[x + j] = NibbleOf(Data[pos + std::size_t(j / 2)], j);
                }
            }
            x += n;
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (Size - pos < padded) break;
            pos += padded;
        }
    }
    advanceTo(LastRow + 1);
}

}  // namespace zv
