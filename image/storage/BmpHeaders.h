// The core header shared by the bitmap file and packed-DIB readers.
#pragma once

#include <cstdint>

#include "image/storage/DIBRecord.h"
#include "platform/DibLayout.h"
#include "platform/WinTypes.h"

namespace zv {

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
