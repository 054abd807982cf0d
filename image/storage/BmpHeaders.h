// Little-endian field access and the core header shared by the bitmap file and packed-DIB readers.
#pragma once

#include <cstdint>

#include "image/storage/DIBRecord.h"
#include "platform/WinTypes.h"

namespace zv {

inline std::uint16_t ReadLE16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
inline std::uint32_t ReadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline void WriteLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void WriteLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// The fields of a 12-byte core header after its size field.
struct TBmpCoreHeaderRest {
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
};
static_assert(sizeof(TBmpCoreHeaderRest) == 8);

// Turns a core header and its RGBTRIPLE table into the held 40-byte header and RGBQUAD table. Width and
// height are taken as unsigned, so a core image is never top-down.
void ConvertCoreHeader(const TBmpCoreHeaderRest& Core, const RGBTRIPLE* Triples, TZvDIBRecord& Record);

}  // namespace zv
