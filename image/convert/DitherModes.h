// The dither modes: one row each, read by the mapping, the command line, the window's menu and the tests.
#pragma once

#include <array>
#include <string_view>

#include "image/convert/DiffusionKernels.h"
#include "image/storage/PaletteColors.h"

namespace zv {

struct TZvDitherModeRow {
    TZvDitherMode Mode;
    const char* Word;     // the command line's word
    const char* Caption;  // the window's menu item
    // What maps the rows: a diffusion kernel, or the side of an ordered-dither matrix, or neither (each
    // pixel its nearest colour).
    const TZvDiffusionKernel* Kernel;
    int MatrixSide;
};

// Every mode, in the order of TZvDitherMode (no dithering first).
const std::array<TZvDitherModeRow, zvdmModeCount>& DitherModes();
// The row of a mode, or of a word; nullptr for none.
const TZvDitherModeRow* FindDitherMode(TZvDitherMode Mode);
const TZvDitherModeRow* FindDitherMode(std::string_view Word);

}  // namespace zv
