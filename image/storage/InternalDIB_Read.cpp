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

// The fields of the file header that place the pixels.
struct TFileHeader {
    std::uint32_t Size;     // bfSize: where the file ends
    std::uint32_t OffBits;  // bfOffBits: where the pixels begin
};

bool FitsInt32(std::int64_t Value) {
    return Value >= INT32_MIN && Value <= INT32_MAX;
}

void CheckBitCount(WORD b) {
    if (!IsInfoBitCount(b)) throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid BitCout");
}

// Moves Count bytes on, which the reader does not keep, also where the stream cannot seek.
void Skip(TStream& Stream, std::int64_t Count) {
    if (!FitsInt32(Count)) InvalidWidthOrHeight();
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
std::int64_t ReadLaterInfoHeader(TStream& Stream, TZvDIBRecord& Record, const TFileHeader& File) {
    std::uint8_t header[MaxInfoHeaderSize];
    const std::uint32_t headerSize = Record.Header.biSize;
    WriteLE32(header + InfoField::Size, headerSize);
    Stream.ReadBuffer(header + 4, headerSize - 4);
    const std::int64_t colorsAt = TakeLaterInfoHeader(header, Record);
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

std::int64_t ReadBitmapFileHeaders(TStream& Stream, TZvDIBRecord& Record) {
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
        S = ReadLaterInfoHeader(Stream, Record, file);
    } else {
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size");
    }
    CheckWidthAndHeight(h);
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
        // bfSize too small, or bfOffBits at or past the end: a malformed file, not a want of memory.
        if (S <= 0) throw EZvDIBInvalidDIBFile("TZvInternalDIB.LoadFromFile: File type is invalid");
        if (!FitsInt32(S)) InvalidWidthOrHeight();
        AllocatePixels(record, PixelMemorySize(h, S));
        Stream.ReadBuffer(record.Bits, S);
    }
    guard.Dismiss();
    InstallDIB(record);
}

}  // namespace zv
