// Turns a 16- or 32-bit image into a 24-bit one, channel by channel through its masks, as both readers do.
#pragma once

#include <cstdint>
#include <functional>

#include "image/storage/DIBRecord.h"

namespace zv {

// Bytes of one source row of Width pixels of 16 or 32 bits.
std::int64_t BitfieldSourceLineSize(std::int64_t Width, int BitCount);

// The shift that brings the highest set bit of Mask to bit 7 (negative: a left shift).
int MaskShift(std::uint32_t Mask);

// Record holds a header of 16 or 32 bits (width > 0, height != 0) and, for a biCompression other than 0,
// its three masks at the start of the colour table. Gives Record 24-bit pixel memory (which the caller
// owns, also on failure) and fills row y with source row y as ReadRow(y, buffer) delivers it. Raises
// EZvDIBInvalidDIB for sizes that do not fit and for a zero mask.
void ExpandBitfields(TZvDIBRecord& Record, const std::function<void(std::int64_t, std::uint8_t*)>& ReadRow);

}  // namespace zv
