#include "image/storage/BmpHeaders.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

// Offsets in a later info header.
constexpr std::size_t MasksAt = 40;
constexpr std::size_t ColorSpaceTypeAt = 56;
// Colour-space types that place a profile behind the header: its bytes ("MBED") or a file name ("LINK").
constexpr std::uint32_t ProfileEmbedded = 0x4D424544;
constexpr std::uint32_t ProfileLinked = 0x4C494E4B;

}  // namespace

std::int64_t TakeLaterInfoHeader(const std::uint8_t* Header, TZvDIBRecord& Record) {
    std::memcpy(&Record.Header, Header, InfoHeaderSize);
    Record.Header.biSize = InfoHeaderSize;
    if (Record.Header.biCompression != BI_BITFIELDS) return 0;
    std::memcpy(Record.ColorBytes(), Header + MasksAt, LaterHeaderMaskBytes);
    return LaterHeaderMaskBytes;
}

std::int64_t PackedHeaderLength(const std::uint8_t* Dib, std::int64_t Size) {
    if (Size < 4) return 0;
    const std::uint32_t headerSize = ReadLE32(Dib);
    if (!IsReadableHeaderSize(headerSize) || Size < headerSize) return 0;
    if (headerSize == CoreHeaderSize)
        return CoreHeaderSize + 3 * std::int64_t(ColorCountOf(ReadLE16(Dib + 10)));
    const std::uint32_t clrUsed = ReadLE32(Dib + 32);
    const std::int64_t n = clrUsed != 0 ? clrUsed : ColorCountOf(ReadLE16(Dib + 14));
    const bool masks = headerSize == InfoHeaderSize && ReadLE32(Dib + 16) == BI_BITFIELDS;
    return headerSize + (masks ? LaterHeaderMaskBytes : 0) + 4 * n;
}

std::uint32_t ProfileDataOffset(const std::uint8_t* Header, std::uint32_t HeaderSize) {
    if (HeaderSize != MaxInfoHeaderSize) return 0;
    const std::uint32_t type = ReadLE32(Header + ColorSpaceTypeAt);
    if (type != ProfileEmbedded && type != ProfileLinked) return 0;
    return ReadLE32(Header + ProfileDataField);
}

TWrittenColorTable WrittenColorTable(const BITMAPINFOHEADER& Header) {
    TWrittenColorTable written{Header, Header.biClrUsed};
    const std::uint32_t colorCount = static_cast<std::uint32_t>(ColorCountOf(Header.biBitCount));
    if (written.Entries == 0) written.Entries = colorCount;
    if (Header.biBitCount == 1 || Header.biBitCount == 4) {
        written.Entries = std::min(written.Entries, colorCount);
        written.Header.biClrUsed = std::min(Header.biClrUsed, colorCount);
    }
    return written;
}

}  // namespace zv
