// Mapping an image onto a given palette: every pixel becomes the index of the palette colour nearest to
// its own colour, with or without error diffusion. Unlike the recolouring, which replaces the colour
// table and keeps every index, the mapping keeps the colours as closely as the palette allows.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "image/storage/DIBRecord.h"
#include "image/storage/Transparency.h"
#include "platform/system/WinTypes.h"

namespace zv {

enum TZvDitherMode : std::uint8_t {
    zvdmNone = 0,            // each pixel its nearest colour
    zvdmFloydSteinberg = 1,  // Floyd-Steinberg error diffusion, serpentine
};

// The 256 colours an image is mapped onto, in the order of the colour table they become.
using TZvPaletteColors = std::array<RGBQUAD, MaxColorTableEntries>;

// How an image is mapped onto a palette.
struct TZvMapOptions {
    TZvDitherMode Dither = zvdmNone;
    // The palette's real entries: only entries 0 .. EntryCount - 1 are chosen, and the result's colour
    // table holds just these (biClrUsed = EntryCount).
    int EntryCount = MaxColorTableEntries;
    // Entries that are never chosen.
    std::bitset<MaxColorTableEntries> Excluded;
    // Given to the transparent pixels and to no other pixel; -1 for none.
    int TransparentIndex = -1;
    // Which pixels are transparent; nullptr for the image's own mask (none when it has none).
    const TZvTransparencyMask* Transparency = nullptr;
    // Pixels of exactly this colour are transparent too.
    std::optional<COLORREF> KeyColor;
};

// Steps a mapping reports: one per 256th of the rows, whatever the image holds.
inline constexpr int PaletteMappingSteps = 256;

}  // namespace zv
