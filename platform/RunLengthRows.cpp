#include "platform/RunLengthRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/DibLayout.h"

namespace zv {

namespace {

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

void DecodeRunLengthRows(const std::uint8_t* Data, std::size_t Size, bool Rle4,
                         const TRunLengthWindow& Window,
                         const std::function<void(std::int64_t StoredRow, const std::uint8_t* Row)>& Emit) {
    const std::int64_t from = Window.FirstColumn;
    const std::int64_t to = std::min(Window.FirstColumn + Window.Columns, Window.Width);  // excluded
    std::vector<std::uint8_t> row(std::size_t(std::max<std::int64_t>(Window.Columns, 1)), 0);
    bool dirty = false;  // row holds pixels of stored row y
    std::size_t pos = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Rows y .. Next - 1 are complete: hand those of the window on, then go on with row Next.
    auto advanceTo = [&](std::int64_t Next) {
        for (std::int64_t r = std::max(y, Window.FirstRow); r < std::min(Next, Window.LastRow + 1); ++r) {
            Emit(r, row.data());
            if (dirty) {
                std::memset(row.data(), 0, row.size());
                dirty = false;
            }
        }
        y = Next;
    };
    // The columns [lo, hi) of a code of N pixels at x that fall into the window of a row being decoded.
    auto span = [&](std::int64_t N, std::int64_t& lo, std::int64_t& hi) {
        lo = std::max(x, from);
        hi = std::min(x + N, to);
        if (y < Window.FirstRow || lo >= hi) return false;
        dirty = true;
        return true;
    };
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    while (y <= Window.LastRow && Size - pos >= 2) {
        const std::uint8_t first = Data[pos];
        const std::uint8_t second = Data[pos + 1];
        pos += 2;
        if (first != RleCode::Escape) {  // an encoded run of `first` pixels
            if (span(first, lo, hi)) {
                if (!Rle4)
                    FillRun(row.data() + (lo - from), std::size_t(hi - lo), second);
                else
                    for (std::int64_t c = lo; c < hi; ++c)
                        row[std::size_t(c - from)] = NibbleOf(second, c - x);
            }
            x += first;
        } else if (second == RleCode::EndOfLine) {
            advanceTo(y + 1);
            x = 0;
        } else if (second == RleCode::EndOfBitmap) {
            break;
        } else if (second == RleCode::Delta) {
            if (Size - pos < 2) break;
            x += Data[pos];
            if (Data[pos + 1] != 0) advanceTo(y + Data[pos + 1]);
            pos += 2;
        } else {  // an absolute run of `second` pixels, its data padded to an even byte count
            const std::int64_t n = second;
            const std::size_t bytes = Rle4 ? std::size_t(n + 1) / 2 : std::size_t(n);
            const std::size_t available = std::min(bytes, Size - pos);
            const std::int64_t pixels =
                std::min<std::int64_t>(n, Rle4 ? 2 * std::int64_t(available) : std::int64_t(available));
            if (span(pixels, lo, hi)) {
                if (!Rle4)
                    std::memcpy(row.data() + (lo - from), Data + pos + (lo - x), std::size_t(hi - lo));
                else
                    for (std::int64_t c = lo; c < hi; ++c)
                        row[std::size_t(c - from)] = NibbleOf(Data[pos + std::size_t((c - x) / 2)], c - x);
            }
            x += n;
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (Size - pos < padded) break;
            pos += padded;
        }
    }
    advanceTo(Window.LastRow + 1);
}

}  // namespace zv
