// Small images for converter and dispatch tests: records with pixel memory of their own, storages that
// hold a given image, and a snapshot that tells whether a storage was left exactly as it was.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "image/storage/InternalDIB.h"
#include "tests/support/OwnedRecord.h"

namespace zv::test {

using Bytes = std::vector<std::uint8_t>;

struct TImageShape {
    LONG Width = 1;
    LONG Height = 1;  // negative: top-down
    WORD BitCount = 8;
    DWORD Compression = BI_RGB;
    DWORD ClrUsed = 0;  // 0: the colour count of the bit count
};

// A record of the given shape whose colour table is entry i = (blue i, green 255 - i, red i * 7, reserved i),
// with pixel memory holding Pixels (at least one byte, so that an empty stream still has memory).
TZvDIBRecord MakeRecord(const TImageShape& Shape, const Bytes& Pixels);

// The record's pixel memory as bytes.
Bytes PixelBytes(const TZvDIBRecord& Record);

// Makes Dib hold a new image of the given shape with the given pixel memory.
void HoldImage(TZvInternalDIB& Dib, const TImageShape& Shape, const Bytes& Pixels);

// Everything a failed operation must leave as it was.
struct TStorageSnapshot {
    explicit TStorageSnapshot(const TZvInternalDIB& Dib);
    std::int32_t Size;
    HANDLE MapHandle;
    const std::uint8_t* Bits;
    BITMAPINFOHEADER Header;
    Bytes ColorTable;
    Bytes Pixels;
    HPALETTE Palette;
    bool PaletteChanged;
    std::int32_t Width;
    std::int32_t Height;
    friend bool operator==(const TStorageSnapshot&, const TStorageSnapshot&) = default;
    friend std::ostream& operator<<(std::ostream& os, const TStorageSnapshot& s);
};

}  // namespace zv::test
