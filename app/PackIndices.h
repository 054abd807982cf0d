// Repacking an 8-bit image of palette indices into fewer bits a pixel, the indices and colours kept.
#pragma once

#include "image/ZvDIB.h"

namespace zv {

// Makes an uncompressed 8-bit image a 1-, 4- or 8-bit one of the same pixels, whose colour table is the
// first EntryCount entries of its own. EntryCount must fit the depth (at most 2, 16 or 256); an index of
// EntryCount or more raises EZvDIBPaletteIndexRange and leaves the image as it was.
void PackIndices(TZvDIB& Dib, int BitCount, int EntryCount);

}  // namespace zv
