// Mapping an image onto a given palette: every pixel becomes the index of the palette colour nearest to
// its own colour, with or without error diffusion. Unlike the recolouring, which replaces the colour
// table and keeps every index, the mapping keeps the colours as closely as the palette allows.
#pragma once

#include <array>
#include <cstdint>

#include "image/storage/DIBRecord.h"
#include "platform/system/WinTypes.h"

namespace zv {

enum TZvDitherMode : std::uint8_t {
    zvdmNone = 0,            // each pixel its nearest colour
    zvdmFloydSteinberg = 1,  // Floyd-Steinberg error diffusion, serpentine
};

// The 256 colours an image is mapped onto, in the order of the colour table they become.
using TZvPaletteColors = std::array<RGBQUAD, MaxColorTableEntries>;

// Steps a mapping reports: one per 256th of the rows, whatever the image holds.
inline constexpr int PaletteMappingSteps = 256;

}  // namespace zv
