// The mapping onto a given palette: every pixel becomes the index of the palette colour nearest to its own.
#pragma once

#include "image/storage/DIBRecord.h"
#include "image/storage/PaletteColors.h"
#include "image/storage/PixelFormat.h"

namespace zv {

// Any uncompressed source of 1, 4, 8 or 24 bits becomes an 8-bit image whose colour table is Palette
// (biClrUsed 256) and whose pixels are the nearest entries.
// Calls Progress PaletteMappingSteps times. Without dithering the rows are shared among Threads threads
// (0: as the image's size asks, at most WorkerCount()); the result is the same for any count.
void ConvertToPalette(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TZvPaletteColors& Palette,
                      TZvDitherMode Dither, const TProgressStep& Progress, int Threads = 0);

}  // namespace zv
