// The mapping onto a given palette: every pixel becomes the index of the palette colour nearest to its own.
#pragma once

#include "image/storage/DIBRecord.h"
#include "image/storage/PaletteColors.h"
#include "image/storage/PixelFormat.h"

namespace zv {

// Any uncompressed source of 1, 4, 8 or 24 bits becomes an 8-bit image whose colour table is the first
// Options.EntryCount entries of Palette (biClrUsed EntryCount) and whose pixels are the nearest of the
// allowed entries (those, less Options.Excluded and the transparent index) under Options.Metric, dithered
// as Options says; the transparent pixels (Options.Transparency, and pixels of Options.KeyColor) get
// Options.TransparentIndex when it is given. Options that no mapping can follow raise EZvDIBAssert, and
// so does a mask of another size than the image, before anything is obtained.
// Calls Progress PaletteMappingSteps times. The rows are shared among Threads threads (0: as the image's
// size asks, at most WorkerCount()), but for a serpentine diffusion; the result is the same for any count.
// Besides the source and the result the mapping holds at most 6 bytes a pixel (a diffusion's rows of
// errors, at most 18 rows of them), 18 MiB for a metric other than squared RGB, and 512 KiB a thread for
// ordered dithering or for the colour memo of a 24-bit image without dithering (the memos stay with the
// search kept for the next image, at most MaxWorkers of them).
void ConvertToPalette(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TZvPaletteColors& Palette,
                      const TZvMapOptions& Options, const TProgressStep& Progress, int Threads = 0);

inline void ConvertToPalette(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TZvPaletteColors& Palette,
                             TZvDitherMode Dither, const TProgressStep& Progress, int Threads = 0) {
    TZvMapOptions options;
    options.Dither = Dither;
    ConvertToPalette(Source, Dest, Palette, options, Progress, Threads);
}

// The entries a mapping with Options may choose for an opaque pixel: none when the options leave none.
std::bitset<MaxColorTableEntries> AllowedEntries(const TZvMapOptions& Options);

}  // namespace zv
