// The bitmap file writer: a fresh file header, then the held header, colour table and pixel memory.
#include <cstring>

#include "image/storage/BmpHeaders.h"
#include "image/storage/InternalDIB.h"
#include "platform/system/Streams.h"

namespace zv {

std::uint32_t WriteBitmapFileHead(const TZvDIBRecord& Record, std::int64_t PixelBytes, std::uint8_t* Head) {
    const TWrittenColorTable written = WrittenColorTable(Record.Header);
    const std::uint32_t tableBytes = 4 * written.Entries;
    const std::uint32_t offBits = FileHeaderSize + sizeof(BITMAPINFOHEADER) + tableBytes;
    std::memset(Head, 0, FileHeaderSize);
    WriteLE16(Head + FileField::Type, BitmapFileType);
    WriteLE32(Head + FileField::Size, offBits + static_cast<std::uint32_t>(PixelBytes));
    WriteLE32(Head + FileField::OffBits, offBits);
    std::memcpy(Head + FileHeaderSize, &written.Header, sizeof(BITMAPINFOHEADER));
    std::memcpy(Head + FileHeaderSize + sizeof(BITMAPINFOHEADER), Record.Colors, tableBytes);
    return offBits;
}

void TZvInternalDIB::SaveToStream(TStream& Stream) const {
    // The file header, header and colour table, then the pixels, in one write where the stream can.
    std::uint8_t head[MaxBitmapFileHeadSize];
    const TStreamPiece pieces[] = {{head, WriteBitmapFileHead(FDIB, FDIB.Size, head)},
                                   {FDIB.Bits, FDIB.Size}};
    Stream.WritePieces(pieces);
}

}  // namespace zv
