// The check that an image is made only of a palette's colours: every pixel one of the entries it may
// have, for an image with a colour table also at the palette's own index of its colour when asked.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include "cli/Report.h"
#include "image/ZvDIB.h"
#include "image/storage/PaletteColors.h"
#include "image/storage/Transparency.h"

namespace zv::cli {

struct TCheckRules {
    TZvPaletteColors Colors{};
    int EntryCount = MaxColorTableEntries;  // the palette's real entries: 0 .. EntryCount - 1
    std::bitset<MaxColorTableEntries> Excluded;
    int TransparentIndex = -1;  // kept for the transparent pixels, refused for every other; -1 for none
    bool Indices = false;       // an index must be the palette's index of its colour
    bool Distances = false;     // measure how far each refused pixel is from the nearest entry allowed
};

// A pixel the check refuses, X and Y from the top left; Index is -1 in an image without a colour table.
struct TOffPixel {
    int X = 0;
    int Y = 0;
    RGBQUAD Color{};
    int Index = -1;
};

inline constexpr std::size_t ShownOffPixels = 5;

// Checks every pixel of Dib; the transparent pixels (by Mask, nullptr for none) are always right. Report
// gets the counts (Changed: the pixels refused; with Rules.Distances, the distances to the nearest entry
// allowed), the indices used and the verdict; the first ShownOffPixels refused pixels go to First.
void CheckImage(TZvDIB& Dib, const TCheckRules& Rules, const TZvTransparencyMask* Mask, TFileReport& Report,
                std::vector<TOffPixel>& First);

// The message of a file that fails: the number of pixels refused and the first few.
std::string OffPaletteMessage(std::int64_t Count, const std::vector<TOffPixel>& First);

}  // namespace zv::cli
