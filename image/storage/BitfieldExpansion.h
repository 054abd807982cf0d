// Turns a 16- or 32-bit image into a 24-bit one, channel by channel through its masks, as both readers do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "image/storage/DIBRecord.h"
#include "image/storage/Transparency.h"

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
// The same for an image whose header has an alpha mask (not 0): Transparency becomes the pixels whose
// alpha, brought to 8 bits as the colours are, is below 128, or nullptr when no pixel is, or when every
// pixel's alpha is 0 (a channel the writer left unused, not an image that shows nothing).
void ExpandBitfields(TZvDIBRecord& Record, const std::function<void(std::int64_t, std::uint8_t*)>& ReadRow,
                     std::uint32_t AlphaMask, std::shared_ptr<const TZvTransparencyMask>& Transparency);

}  // namespace zv
