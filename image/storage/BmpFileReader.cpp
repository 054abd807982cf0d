// The bitmap file reader: a file header, a 40-byte info header or a 12-byte core header, the colour
// table (behind three masks for bit fields) and the pixel data.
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

constexpr std::int64_t FileHeaderSize = 14;
constexpr std::int64_t InfoHeaderSize = 40;
constexpr std::int64_t CoreHeaderSize = 12;

[[noreturn]] void InvalidWidthOrHeight() {
    throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Width or Height");
}

bool FitsInt32(std::int64_t Value) {
    return Value >= INT32_MIN && Value <= INT32_MAX;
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

void TZvInternalDIB::LoadFromStream(TStream& Stream) {
    std::uint8_t fileHeader[FileHeaderSize];
    Stream.ReadBuffer(fileHeader, FileHeaderSize);
    if (ReadLE16(fileHeader) != BitmapFileType)
        throw EZvDIBInvalidDIBFile("TZvInternalDIB.LoadFromFile: File type is invalid");
    const std::uint32_t fileSize = ReadLE32(fileHeader + 2);

    TZvDIBRecord record;
    BITMAPINFOHEADER& h = record.Header;
    Stream.ReadBuffer(&h.biSize, 4);
    std::int64_t S = 0;
    if (h.biSize == InfoHeaderSize) {
        Stream.ReadBuffer(reinterpret_cast<std::uint8_t*>(&h) + 4, InfoHeaderSize - 4);
        const WORD b = h.biBitCount;
        if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
            throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid BitCout");
        S = ReadInfoColorTable(Stream, record, fileSize);
    } else if (h.biSize == CoreHeaderSize) {
        S = ReadCoreHeader(Stream, record, fileSize);
    } else {
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size");
    }
    // A height of -2^31 has no magnitude in 32 bits.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) InvalidWidthOrHeight();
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
