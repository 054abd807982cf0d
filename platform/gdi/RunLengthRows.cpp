#include "platform/gdi/RunLengthRows.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/gdi/DibLayout.h"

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

// Contiguous: the window holds every column from its first to its last, so that a column's place is found
// by subtraction rather than by a search.
template <bool Contiguous>
void DecodeRows(const std::uint8_t* Data, std::size_t Size, bool Rle4, const TRunLengthWindow& Window,
                const std::function<void(std::int64_t StoredRow, const std::uint8_t* Row)>& Emit) {
    const std::vector<std::int32_t>& columns = Window.Columns;
    const std::vector<std::int64_t>& rows = Window.Rows;
    const std::int64_t first = columns.front();
    const std::int64_t end = first + std::int64_t(columns.size());  // past the last, when contiguous
    auto columnAt = [&](std::size_t k) -> std::int64_t {
        if constexpr (Contiguous)
            return first + std::int64_t(k);
        else
            return columns[k];
    };
    std::vector<std::uint8_t> row(columns.size(), 0);
    std::size_t nextRow = 0;     // the first window row not yet handed on
    bool wanted = rows[0] == 0;  // row y is one of the window's
    bool dirty = false;          // row holds pixels of stored row y
    std::size_t pos = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Rows y .. Next - 1 are complete: hand those of the window on, then go on with row Next. Only row y
    // can hold pixels; the rows a delta or the end skips are blank.
    auto advanceTo = [&](std::int64_t Next) {
        for (; nextRow < rows.size() && rows[nextRow] < Next; ++nextRow) {
            Emit(rows[nextRow], row.data());
            if (dirty) {
                std::memset(row.data(), 0, row.size());
                dirty = false;
            }
        }
        y = Next;
        wanted = nextRow < rows.size() && rows[nextRow] == y;
    };
    // The window columns [lo, hi) that a code of N pixels at x sets in a row of the window.
    std::size_t lo = 0;
    std::size_t hi = 0;
    auto span = [&](std::int64_t N) {
        if (!wanted) return false;
        std::int64_t from, to;
        if constexpr (Contiguous) {
            from = std::max(x, first) - first;
            to = std::min(x + N, end) - first;
        } else {
            from = std::lower_bound(columns.begin(), columns.end(), x) - columns.begin();
            to = std::lower_bound(columns.begin(), columns.end(), x + N) - columns.begin();
        }
        if (from >= to) return false;
        lo = std::size_t(from);
        hi = std::size_t(to);
        dirty = true;
        return true;
    };
    while (nextRow < rows.size() && Size - pos >= 2) {
        const std::uint8_t count = Data[pos];
        const std::uint8_t second = Data[pos + 1];
        pos += 2;
        if (count != RleCode::Escape) {  // an encoded run of `count` pixels
            if (span(count)) {
                if (!Rle4)
                    FillRun(row.data() + lo, hi - lo, second);
                else
                    for (std::size_t k = lo; k < hi; ++k)
                        row[k] = NibbleOf(second, columnAt(k) - x);
            }
            x += count;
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
            if (span(pixels)) {
                const std::uint8_t* source = Data + pos;
                if (!Rle4 && Contiguous)
                    std::memcpy(row.data() + lo, source + (columnAt(lo) - x), hi - lo);
                else if (!Rle4)
                    for (std::size_t k = lo; k < hi; ++k)
                        row[k] = source[columnAt(k) - x];
                else
                    for (std::size_t k = lo; k < hi; ++k)
                        row[k] = NibbleOf(source[(columnAt(k) - x) / 2], columnAt(k) - x);
            }
            x += n;
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (Size - pos < padded) break;
            pos += padded;
        }
    }
    advanceTo(INT64_MAX);
}

}  // namespace

void DecodeRunLengthRows(const std::uint8_t* Data, std::size_t Size, bool Rle4,
                         const TRunLengthWindow& Window,
                         const std::function<void(std::int64_t StoredRow, const std::uint8_t* Row)>& Emit) {
    const std::vector<std::int32_t>& columns = Window.Columns;
    if (columns.empty() || Window.Rows.empty()) return;
    if (std::int64_t(columns.back()) - columns.front() + 1 == std::int64_t(columns.size()))
        DecodeRows<true>(Data, Size, Rle4, Window, Emit);
    else
        DecodeRows<false>(Data, Size, Rle4, Window, Emit);
}

}  // namespace zv
