// Decoding the rows of a run-length stream for drawing: any choice of rows and columns gives the pixels
// that the whole image has there, and the work follows the stream and the window, not the image's size.
#include "platform/gdi/RunLengthRows.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace zv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using TRows = std::vector<std::pair<std::int64_t, Bytes>>;

// Decodes one window and collects the rows in the order in which the decoder hands them over. A
// row holds one byte for each asked column, for RLE4 too, and is copied inside the callback.
TRows Decode(const Bytes& Stream, bool Rle4, std::vector<std::int32_t> Columns,
             std::vector<std::int64_t> Rows) {
    TRunLengthWindow window;
    window.Columns = std::move(Columns);
    window.Rows = std::move(Rows);
    TRows out;
    DecodeRunLengthRows(Stream.data(), Stream.size(), Rle4, window,
                        [&](std::int64_t Row, const std::uint8_t* P) {
                            out.emplace_back(Row, Bytes(P, P + window.Columns.size()));
                        });
    return out;
}

template <class T>
std::vector<T> Iota(T From, std::size_t Count) {
    std::vector<T> v(Count);
    std::iota(v.begin(), v.end(), From);
    return v;
}

TEST(RunLengthRows, AnyWindowGivesThePixelsOfTheWholeImage) {
    // The first stream by hand: row 0 is 7 7 7 1 2 3 0 0 and row 1 starts 4 4. Row 2 gets three
    // 9s, then the delta (1, 1) moves from column 3 to column 4 of row 3, where a run of five 8s
    // has room for only four.
    struct Case {
        const char* name;
        bool rle4;
        Bytes stream;
    } cases[] = {
        {"RLE8 runs, absolute runs and a delta", false, {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 2, 4,
                                                         0, 0, 3, 9, 0, 2, 1, 1, 5, 8, 0, 1}},
        {"RLE4 runs, odd absolute runs and a delta",
         true,
         {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 2, 1, 3, 0xAB, 0, 0, 0, 5, 0x6C, 0xDE, 0x70, 0, 0, 1}},
        {"a run past the end of the row is cut", false, {12, 5, 0, 0, 2, 6, 0, 1}},
    };
    const std::int64_t width = 8, height = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference asks for columns 0 to 7 and rows 0 to 3, so an index into it equals the
        // coordinate. The comparison below relies on that.
        const TRows whole =
            Decode(c.stream, c.rle4, Iota<std::int32_t>(0, width), Iota<std::int64_t>(0, height));
        ASSERT_EQ(whole.size(), std::size_t(height));
        const std::vector<std::vector<std::int32_t>> columnChoices = {
            {0}, {7}, {1, 2, 3}, {0, 3, 4, 7}, {1, 6}};
        const std::vector<std::vector<std::int64_t>> rowChoices = {{0}, {3}, {1, 2}, {0, 3}};
        for (const auto& columns : columnChoices)
            for (const auto& rows : rowChoices) {
                const TRows part = Decode(c.stream, c.rle4, columns, rows);
                ASSERT_EQ(part.size(), rows.size());
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    EXPECT_EQ(part[r].first, rows[r]);
                    for (std::size_t k = 0; k < columns.size(); ++k)
                        EXPECT_EQ(part[r].second[k],
                                  whole[std::size_t(rows[r])].second[std::size_t(columns[k])])
                            << "row " << rows[r] << " column " << columns[k];
                }
            }
    }
}

TEST(RunLengthRows, AHugeImageCostsOnlyTheRowsAndColumnsAsked) {
    // 2^31 - 1 rows of 2^31 - 1 pixels; the stream sets the first two rows and ends the bitmap.
    const Bytes stream = {255, 1, 255, 2, 0, 0, 4, 3, 0, 1};
    const std::int64_t size = 0x7FFFFFFF;
    const std::vector<std::int32_t> columns = {0, 254, 255, 509, 0x40000000, 0x7FFFFFFE};
    std::vector<std::int64_t> rows;
    // The step is 2147483647 / 40 = 53687091, which gives 41 rows, the last being 2147483640. The
    // step after it passes the 32-bit range, so the counter has 64 bits.
    for (std::int64_t r = 0; r < size; r += size / 40)
        rows.push_back(r);
    // Row 1 takes the place of row 53687091: the list stays ascending and now covers both rows
    // that the stream sets.
    rows[1] = 1;
    const TRows out = Decode(stream, false, columns, rows);
    ASSERT_EQ(out.size(), rows.size()) << "every asked row once, no other";
    // The first run covers columns 0 to 254 and the second 255 to 509, so the asked columns fall
    // on both sides of each border.
    EXPECT_EQ(out[0].second, (Bytes{1, 1, 2, 2, 0, 0}));
    EXPECT_EQ(out[1].second, (Bytes{3, 0, 0, 0, 0, 0}));
    for (std::size_t r = 2; r < out.size(); ++r)
        EXPECT_EQ(out[r].second, Bytes(columns.size(), 0)) << "row " << out[r].first;
}

}  // namespace
}  // namespace zv
