#include "image/storage/BmpHeaders.h"

#include <algorithm>
#include <bit>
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

std::uint32_t LaterHeaderAlphaMask(const std::uint8_t* Header, std::uint32_t HeaderSize,
                                   const TZvDIBRecord& Record) {
    constexpr std::int64_t alphaMaskField = InfoField::Masks + 12;
    if (HeaderSize < alphaMaskField + 4 || Record.Header.biCompression != BI_BITFIELDS) return 0;
    return ReadLE32(Header + alphaMaskField);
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

void CheckByteCount(std::int64_t Count) {
    if (Count < INT32_MIN || Count > INT32_MAX) InvalidWidthOrHeight();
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

static_assert(std::endian::native == std::endian::little, "headers are read in place");

namespace {

// The fields of the file header that place the pixels.
struct TFileHeader {
    std::uint32_t Size;     // bfSize: where the file ends
    std::uint32_t OffBits;  // bfOffBits: where the pixels begin
};

void CheckBitCount(WORD b) {
    if (!IsInfoBitCount(b)) throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid BitCout");
}

// Moves Count bytes on, which the reader does not keep, also where the stream cannot seek.
void Skip(TStream& Stream, std::int64_t Count) {
    CheckByteCount(Count);
    SkipBytes(Stream, Count);
}

// Reads the colour table of an info header (behind the masks for bit fields) and skips the entries past
// 256. Returns the pixel byte count S that bfSize leaves.
std::int64_t ReadInfoColorTable(TStream& Stream, TZvDIBRecord& Record, const TFileHeader& File) {
    BITMAPINFOHEADER& h = Record.Header;
    const std::int64_t n = ColorTableEntries(h.biClrUsed, h.biBitCount);
    const std::int64_t held = std::min<std::int64_t>(n, MaxColorTableEntries);
    const std::int64_t masks = h.biCompression == BI_BITFIELDS ? 3 : 0;
    Stream.ReadBuffer(Record.ColorBytes(), 4 * (held + masks));
    if (n > held) Skip(Stream, 4 * (n - held));
    h.biClrUsed = static_cast<DWORD>(held);
    return std::int64_t(File.Size) - FileHeaderSize - InfoHeaderSize - 4 * n;
}

// Reads the rest of a later info header, its colour table, and moves on to the pixels: they begin at
// bfOffBits when that lies at or past the table's end, else right behind the table, and they end at the
// file's end (bfSize) or where profile data that follow them begin. Returns S.
std::int64_t ReadLaterInfoHeader(TStream& Stream, TZvDIBRecord& Record, const TFileHeader& File,
                                 std::uint32_t& AlphaMask) {
    std::uint8_t header[MaxInfoHeaderSize];
    const std::uint32_t headerSize = Record.Header.biSize;
    WriteLE32(header + InfoField::Size, headerSize);
    Stream.ReadBuffer(header + 4, headerSize - 4);
    const std::int64_t colorsAt = TakeLaterInfoHeader(header, Record);
    AlphaMask = LaterHeaderAlphaMask(header, headerSize, Record);
    BITMAPINFOHEADER& h = Record.Header;
    if (IsEmbeddedImage(h.biCompression))
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size");
    CheckBitCount(h.biBitCount);

    const std::int64_t n = ColorTableEntries(h.biClrUsed, h.biBitCount);
    const std::int64_t held = std::min<std::int64_t>(n, MaxColorTableEntries);
    Stream.ReadBuffer(Record.ColorBytes() + colorsAt, 4 * held);
    const std::int64_t tableEnd = FileHeaderSize + headerSize + 4 * n;
    const std::int64_t pixelsAt = std::max<std::int64_t>(tableEnd, File.OffBits);
    const std::int64_t skip = pixelsAt - (FileHeaderSize + headerSize + 4 * held);
    if (skip > 0) Skip(Stream, skip);
    h.biClrUsed = static_cast<DWORD>(held);

    std::int64_t pixelsEnd = File.Size;
    const std::uint32_t profileAt = ProfileDataOffset(TByteReader(header, headerSize));
    if (profileAt != 0 && FileHeaderSize + profileAt > pixelsAt)
        pixelsEnd = std::min(pixelsEnd, FileHeaderSize + profileAt);
    return pixelsEnd - pixelsAt;
}

// Reads a core header and its triples into the held 40-byte form. Returns S.
std::int64_t ReadCoreHeader(TStream& Stream, TZvDIBRecord& Record, const TFileHeader& File) {
    TBmpCoreHeaderRest core;
    Stream.ReadBuffer(&core, sizeof(core));
    if (!IsHeldBitCount(core.bcBitCount))
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid BitCount");
    const std::int32_t n = ColorCountOf(core.bcBitCount);
    RGBTRIPLE triples[MaxColorTableEntries];
    Stream.ReadBuffer(triples, 3 * n);
    ConvertCoreHeader(core, triples, Record);
    return std::int64_t(File.Size) - FileHeaderSize - CoreHeaderSize - 3 * n;
}

}  // namespace

std::int64_t ReadBitmapFileHeaders(TStream& Stream, TZvDIBRecord& Record, std::uint32_t* AlphaMask) {
    std::uint8_t fileBytes[FileHeaderSize];
    Stream.ReadBuffer(fileBytes, FileHeaderSize);
    const TByteReader fileHeader(fileBytes, FileHeaderSize);
    if (fileHeader.U16(FileField::Type) != BitmapFileType)
        throw EZvDIBInvalidDIBFile("TZvInternalDIB.LoadFromFile: File type is invalid");
    const TFileHeader file{*fileHeader.U32(FileField::Size), *fileHeader.U32(FileField::OffBits)};

    BITMAPINFOHEADER& h = Record.Header;
    Stream.ReadBuffer(&h.biSize, 4);
    std::int64_t S = 0;
    if (h.biSize == InfoHeaderSize) {
        Stream.ReadBuffer(reinterpret_cast<std::uint8_t*>(&h) + 4, InfoHeaderSize - 4);
        CheckBitCount(h.biBitCount);
        S = ReadInfoColorTable(Stream, Record, file);
    } else if (h.biSize == CoreHeaderSize) {
        S = ReadCoreHeader(Stream, Record, file);
    } else if (IsLaterInfoHeader(h.biSize)) {
        std::uint32_t alpha = 0;
        S = ReadLaterInfoHeader(Stream, Record, file, alpha);
        if (AlphaMask != nullptr) *AlphaMask = alpha;
    } else {
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size");
    }
    CheckWidthAndHeight(h);
    return S;
}

}  // namespace zv
