// Little-endian field access, the header sizes and the core and later info headers shared by the bitmap
// file and packed-DIB readers, their writers and the clipboard backend.
#pragma once

#include <cstdint>

#include "image/storage/DIBRecord.h"
#include "platform/Streams.h"
#include "platform/WinTypes.h"

namespace zv {

inline std::uint16_t ReadLE16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
inline std::uint32_t ReadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline void WriteLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void WriteLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

inline constexpr std::int64_t FileHeaderSize = 14;
inline constexpr std::int64_t CoreHeaderSize = 12;
inline constexpr std::int64_t InfoHeaderSize = 40;
// The later info headers extend the 40-byte one: its fields first, then the red, green and blue masks at
// 40 (52 bytes), the alpha mask (56), the colour space, its end points and gammas (108), and the rendering
// intent with the place and size of a colour profile (124). Their colour table follows the header.
inline constexpr std::int64_t MaxInfoHeaderSize = 124;
inline constexpr std::int64_t LaterHeaderMaskBytes = 12;  // red, green, blue at offset 40

// 52, 56, 108 or 124.
constexpr bool IsLaterInfoHeader(std::uint32_t Size) {
    return Size == 52 || Size == 56 || Size == 108 || Size == 124;
}
// A header size that a reader takes: 12, 40 or a later info header.
constexpr bool IsReadableHeaderSize(std::uint32_t Size) {
    return Size == CoreHeaderSize || Size == InfoHeaderSize || IsLaterInfoHeader(Size);
}
// biCompression 4 and 5: a JPEG or PNG image inside the bitmap, which no reader takes.
constexpr bool IsEmbeddedImage(DWORD Compression) {
    return Compression == 4 || Compression == 5;
}

// Takes a later info header into Record in the form the same image has with a 40-byte header: the
// 40-byte fields (biSize 40), and for bit fields the header's masks at the start of the colour table,
// where the masks behind a 40-byte header are held. Returns where the colours go in the colour-table
// bytes: 12 behind the masks, else 0.
std::int64_t TakeLaterInfoHeader(const std::uint8_t* Header, TZvDIBRecord& Record);

// Where the colour table ends in a packed DIB (header, the masks behind a 40-byte bit-field header, and
// the colour table), or 0 when its header size is none a reader takes or the block is shorter than it.
std::int64_t PackedHeaderLength(const std::uint8_t* Dib, std::int64_t Size);

// The profile fields of a 124-byte header: where the data begin, counted from the header's start, and
// their size.
inline constexpr std::size_t ProfileDataField = 112;
inline constexpr std::size_t ProfileSizeField = 116;
// Where the profile data of a 124-byte header begin, counted from the header's start, when its colour
// space names an embedded or linked profile; 0 for any other header.
std::uint32_t ProfileDataOffset(const std::uint8_t* Header, std::uint32_t HeaderSize);

// The fields of a 12-byte core header after its size field.
struct TBmpCoreHeaderRest {
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
};
static_assert(sizeof(TBmpCoreHeaderRest) == 8);

// Turns a core header and its RGBTRIPLE table into the held 40-byte header and RGBQUAD table. Width and
// height are taken as unsigned, so a core image is never top-down.
void ConvertCoreHeader(const TBmpCoreHeaderRest& Core, const RGBTRIPLE* Triples, TZvDIBRecord& Record);

// Reads the file header, the info or core header and the colour table of a bitmap file at the stream's
// position into Record, in the held 40-byte form, and leaves the stream where the pixels begin. Returns
// the pixel byte count S the file gives. Raises the bitmap reader's exceptions; reads no pixel.
std::int64_t ReadBitmapFileHeaders(TStream& Stream, TZvDIBRecord& Record);

// What the writers put behind the header: the header as held with biClrUsed as written, and the count
// of colour-table entries. A palette image whose biClrUsed is 0 still has its 2^bitcount entries written,
// since every reader takes that many for 0, and the header keeps the 0. A 1- or 4-bit image has at most
// 2 or 16 written: no pixel reaches the others, and other programs refuse a longer table.
struct TWrittenColorTable {
    BITMAPINFOHEADER Header;
    std::uint32_t Entries;
};
TWrittenColorTable WrittenColorTable(const BITMAPINFOHEADER& Header);

}  // namespace zv
