// The bitmap file reader: the headers and colour table through ReadBitmapFileHeaders, then the pixel data,
// read into fresh pixel memory or expanded row by row from bit fields.
#include <algorithm>

#include "image/storage/BitfieldExpansion.h"
#include "image/storage/BmpHeaders.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelLimit.h"
#include "image/storage/PixelMemory.h"

namespace zv {

namespace {

bool HasBitfieldPixels(const BITMAPINFOHEADER& Header) {
    return Header.biBitCount == 16 || Header.biBitCount == 32;
}

// S as the pixels read as they stand take it: a count that the file does not give is malformed.
void CheckVerbatimByteCount(std::int64_t S) {
    // bfSize too small, or bfOffBits at or past the end: a malformed file, not a want of memory.
    if (S <= 0) throw EZvDIBInvalidDIBFile("TZvInternalDIB.LoadFromFile: File type is invalid");
    CheckByteCount(S);
}

// How many of the S pixel bytes to read the reader may count as overwritten (AllocatePixels): all of
// them below PopulatedPixelBytes, else those that Stream still holds (0 when it cannot tell), so that a
// file that claims more pixels than it holds has no memory populated for them.
std::int64_t OverwrittenPixelBytes(TStream& Stream, std::int64_t S) {
    if (S < PopulatedPixelBytes) return S;
    const std::int64_t position = Stream.GetPosition();
    const std::int64_t size = Stream.GetSize();
    return position >= 0 && size >= position ? std::min(S, size - position) : 0;
}

}  // namespace

std::int64_t ReadVerbatimPixelLayout(TStream& Stream, TZvDIBRecord& Record) {
    const std::int64_t S = ReadBitmapFileHeaders(Stream, Record);
    CheckPixelLimit(Record.Header, "TZvInternalDIB.LoadFromStream");
    if (HasBitfieldPixels(Record.Header)) return 0;
    CheckVerbatimByteCount(S);
    return PixelMemorySize(Record.Header, S) == S ? S : 0;
}

void TZvInternalDIB::LoadFromStream(TStream& Stream) {
    TZvDIBRecord record;
    const BITMAPINFOHEADER& h = record.Header;
    std::uint32_t alphaMask = 0;
    const std::int64_t S = ReadBitmapFileHeaders(Stream, record, &alphaMask);
    std::shared_ptr<const TZvTransparencyMask> transparency;
    CheckPixelLimit(h, "TZvInternalDIB.LoadFromStream");

    TPixelMemoryGuard guard(record);
    if (HasBitfieldPixels(h)) {
        if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)
            throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Masks");
        const std::int64_t sourceLine = BitfieldSourceLineSize(h.biWidth, h.biBitCount);
        ExpandBitfields(
            record, [&](std::int64_t, std::uint8_t* row) { Stream.ReadBuffer(row, sourceLine); }, alphaMask,
            transparency);
    } else {
        CheckVerbatimByteCount(S);
        AllocatePixels(record, PixelMemorySize(h, S), OverwrittenPixelBytes(Stream, S));
        Stream.ReadBuffer(record.Bits, S);
    }
    guard.Dismiss();
    InstallLoadedDIB(record, TZvImageFormat::Bitmap, std::move(transparency));
}

}  // namespace zv
