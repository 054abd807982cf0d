// A tiny builder of bitmap files for tests: fill in what the case is about, Build() the bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/system/Streams.h"

namespace zv::test {

using Bytes = std::vector<std::uint8_t>;

struct TBmpBuilder {
    std::uint16_t Type = 0x4D42;
    std::optional<std::uint32_t> FileSize;  // bfSize; default: the length of the file
    std::uint32_t HeaderSize = 40;          // 40 writes an info header, 12 a core header, others a stub
    std::optional<std::uint32_t> OffBits;   // bfOffBits; default: where the pixels are
    std::int32_t Width = 1;
    std::int32_t Height = 1;
    std::uint16_t Planes = 1;
    std::uint16_t BitCount = 24;
    std::uint32_t Compression = 0;
    std::uint32_t SizeImage = 0;
    std::uint32_t ClrUsed = 0;
    std::vector<std::uint32_t> Masks;  // behind a 40-byte header; inside a later one (52 bytes and more)
    // Later headers of 108 and 124 bytes: the colour-space type, and profile data written behind the
    // pixels (their place and size go into a 124-byte header).
    std::uint32_t ColorSpaceType = 0;
    Bytes Profile;
    Bytes ColorTable;  // raw colour-table bytes (4 per entry, or 3 for a core header)
    Bytes Gap;         // bytes between the colour table and the pixels
    Bytes Pixels;

    Bytes Build() const;

    // A colour table of Count RGBQUAD entries where entry i is (blue i, green i + 1, red i + 2, reserved 0).
    static Bytes RampColors(int Count);
};

// Colour-space types of a later header.
inline constexpr std::uint32_t ColorSpaceSRGB = 0x73524742;
inline constexpr std::uint32_t ProfileEmbedded = 0x4D424544;
inline constexpr std::uint32_t ProfileLinked = 0x4C494E4B;

void PutLE16(Bytes& Out, std::uint16_t Value);
void PutLE32(Bytes& Out, std::uint32_t Value);
void PutLE32At(Bytes& Out, std::size_t At, std::uint32_t Value);
// Values as little-endian 16- or 32-bit fields, one after the other.
Bytes LE16s(std::initializer_list<std::uint16_t> Values);
Bytes LE32s(std::initializer_list<std::uint32_t> Values);
std::uint32_t GetLE32(const Bytes& In, std::size_t At);

// A memory stream holding the bytes, positioned at 0.
void FillStream(TMemoryStream& Stream, const Bytes& Content);
Bytes StreamBytes(const TMemoryStream& Stream);

}  // namespace zv::test
