// The layout of a device-independent bitmap, for every layer that reads or lays out one: the header kinds,
// their sizes and field offsets, rows and their stride, the bit counts, the run-length escape codes, and
// little-endian field access (with a bounds-checked reader for bytes from outside).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/system/WinTypes.h"

namespace zv {

// ---- Headers

inline constexpr std::int64_t FileHeaderSize = 14;
inline constexpr std::int64_t CoreHeaderSize = 12;
inline constexpr std::int64_t InfoHeaderSize = 40;
// The later info headers extend the 40-byte one: its fields first, then the red, green and blue masks at
// 40 (52 bytes), the alpha mask (56), the colour space, its end points and gammas (108), and the rendering
// intent with the place and size of a colour profile (124). Their colour table follows the header.
inline constexpr std::int64_t MaxInfoHeaderSize = 124;
inline constexpr std::int64_t LaterHeaderMaskBytes = 12;  // red, green, blue at offset 40

// Byte offsets of the fields of the file header, counted from its start.
namespace FileField {
inline constexpr std::int64_t Type = 0;
inline constexpr std::int64_t Size = 2;
inline constexpr std::int64_t OffBits = 10;
}  // namespace FileField

// Byte offsets of the fields of a 12-byte core header, counted from its start.
namespace CoreField {
inline constexpr std::int64_t Size = 0;
inline constexpr std::int64_t BitCount = 10;
}  // namespace CoreField

// Byte offsets of the fields of an info header (40 bytes and the later ones), counted from its start.
namespace InfoField {
inline constexpr std::int64_t Size = 0;
inline constexpr std::int64_t Width = 4;
inline constexpr std::int64_t Height = 8;
inline constexpr std::int64_t Planes = 12;
inline constexpr std::int64_t BitCount = 14;
inline constexpr std::int64_t Compression = 16;
inline constexpr std::int64_t SizeImage = 20;
inline constexpr std::int64_t XPelsPerMeter = 24;
inline constexpr std::int64_t YPelsPerMeter = 28;
inline constexpr std::int64_t ClrUsed = 32;
inline constexpr std::int64_t Masks = 40;
inline constexpr std::int64_t ColorSpaceType = 56;
// Where the profile data of a 124-byte header begin, counted from the header's start, and their size.
inline constexpr std::int64_t ProfileData = 112;
inline constexpr std::int64_t ProfileSize = 116;
}  // namespace InfoField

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

// ---- Rows

// The number of rows: the magnitude of biHeight (negative for a top-down image).
constexpr std::int64_t RowCount(const BITMAPINFOHEADER& Header) {
    return Header.biHeight < 0 ? -std::int64_t(Header.biHeight) : std::int64_t(Header.biHeight);
}

// Bytes of one row of Width pixels of BitCount bits, padded to four bytes.
constexpr std::int64_t LineSize(std::int64_t Width, std::int64_t BitCount) {
    return (Width * BitCount + 31) / 32 * 4;
}

// ---- Bit counts

// The depths an image is held in: 1, 4, 8 and 24 bits, the depths of a core header too.
constexpr bool IsHeldBitCount(int BitCount) {
    return BitCount == 1 || BitCount == 4 || BitCount == 8 || BitCount == 24;
}

// The depths an info header may give its pixels: the held ones, and 16 and 32 bits.
constexpr bool IsInfoBitCount(int BitCount) {
    return IsHeldBitCount(BitCount) || BitCount == 16 || BitCount == 32;
}

// 1 bit: 2 colours, 4 bits: 16, 8 bits: 256, anything else 0.
// The index of pixel X of a row of 1-, 2-, 4- or 8-bit pixels, the leftmost pixel of a byte in its high
// bits. For code that looks at a pixel here and there; the converters' loops take a row at a time.
constexpr int PixelIndex(const std::uint8_t* Row, std::int64_t X, int BitCount) {
    const std::int64_t bit = X * BitCount;
    return (Row[bit / 8] >> (8 - BitCount - bit % 8)) & ((1 << BitCount) - 1);
}

constexpr std::int32_t ColorCountOf(std::int32_t BitCount) {
    switch (BitCount) {
        case 1:
            return 2;
        case 4:
            return 16;
        case 8:
            return 256;
        default:
            return 0;
    }
}

// The colour-table entries an info header gives: biClrUsed, or for 0 the 2^bitcount of a palette depth
// (none for 16 bits and up).
constexpr std::int64_t ColorTableEntries(std::uint32_t ClrUsed, std::int32_t BitCount) {
    return ClrUsed != 0 ? std::int64_t(ClrUsed) : ColorCountOf(BitCount);
}

// ---- Run-length streams

// A code of two bytes whose first is Escape: the second ends the row, ends the bitmap, moves by the two
// bytes that follow, or (3 and up) gives that many pixels of absolute data.
namespace RleCode {
inline constexpr std::uint8_t Escape = 0;
inline constexpr std::uint8_t EndOfLine = 0;
inline constexpr std::uint8_t EndOfBitmap = 1;
inline constexpr std::uint8_t Delta = 2;
}  // namespace RleCode

// ---- Little-endian fields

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

// Fields of bytes from outside (a file's header, a clipboard block): a field that does not lie wholly
// inside the bytes reads as nothing, so that no read passes their end.
class TByteReader {
  public:
    TByteReader(const std::uint8_t* Bytes, std::int64_t Size) : FBytes(Bytes), FSize(Bytes ? Size : 0) {}

    std::int64_t Size() const { return FSize; }
    bool Has(std::int64_t Offset, std::int64_t Count) const {
        return Offset >= 0 && Count >= 0 && Offset <= FSize && Count <= FSize - Offset;
    }
    // The Count bytes at Offset, or nullptr when they are not all there.
    const std::uint8_t* At(std::int64_t Offset, std::int64_t Count) const {
        return Has(Offset, Count) ? FBytes + Offset : nullptr;
    }
    std::optional<std::uint16_t> U16(std::int64_t Offset) const {
        if (!Has(Offset, 2)) return std::nullopt;
        return ReadLE16(FBytes + Offset);
    }
    std::optional<std::uint32_t> U32(std::int64_t Offset) const {
        if (!Has(Offset, 4)) return std::nullopt;
        return ReadLE32(FBytes + Offset);
    }

  private:
    const std::uint8_t* FBytes;
    std::int64_t FSize;
};

// ---- Packed DIBs

// Where the colour table ends in a packed DIB (header, the masks behind a 40-byte bit-field header, and
// the colour table), or 0 when its header size is none a reader takes or the bytes are shorter than it.
std::int64_t PackedHeaderLength(const TByteReader& Dib);

// Where the profile data of a 124-byte header begin, counted from the header's start, when its colour
// space names an embedded or linked profile; 0 for any other header, or one shorter than 124 bytes.
std::uint32_t ProfileDataOffset(const TByteReader& Header);

}  // namespace zv
