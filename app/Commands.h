// The two commands of the window, without the window: a bitmap gets the 256 colours of a palette text
// file, is shown, and is saved.
#pragma once

#include <functional>
#include <string>

#include "image/ZvDIB.h"

namespace zv {

// Shows the recoloured image; the window assigns it to its picture.
using TDisplayStep = std::function<void(TZvDIB& Dib)>;

// Makes the colour table 256 entries long and sets every entry from the palette file (a palette text
// file, a GIMP palette or a bitmap with a colour table), entry by entry.
void ApplyPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName);

// The Load command from the point where the three file names are known: load the bitmap, apply the
// palette file, display, save. Any failure ends it; nothing is saved unless saving itself fails, and
// a failed save leaves any previous output file as it was.
void RecolorBitmapFile(const std::string& BitmapFileName, const std::string& PaletteFileName,
                       const std::string& OutputFileName, const TDisplayStep& Display);

// The Paste command from the point where the palette and output names are known: the image comes from
// the clipboard's CF_DIB data, then as RecolorBitmapFile.
void RecolorClipboard(const std::string& PaletteFileName, const std::string& OutputFileName,
                      const TDisplayStep& Display);

// Reads the palette file's 256 colours as the recolouring reads them, raising what it raises.
TZvPaletteColors ReadPaletteColors(const std::string& PaletteFileName);

// Maps the image onto the palette file's colours (TZvDIB::MapToPalette): the colours kept as closely as
// the palette allows, where ApplyPaletteFile keeps the indices.
void MapPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName, const TZvMapOptions& Options);

// Load and Paste with the image mapped onto the palette instead of recoloured; otherwise as
// RecolorBitmapFile and RecolorClipboard.
void MapBitmapFile(const std::string& BitmapFileName, const std::string& PaletteFileName,
                   const std::string& OutputFileName, const TZvMapOptions& Options,
                   const TDisplayStep& Display);
void MapClipboard(const std::string& PaletteFileName, const std::string& OutputFileName,
                  const TZvMapOptions& Options, const TDisplayStep& Display);

}  // namespace zv
