// What the converters share: the source check and the destination record under construction.
#pragma once

#include <cstdint>

#include "image/storage/DIBErrors.h"
#include "image/storage/DIBRecord.h"
#include "image/storage/PixelMemory.h"

namespace zv {

// The number of rows: the magnitude of biHeight.
inline std::int64_t RowCount(const BITMAPINFOHEADER& Header) {
    return Header.biHeight < 0 ? -std::int64_t(Header.biHeight) : std::int64_t(Header.biHeight);
}

inline bool HasFormat(const TZvDIBRecord& Record, WORD BitCount, DWORD Compression) {
    return Record.Header.biBitCount == BitCount && Record.Header.biCompression == Compression;
}

// A copy of the source record with new pixel memory of its own, which is released again unless the
// finished record is handed over with CommitTo. The caller's destination is written only then, so a
// failing converter leaves it untouched.
class TDestinationRecord {
  public:
    TDestinationRecord(const TZvDIBRecord& Source, std::int64_t PixelBytes) : FRecord(Source) {
        FRecord.Size = 0;
        FRecord.MapHandle = nullptr;
        FRecord.Bits = nullptr;
        AllocatePixels(FRecord, PixelBytes);
    }
    ~TDestinationRecord() {
        if (FCommitted) return;
        try {
            ReleasePixels(FRecord);
        } catch (const EZvDIBAssert&) {
            // Unwinding already: the exception in flight is the one to report.
        }
    }
    TDestinationRecord(const TDestinationRecord&) = delete;
    TDestinationRecord& operator=(const TDestinationRecord&) = delete;

    std::uint8_t* Bits() { return FRecord.Bits; }
    BITMAPINFOHEADER& Header() { return FRecord.Header; }

    // Sets the fields every converter sets and hands the record, and with it the pixel memory, to Dest.
    void CommitTo(TZvDIBRecord& Dest, WORD BitCount, DWORD Compression, DWORD SizeImage) {
        FRecord.Header.biBitCount = BitCount;
        FRecord.Header.biCompression = Compression;
        FRecord.Header.biSizeImage = SizeImage;
        Dest = FRecord;
        FCommitted = true;
    }

  private:
    TZvDIBRecord FRecord;
    bool FCommitted = false;
};

}  // namespace zv
