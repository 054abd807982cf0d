// The colours of a 24-bit image with the number of pixels of each, counted within a memory budget. The
// colour cube is counted in slabs of red values, a byte per colour, as many blocks of 16 red values (1 MiB)
// at a time as the budget allows (all 256 take 16 MiB); a count that passes 255 carries its multiples of
// 256 to a list. A large image whose whole cube fits is counted by bands of rows side by side, each band
// into the 512-byte cubes of the table that it meets, from a pool of the table's size (or in memory the
// caller lends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// its share of the list, or when the image has more colours than the list may hold. Scratch (ScratchBytes
// of zero-filled memory, if given) may hold the bands' cubes, every page of it had from the system at
// once, and is then left holding anything.
bool CountColors(const TZvDIBRecord& Source, std::int64_t Budget, std::vector<TZvColorCount>& Counts,
                 std::uint8_t* Scratch = nullptr, std::size_t ScratchBytes = 0);

// The palette index of each of an image's colours, kept in the cubes of 16 x 16 x 16 colours that they
// use (4 KiB each): a pixel's index is two lookups away.
class TZvColorIndex {
  public:
    // Entries: every colour of the image, in any order (a colour may stand twice), its Count replaced by
    // a key; the colour's index is IndexOfKey[key].
    void Assign(const TZvColorCount* Entries, std::size_t Count, const std::uint8_t* IndexOfKey);
    bool Assigned() const { return FCubes != nullptr; }
    // The indices of a 24-bit row (blue, green, red bytes) whose colours were all assigned.
    void IndexRow(const std::uint8_t* Source, std::int64_t Width, std::uint8_t* Indices) const;

  private:
    std::uint16_t FCubeOf[4096] = {};  // each cube's place in FCubes
    std::unique_ptr<std::uint8_t[]> FCubes;
};

}  // namespace zv
