// What every fuzz target checks of an image that a reader accepted, and of the resources around it. A
// failed check aborts, which the fuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/storage/InternalDIB.h"
#include "platform/Exceptions.h"
#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/GlobalMemory.h"

namespace zv::fuzz {

// Images up to this much pixel memory are also saved and read back (larger ones are mostly untouched
// zero pages, which a round trip would have to copy).
inline constexpr std::int32_t RoundTripLimit = 1 << 20;

inline void Require(bool Condition, const char* What) {
    if (Condition) return;
    std::fprintf(stderr, "check failed: %s\n", What);
    std::abort();
}

// Counts of live system objects; the same before and after every input.
struct TLiveCounts {
    int Mappings = LiveMappingCount();
    int Views = LiveViewCount();
    int GdiObjects = LiveGdiObjectCount();
    int Blocks = LiveGlobalBlockCount();
    bool operator==(const TLiveCounts&) const = default;
};

// The invariants of a held image.
inline void RequireHeldImage(const TZvInternalDIB& Dib) {
    const BITMAPINFOHEADER& h = Dib.FDIB.Header;
    Require(h.biSize == 40, "biSize 40");
    Require(h.biWidth > 0 && h.biWidth == Dib.FWidth, "width positive and cached");
    Require(h.biHeight != 0 && Dib.FHeight > 0 && (h.biHeight == Dib.FHeight || h.biHeight == -Dib.FHeight),
            "height non-zero and its magnitude cached");
    Require(h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 24, "bit count");
    Require(h.biClrUsed <= 256, "at most 256 colours");
    Require(h.biBitCount == 24 || h.biClrUsed != 0, "a palette image has colours");
    Require(Dib.FDIB.Bits != nullptr && Dib.FDIB.Size > 0, "pixel memory");
    Require(MappingSize(Dib.FDIB.MapHandle) == std::uint32_t(Dib.FDIB.Size), "pixel memory of its size");
    if (h.biCompression == BI_RGB)
        Require(std::int64_t(Dib.FDIB.Size) >= LineSize(h.biWidth, h.biBitCount) * Dib.FHeight,
                "uncompressed rows fit in the pixel memory");
}

// Whether a save and a new read must give the image back: not with bit-field masks on a depth that
// keeps them, since the writers emit no masks.
inline bool RoundTrips(const TZvInternalDIB& Dib) {
    return Dib.FDIB.Size <= RoundTripLimit && Dib.FDIB.Header.biCompression != BI_BITFIELDS;
}

inline void RequireSameImage(const TZvInternalDIB& A, const TZvInternalDIB& B) {
    Require(A.FDIB.Header == B.FDIB.Header, "same header");
    Require(std::memcmp(A.FDIB.Colors, B.FDIB.Colors, sizeof(A.FDIB.Colors)) == 0, "same colour table");
    Require(A.FDIB.Size == B.FDIB.Size, "same pixel memory size");
    Require(std::memcmp(A.FDIB.Bits, B.FDIB.Bits, std::size_t(A.FDIB.Size)) == 0, "same pixel bytes");
}

}  // namespace zv::fuzz
