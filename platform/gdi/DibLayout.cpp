/*
 * Finds, from the raw bytes of a bitmap header, where its colour table ends and where its colour
 * profile begins.
 */
#include "platform/gdi/DibLayout.h"

namespace zv {

namespace {

// Colour-space types that place a profile behind the header: its bytes ("MBED") or a file name ("LINK").
constexpr std::uint32_t ProfileEmbedded = 0x4D424544;
constexpr std::uint32_t ProfileLinked = 0x4C494E4B;

}  // namespace

std::int64_t PackedHeaderLength(const TByteReader& Dib) {
    const std::optional<std::uint32_t> headerSize = Dib.U32(InfoField::Size);
    // The bytes must hold the whole header here, since the fields below are dereferenced without a
    // further check.
    if (!headerSize || !IsReadableHeaderSize(*headerSize) || Dib.Size() < *headerSize) return 0;
    if (*headerSize == CoreHeaderSize)
        return CoreHeaderSize + 3 * std::int64_t(ColorCountOf(*Dib.U16(CoreField::BitCount)));
    const std::int64_t n = ColorTableEntries(*Dib.U32(InfoField::ClrUsed), *Dib.U16(InfoField::BitCount));
    const bool masks = *headerSize == InfoHeaderSize && *Dib.U32(InfoField::Compression) == BI_BITFIELDS;
    // The sum is 64-bit, so no biClrUsed overflows it. An 8-bit image with a 40-byte header and
    // biClrUsed 0 gives 40 + 4 * 256 = 1064.
    return *headerSize + (masks ? LaterHeaderMaskBytes : 0) + 4 * n;
}

std::uint32_t ProfileDataOffset(const TByteReader& Header) {
    if (Header.U32(InfoField::Size) != std::uint32_t(MaxInfoHeaderSize) || !Header.Has(0, MaxInfoHeaderSize))
        return 0;
    const std::uint32_t type = *Header.U32(InfoField::ColorSpaceType);
    if (type != ProfileEmbedded && type != ProfileLinked) return 0;
    return *Header.U32(InfoField::ProfileData);
}

}  // namespace zv
