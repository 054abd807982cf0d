// What every converter shares: the check of its source, made first, and the destination record it builds.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/storage/DIBErrors.h"
#include "image/storage/DIBRecord.h"
#include "image/storage/PixelMemory.h"
#include "platform/gdi/DibLayout.h"

namespace zv {

// True when the pixel memory holds every row the header describes, so that no row read passes its end.
// A header without pixels (width 0) is left to fail where its destination memory is obtained. Width and
// height may each be near 2^31, so the rows are counted by division rather than their bytes multiplied.
inline bool HoldsAllRows(const TZvDIBRecord& Record) {
    const std::int64_t rows = RowCount(Record.Header);
    const std::int64_t line = LineSize(Record.Header.biWidth, Record.Header.biBitCount);
    if (rows <= 0 || line <= 0) return true;
    return Record.Bits != nullptr && Record.Size / line >= rows;
}

// For a converter that reads its source's rows whatever biCompression says.
inline constexpr DWORD AnyCompression = 0xFFFFFFFF;
// For a converter that reads any depth an image is held in: 1, 4, 8 or 24 bits.
inline constexpr WORD AnyHeldBitCount = 0;

// The first call of a converter, before it obtains anything: raises EZvDIBBadDIBType with the converter's
// Message unless Source has BitCount bits (or any held depth, for AnyHeldBitCount) and Compression (or
// any, for AnyCompression), and pixel memory that holds all its rows. A run-length source is a stream of
// Size bytes, whose end its decoder checks.
inline void RequireSource(const TZvDIBRecord& Source, WORD BitCount, DWORD Compression, const char* Message) {
    const BITMAPINFOHEADER& h = Source.Header;
    const bool depth = BitCount == AnyHeldBitCount ? IsHeldBitCount(h.biBitCount) : h.biBitCount == BitCount;
    const bool format = depth && (Compression == AnyCompression || h.biCompression == Compression);
    const bool stream = Compression == BI_RLE4 || Compression == BI_RLE8;
    if (!format || !(stream || HoldsAllRows(Source))) throw EZvDIBBadDIBType(Message);
}

// The record a converter builds: a copy of the source's header and colour table with new, zero-filled
// pixel memory of its own, which is released again unless the finished record is handed over with
// CommitTo. The caller's destination is written only then, so a failing converter leaves it untouched.
class TDestinationRecord : public TZvDIBRecord {
  public:
    // Overwritten: the first bytes that the converter writes before it reads any (AllocatePixels).
    TDestinationRecord(const TZvDIBRecord& Source, std::int64_t PixelBytes, std::int64_t Overwritten = 0)
        : TZvDIBRecord(Source) {
        Size = 0;
        MapHandle = nullptr;
        Bits = nullptr;
        AllocatePixels(*this, PixelBytes, Overwritten);
    }
    ~TDestinationRecord() {
        if (FCommitted) return;
        try {
            ReleasePixels(*this);
        } catch (const EZvDIBAssert&) {
            // Unwinding already: the exception in flight is the one to report.
        }
    }
    TDestinationRecord(const TDestinationRecord&) = delete;
    TDestinationRecord& operator=(const TDestinationRecord&) = delete;

    // The image gets the Count colours of Palette: the first Count colour-table entries and biClrUsed.
    // The entries after them keep the source's values.
    void SetColors(const RGBQUAD* Palette, std::int32_t Count) {
        std::memcpy(Colors, Palette, sizeof(RGBQUAD) * static_cast<std::size_t>(Count));
        Header.biClrUsed = static_cast<DWORD>(Count);
    }

    // Sets the format fields and hands the record, and with it the pixel memory, to Dest.
    void CommitTo(TZvDIBRecord& Dest, WORD BitCount, DWORD Compression = BI_RGB, DWORD SizeImage = 0) {
        Header.biBitCount = BitCount;
        Header.biCompression = Compression;
        Header.biSizeImage = SizeImage;
        Dest = *this;
        FCommitted = true;
    }

  private:
    bool FCommitted = false;
};

}  // namespace zv
