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

// The rows of the dither table (image/convert/DitherModes.h), in its order.
enum TZvDitherMode : std::uint8_t {
    zvdmNone = 0,            // each pixel its nearest colour
    zvdmFloydSteinberg = 1,  // error diffusion with each kernel's published weights
    zvdmAtkinson,
    zvdmJarvisJudiceNinke,
    zvdmStucki,
    zvdmBurkes,
    zvdmSierra,
    zvdmSierra2,
    zvdmSierraLite,
    zvdmBayer2,  // ordered dithering with a Bayer matrix of that side
    zvdmBayer4,
    zvdmBayer8,
    zvdmModeCount
};

// The rows of the colour metric table (image/convert/ColorMetrics.h), in its order.
enum TZvColorMetric : std::uint8_t {
    zvcmRgb = 0,  // squared differences of red, green and blue
    zvcmWeighted,
    zvcmOklab,
    zvcmCielab,
    zvcmCiede2000,
    zvcmMetricCount
};

// The 256 colours an image is mapped onto, in the order of the colour table they become.
using TZvPaletteColors = std::array<RGBQUAD, MaxColorTableEntries>;

// How an image is mapped onto a palette.
struct TZvMapOptions {
    TZvDitherMode Dither = zvdmNone;
    // How near two colours are.
    TZvColorMetric Metric = zvcmRgb;
    // The share of the error a diffusion passes on, in percent (0 .. 100; 0 is no dithering).
    int Strength = 100;
    // Diffusion scans every other row right to left; otherwise every row left to right, which lets the rows
    // run on several threads at once.
    bool Serpentine = false;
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
