#include "image/storage/BmpHeaders.h"

#include <algorithm>
#include <cstring>

#include "image/storage/DIBErrors.h"

namespace zv {

std::int64_t TakeLaterInfoHeader(const std::uint8_t* Header, TZvDIBRecord& Record) {
    std::memcpy(&Record.Header, Header, InfoHeaderSize);
    Record.Header.biSize = InfoHeaderSize;
    if (Record.Header.biCompression != BI_BITFIELDS) return 0;
    std::memcpy(Record.ColorBytes(), Header + InfoField::Masks, LaterHeaderMaskBytes);
    return LaterHeaderMaskBytes;
}

void ConvertCoreHeader(const TBmpCoreHeaderRest& Core, const RGBTRIPLE* Triples, TZvDIBRecord& Record) {
    const std::int32_t n = ColorCountOf(Core.bcBitCount);
    BITMAPINFOHEADER& h = Record.Header;
    h = BITMAPINFOHEADER{};
    h.biSize = InfoHeaderSize;
    h.biWidth = Core.bcWidth;
    h.biHeight = Core.bcHeight;
    h.biPlanes = Core.bcPlanes;
    h.biBitCount = Core.bcBitCount;
    h.biClrUsed = static_cast<DWORD>(n);
    for (std::int32_t i = 0; i < n; ++i)
        Record.Colors[i] = RGBQUAD{Triples[i].rgbtBlue, Triples[i].rgbtGreen, Triples[i].rgbtRed, 0};
}

void InvalidWidthOrHeight() {
    throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Width or Height");
}

void CheckWidthAndHeight(const BITMAPINFOHEADER& Header) {
    if (Header.biWidth <= 0 || Header.biHeight == 0 || Header.biHeight == INT32_MIN) InvalidWidthOrHeight();
}

std::int64_t PixelMemorySize(const BITMAPINFOHEADER& Header, std::int64_t S) {
    if (S <= 0 || Header.biCompression != BI_RGB) return S;
    // Width and height may each be near 2^31, so the product is checked before it is formed.
    const std::int64_t rows = RowCount(Header);
    const std::int64_t line = LineSize(Header.biWidth, Header.biBitCount);
    if (line > INT32_MAX / rows) InvalidWidthOrHeight();
    return std::max(S, rows * line);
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
