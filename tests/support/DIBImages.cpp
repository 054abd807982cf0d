/*
 * Makes small DIB records from a shape and raw bytes, installs them in a storage, and captures a
 * storage's state for comparison. MakeRecord() copies the given bytes unchanged, so row padding or
 * run-length codes have to be in them already. PixelBytes() reads them back and also supplies the
 * pixel part of a snapshot.
 */
#include "tests/support/DIBImages.h"

#include <algorithm>
#include <cstring>

#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"

namespace zv::test {

TZvDIBRecord MakeRecord(const TImageShape& Shape, const Bytes& Pixels) {
    TZvDIBRecord record;
    BITMAPINFOHEADER& h = record.Header;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = Shape.Width;
    h.biHeight = Shape.Height;
    h.biPlanes = 1;
    h.biBitCount = Shape.BitCount;
    h.biCompression = Shape.Compression;
    h.biSizeImage = Shape.Compression == BI_RGB ? 0 : DWORD(Pixels.size());
    h.biClrUsed = Shape.ClrUsed != 0 ? Shape.ClrUsed : DWORD(ColorCountOf(Shape.BitCount));
    // The casts wrap the red value at 256: entry 37 gets 259 - 256 = 3.
    for (int i = 0; i < MaxColorTableEntries; ++i)
        record.Colors[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i * 7), BYTE(i)};
    AllocatePixels(record, std::max<std::int64_t>(1, std::int64_t(Pixels.size())));
    if (!Pixels.empty()) std::memcpy(record.Bits, Pixels.data(), Pixels.size());
    // The size is that of the content, so an empty image records 0 although one byte was asked
    // for, and PixelBytes() then returns nothing.
    record.Size = std::int32_t(Pixels.size());
    return record;
}

Bytes PixelBytes(const TZvDIBRecord& Record) {
    if (Record.Bits == nullptr || Record.Size <= 0) return {};
    return Bytes(Record.Bits, Record.Bits + Record.Size);
}

void HoldImage(TZvInternalDIB& Dib, const TImageShape& Shape, const Bytes& Pixels) {
    Dib.InstallDIB(MakeRecord(Shape, Pixels));
}

// Keeps the addresses and handles as well as copies of the contents. Equal pixels at another
// address therefore make two snapshots differ, which shows that the memory was replaced.
TStorageSnapshot::TStorageSnapshot(const TZvInternalDIB& Dib)
    : Size(Dib.FDIB.Size),
      MapHandle(Dib.FDIB.MapHandle),
      Bits(Dib.FDIB.Bits),
      Header(Dib.FDIB.Header),
      ColorTable(reinterpret_cast<const std::uint8_t*>(Dib.FDIB.Colors),
                 reinterpret_cast<const std::uint8_t*>(Dib.FDIB.Colors) + ColorAndSpareBytes),
      Pixels(PixelBytes(Dib.FDIB)),
      Palette(Dib.FPalette),
      PaletteChanged(Dib.FPaletteChanged),
      Width(Dib.FWidth),
      Height(Dib.FHeight) {}

std::ostream& operator<<(std::ostream& os, const TStorageSnapshot& s) {
    return os << "{" << s.Header.biWidth << "x" << s.Header.biHeight << ", " << s.Header.biBitCount
              << " bits, compression " << s.Header.biCompression << ", " << s.Size << " bytes at "
              << static_cast<const void*>(s.Bits) << ", palette " << static_cast<const void*>(s.Palette)
              << (s.PaletteChanged ? " changed" : "") << "}";
}

}  // namespace zv::test
