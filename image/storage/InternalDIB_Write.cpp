// The bitmap file writer: a fresh file header, then the held header, colour table and pixel memory.
#include <cstring>

#include "image/storage/BmpHeaders.h"
#include "image/storage/InternalDIB.h"

namespace zv {

void TZvInternalDIB::SaveToStream(TStream& Stream) const {
    const TWrittenColorTable written = WrittenColorTable(FDIB.Header);
    const std::uint32_t tableBytes = 4 * written.Entries;
    const std::uint32_t offBits = FileHeaderSize + sizeof(BITMAPINFOHEADER) + tableBytes;
    // The file header, header and colour table in one write, then the pixels.
    std::uint8_t head[FileHeaderSize + sizeof(BITMAPINFOHEADER) + 4 * MaxColorTableEntries] = {};
    WriteLE16(head + FileField::Type, BitmapFileType);
    WriteLE32(head + FileField::Size, offBits + static_cast<std::uint32_t>(FDIB.Size));
    WriteLE32(head + FileField::OffBits, offBits);
    std::memcpy(head + FileHeaderSize, &written.Header, sizeof(BITMAPINFOHEADER));
    std::memcpy(head + FileHeaderSize + sizeof(BITMAPINFOHEADER), FDIB.Colors, tableBytes);
    Stream.WriteBuffer(head, offBits);
    Stream.WriteBuffer(FDIB.Bits, FDIB.Size);
}

}  // namespace zv
