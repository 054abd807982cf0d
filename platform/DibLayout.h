// The layout of a device-independent bitmap, for every layer that reads or lays out one: rows and their
// stride, the bit counts, the run-length escape codes, and little-endian field access (with a
// bounds-checked reader for bytes from outside).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/WinTypes.h"

namespace zv {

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

}  // namespace zv
