// The bitmap file writer: a fresh file header, then the held header, colour table and pixel memory.
#include "image/storage/BmpHeaders.h"
#include "image/storage/InternalDIB.h"

namespace zv {

namespace {

// Entries written behind the header. A palette image whose biClrUsed is 0 still has its 2^bitcount
// entries written, since every reader takes that many for 0; the header keeps the 0.
std::uint32_t ColorTableEntriesToWrite(const BITMAPINFOHEADER& h) {
    if (h.biClrUsed == 0) return static_cast<std::uint32_t>(ColorCountOf(h.biBitCount));
    return h.biClrUsed;
}

}  // namespace

void TZvInternalDIB::SaveToStream(TStream& Stream) const {
    const std::uint32_t n = ColorTableEntriesToWrite(FDIB.Header);
    const std::uint32_t offBits = 14 + sizeof(BITMAPINFOHEADER) + 4 * n;
    std::uint8_t fileHeader[14] = {};
    WriteLE16(fileHeader, BitmapFileType);
    WriteLE32(fileHeader + 2, offBits + static_cast<std::uint32_t>(FDIB.Size));
    WriteLE32(fileHeader + 10, offBits);
    Stream.WriteBuffer(fileHeader, sizeof(fileHeader));
    Stream.WriteBuffer(&FDIB.Header, sizeof(BITMAPINFOHEADER) + 4 * n);
    Stream.WriteBuffer(FDIB.Bits, FDIB.Size);
}

}  // namespace zv
