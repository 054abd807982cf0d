// The bitmap file reader: a file header, a 40-byte info header, a later info header or a 12-byte core
// header, the colour table (behind three masks for bit fields with a 40-byte header) and the pixel data.
#include <bit>
#include <cstring>

#include "image/storage/BitfieldExpansion.h"
#include "image/storage/BmpHeaders.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelLimit.h"
#include "image/storage/PixelMemory.h"

namespace zv {

static_assert(std::endian::native == std::endian::little, "headers are read in place");

namespace {

[[noreturn]] void InvalidWidthOrHeight() {
    throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Width or Height");
}

bool FitsInt32(std::int64_t Value) {
    return Value >= INT32_MIN && Value <= INT32_MAX;
}

void CheckBitCount(WORD b) {
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid BitCout");
}

// Reads the colour table of an info header (behind the masks for bit fields) and skips the entries past
// 256. Returns the pixel byte count S that bfSize leaves.
std::int64_t ReadInfoColorTable(TStream& Stream, TZvDIBRecord& Record, std::uint32_t FileSize) {
    BITMAPINFOHEADER& h = Record.Header;
    if (h.biClrUsed == 0) h.biClrUsed = static_cast<DWORD>(ColorCountOf(h.biBitCount));
    const std::int64_t n = h.biClrUsed;
    const std::int64_t masks = h.biCompression == BI_BITFIELDS ? 3 : 0;
    Stream.ReadBuffer(Record.ColorBytes(), 4 * (std::min<std::int64_t>(n, MaxColorTableEntries) + masks));
    if (n > MaxColorTableEntries) {
        const std::int64_t skip = 4 * (n - MaxColorTableEntries);
        if (!FitsInt32(skip)) InvalidWidthOrHeight();
        SkipBytes(Stream, skip);
        h.biClrUsed = MaxColorTableEntries;
    }
    return std::int64_t(FileSize) - FileHeaderSize - InfoHeaderSize - 4 * n;
}

// Reads the rest of a later info header, its colour table, and moves on to the pixels: they begin at
// bfOffBits when that lies at or past the table's end, else right behind the table, and they end at the
// file's end (bfSize) or where profile data that follow them begin. Returns S.
std::int64_t ReadLaterInfoHeader(TStream& Stream, TZvDIBRecord& Record, const std::uint8_t* FileHeader) {
    std::uint8_t header[MaxInfoHeaderSize];
    const std::uint32_t headerSize = Record.Header.biSize;
    WriteLE32(header, headerSize);
    Stream.ReadBuffer(header + 4, headerSize - 4);
    const std::int64_t colorsAt = TakeLaterInfoHeader(header, Record);
    BITMAPINFOHEADER& h = Record.Header;
    if (IsEmbeddedImage(h.biCompression))
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size");
    CheckBitCount(h.biBitCount);

    if (h.biClrUsed == 0) h.biClrUsed = static_cast<DWORD>(ColorCountOf(h.biBitCount));
    const std::int64_t n = h.biClrUsed;
    const std::int64_t held = std::min<std::int64_t>(n, MaxColorTableEntries);
    Stream.ReadBuffer(Record.ColorBytes() + colorsAt, 4 * held);
    const std::int64_t pixelsAt =
        std::max<std::int64_t>(FileHeaderSize + headerSize + 4 * n, ReadLE32(FileHeader + 10));
    const std::int64_t skip = pixelsAt - (FileHeaderSize + headerSize + 4 * held);
    if (skip > 0) {
        if (!FitsInt32(skip)) InvalidWidthOrHeight();
        SkipBytes(Stream, skip);
    }
    h.biClrUsed = static_cast<DWORD>(held);

    std::int64_t pixelsEnd = ReadLE32(FileHeader + 2);
    const std::uint32_t profileAt = ProfileDataOffset(header, headerSize);
    if (profileAt != 0 && FileHeaderSize + profileAt > pixelsAt)
        pixelsEnd = std::min(pixelsEnd, FileHeaderSize + profileAt);
    return pixelsEnd - pixelsAt;
}

// Reads a core header and its triples into the held 40-byte form. Returns S.
std::int64_t ReadCoreHeader(TStream& Stream, TZvDIBRecord& Record, std::uint32_t FileSize) {
    TBmpCoreHeaderRest core;
    Stream.ReadBuffer(&core, sizeof(core));
    if (core.bcBitCount != 1 && core.bcBitCount != 4 && core.bcBitCount != 8 && core.bcBitCount != 24)
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid BitCount");
    const std::int32_t n = ColorCountOf(core.bcBitCount);
    RGBTRIPLE triples[MaxColorTableEntries];
    Stream.ReadBuffer(triples, 3 * n);
    ConvertCoreHeader(core, triples, Record);
    return std::int64_t(FileSize) - FileHeaderSize - CoreHeaderSize - 3 * n;
}

// Uncompressed rows get at least the memory their rows need; what the file lacks stays zero.
std::int64_t PixelMemorySize(const BITMAPINFOHEADER& h, std::int64_t S) {
    if (S <= 0 || h.biCompression != BI_RGB) return S;
    const std::int64_t rows = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    // Width and height may each be near 2^31, so the product is checked before it is formed.
    const std::int64_t line = LineSize(h.biWidth, h.biBitCount);
    if (line > INT32_MAX / rows) InvalidWidthOrHeight();
    return std::max(S, rows * line);
}

}  // namespace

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

std::int64_t ReadBitmapFileHeaders(TStream& Stream, TZvDIBRecord& Record) {
    std::uint8_t fileHeader[FileHeaderSize];
    Stream.ReadBuffer(fileHeader, FileHeaderSize);
    if (ReadLE16(fileHeader) != BitmapFileType)
        throw EZvDIBInvalidDIBFile("TZvInternalDIB.LoadFromFile: File type is invalid");
    const std::uint32_t fileSize = ReadLE32(fileHeader + 2);

    BITMAPINFOHEADER& h = Record.Header;
    Stream.ReadBuffer(&h.biSize, 4);
    std::int64_t S = 0;
    if (h.biSize == InfoHeaderSize) {
        Stream.ReadBuffer(reinterpret_cast<std::uint8_t*>(&h) + 4, InfoHeaderSize - 4);
        CheckBitCount(h.biBitCount);
        S = ReadInfoColorTable(Stream, Record, fileSize);
    } else if (h.biSize == CoreHeaderSize) {
        S = ReadCoreHeader(Stream, Record, fileSize);
    } else if (IsLaterInfoHeader(h.biSize)) {
        S = ReadLaterInfoHeader(Stream, Record, fileHeader);
    } else {
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size");
    }
    // A height of -2^31 has no magnitude in 32 bits.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) InvalidWidthOrHeight();
    return S;
}

void TZvInternalDIB::LoadFromStream(TStream& Stream) {
    TZvDIBRecord record;
    const BITMAPINFOHEADER& h = record.Header;
    const std::int64_t S = ReadBitmapFileHeaders(Stream, record);
    CheckPixelLimit(h, "TZvInternalDIB.LoadFromStream");

    TPixelMemoryGuard guard(record);
    if (h.biBitCount == 16 || h.biBitCount == 32) {
        if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)
            throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Masks");
        const std::int64_t sourceLine = BitfieldSourceLineSize(h.biWidth, h.biBitCount);
        ExpandBitfields(record, [&](std::int64_t, std::uint8_t* row) { Stream.ReadBuffer(row, sourceLine); });
    } else {
        if (!FitsInt32(S)) InvalidWidthOrHeight();
        AllocatePixels(record, PixelMemorySize(h, S));
        Stream.ReadBuffer(record.Bits, S);
    }
    guard.Dismiss();
    InstallDIB(record);
}

}  // namespace zv
