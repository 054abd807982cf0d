// The kinds of palette file beside the palette text file, and the reader that tells them apart.
#pragma once

#include "app/PaletteFile.h"

namespace zv {

// A GIMP palette behind its first line: "Name:" and "Columns:" lines, lines starting with "#" and blank
// lines are skipped; every other line is an entry of red, green and blue (decimal, clamped to 0..255)
// separated by spaces or tabs, then an optional name. Entries fill 0, 1, 2, ...; past 256 they are
// ignored, missing ones are black. A line that is no entry raises error 106 before anything after it.
void ReadGimpPaletteEntries(TPaletteTextFile& File, const TPaletteStore& Store);

// A bitmap file's colour table: entries 0 .. n - 1 from its n colours, the rest black. Its pixels are
// never read; the bitmap reader's exceptions pass through, and a bitmap without a colour table raises
// EInOutError with ioNoColorTable.
void ReadBitmapPaletteEntries(TPaletteTextFile& File, const TPaletteStore& Store);

// Any palette file, told apart by content: "BM" and a file header with an info-header size the bitmap
// reader takes is a bitmap; a first line "GIMP Palette" a GIMP palette; anything else the palette text
// file. Store gets entries 0 to 255 in order, each as an RGB value.
void ReadPalette(TPaletteTextFile& File, const TPaletteStore& Store);

}  // namespace zv
