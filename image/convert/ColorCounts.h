// The colours of a 24-bit image with the number of pixels of each, counted within a memory budget. The
// colour cube is counted in slabs of red values, a byte per colour, as many blocks of 16 red values (1 MiB)
// at a time as the budget allows (all 256 take 16 MiB); a count that passes 255 carries its multiples of
// 256 to a list.
#pragma once

#include <cstdint>
#include <vector>

#include "image/storage/DIBRecord.h"

namespace zv {

// Color holds the bytes of a packed pixel: blue | green << 8 | red << 16. One colour may stand in two
// entries (its count below 256 and its multiple of 256); both go the same way at every cut.
struct TZvColorCount {
    std::uint32_t Color;
    std::uint32_t Count;
};

// Counts every pixel of Source into Counts, the table and the list together using at most Budget bytes.
// Returns false, with Counts emptied and everything released, when the budget cannot hold one slab and
// its share of the list, or when the image has more colours than the list may hold.
bool CountColors(const TZvDIBRecord& Source, std::int64_t Budget, std::vector<TZvColorCount>& Counts);

}  // namespace zv
