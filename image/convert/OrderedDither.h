// Ordered dithering over any palette: each pixel on its own, by its place in a Bayer matrix.
#pragma once

#include <cstdint>

#include "image/convert/MapJob.h"

namespace zv {

// The Bayer matrix of Side 2, 4 or 8: entry (Row, Column) in 0 .. Side² - 1.
int BayerThreshold(int Side, int Row, int Column);

// The entry chosen for a pixel of colour (Red, Green, Blue) at column X and row Y of the picture (from its
// top-left corner); see OrderedDither.cpp for the rule.
std::uint8_t OrderedIndex(const TZvPaletteSearch& Search, int Side, int Red, int Green, int Blue,
                          std::int64_t X, std::int64_t Y);

// Maps the job's rows so, the rows shared among its threads.
void DitherOrdered(const TZvMapJob& Job, int Side);

}  // namespace zv
