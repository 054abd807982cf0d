#include "image/storage/BmpHeaders.h"

#include <algorithm>
#include <cstring>

namespace zv {

std::int64_t TakeLaterInfoHeader(const std::uint8_t* Header, TZvDIBRecord& Record) {
    std::memcpy(&Record.Header, Header, InfoHeaderSize);
    Record.Header.biSize = InfoHeaderSize;
    if (Record.Header.biCompression != BI_BITFIELDS) return 0;
    std::memcpy(Record.ColorBytes(), Header + InfoField::Masks, LaterHeaderMaskBytes);
    return LaterHeaderMaskBytes;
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
