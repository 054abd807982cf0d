// The DIB record: one image as header, colour table and pixel memory. Header and colour table are
// contiguous so that together they form a BITMAPINFO with room for 256 colours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/DibLayout.h"
#include "platform/system/FileMapping.h"
#include "platform/system/WinTypes.h"

namespace zv {

inline constexpr int MaxColorTableEntries = 256;

struct TZvDIBRecord {
    std::int32_t Size = 0;       // bytes of pixel memory
    HANDLE MapHandle = nullptr;  // the mapping behind the pixel memory
    std::uint8_t* Bits = nullptr;
    BITMAPINFOHEADER Header{};
    RGBQUAD Colors[MaxColorTableEntries]{};  // entries 0 .. biClrUsed - 1 are in use
    // Takes the tail of a colour-table read that runs past 256 entries (the three bit-field masks that
    // precede the colours in a file).
    std::uint8_t Spare[16]{};

    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(&Header); }
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(&Header); }
    // The colour table and spare area as one run of bytes.
    std::uint8_t* ColorBytes() {
        return reinterpret_cast<std::uint8_t*>(this) + offsetof(TZvDIBRecord, Colors);
    }
};

static_assert(offsetof(TZvDIBRecord, Colors) == offsetof(TZvDIBRecord, Header) + sizeof(BITMAPINFOHEADER));
static_assert(offsetof(TZvDIBRecord, Spare) == offsetof(TZvDIBRecord, Colors) + 4 * MaxColorTableEntries);
inline constexpr int ColorAndSpareBytes = 4 * MaxColorTableEntries + 16;

}  // namespace zv
