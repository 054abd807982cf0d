// The two commands of the window, without the window: a bitmap gets the 256 colours of a palette text
// file, is shown, and is saved.
#pragma once

#include <functional>
#include <string>

#include "app/PaletteKinds.h"
#include "image/ZvDIB.h"

namespace zv {

// Shows the recoloured image; the window assigns it to its picture.
using TDisplayStep = std::function<void(TZvDIB& Dib)>;

// Reads a palette file of any kind (ReadPalette).
TPaletteRead ReadPaletteFile(const std::string& PaletteFileName, const TPaletteReadOptions& Options = {});

// Sets the 256 entries of the image's colour table (which must have 256) to Colors, its pixels untouched.
void ApplyPaletteColors(TZvDIB& Dib, const TZvPaletteColors& Colors);

// Makes the colour table 256 entries long and sets every entry from the palette file (any kind of
// PaletteKinds), entry by entry, the 256 entries the reader gives. Returns what was read.
TPaletteRead ApplyPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName,
                              const TPaletteReadOptions& Options = {});

// The Load command from the point where the three file names are known: load the bitmap, apply the
// palette file, display, save. Any failure ends it; nothing is saved unless saving itself fails, and
// a failed save leaves any previous output file as it was.
void RecolorBitmapFile(const std::string& BitmapFileName, const std::string& PaletteFileName,
                       const std::string& OutputFileName, const TDisplayStep& Display,
                       const TPaletteReadOptions& Palette = {});

// The Paste command from the point where the palette and output names are known: the image comes from
// the clipboard's CF_DIB data, then as RecolorBitmapFile.
void RecolorClipboard(const std::string& PaletteFileName, const std::string& OutputFileName,
                      const TDisplayStep& Display, const TPaletteReadOptions& Palette = {});

// Maps the image onto the palette file's own entries (TZvDIB::MapToPalette with their count as
// EntryCount): the colours kept as closely as the palette allows, where ApplyPaletteFile keeps the
// indices. Returns what was read.
TPaletteRead MapPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName, TZvMapOptions Options,
                            const TPaletteReadOptions& Palette = {});

// Load and Paste with the image mapped onto the palette instead of recoloured; otherwise as
// RecolorBitmapFile and RecolorClipboard.
void MapBitmapFile(const std::string& BitmapFileName, const std::string& PaletteFileName,
                   const std::string& OutputFileName, const TZvMapOptions& Options,
                   const TDisplayStep& Display, const TPaletteReadOptions& Palette = {});
void MapClipboard(const std::string& PaletteFileName, const std::string& OutputFileName,
                  const TZvMapOptions& Options, const TDisplayStep& Display,
                  const TPaletteReadOptions& Palette = {});

}  // namespace zv
