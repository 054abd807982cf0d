// Colour reduction by recursive variance division. A group of colours is cut in two at the mean of the
// channel whose weighted variance (3 red, 4 green, 2 blue) is largest, for MaxDepth levels; every group at
// the last level becomes one palette entry, the rounded mean colour of its members. The part above the
// mean is divided first, so the palette is ordered depth first, upper before lower.
//
// Three forms: DividePixels divides single pixels and records every cut in a tree through which the pixels
// are mapped afterwards; DivideColorCounts does the same on an image's colours weighted by their pixels,
// with the same result; DivideColorCells divides weighted colour cells and tags each with its entry. All
// call the progress step exactly 2^MaxDepth times, whatever they divide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "image/convert/ColorCounts.h"
#include "image/storage/DIBRecord.h"
#include "image/storage/PixelFormat.h"
#include "platform/system/WinTypes.h"

namespace zv {

// Means, variances and thresholds are compared in extended precision; the palette depends on its rounding.
static_assert(std::numeric_limits<long double>::digits >= 64, "long double needs a 64-bit significand");

inline constexpr int MaxDivideDepth = 8;
inline constexpr int MaxDivideNodes = 512;
inline constexpr int MaxPaletteEntries = 256;

// A colour that stands for Count pixels. When the division makes the cell's palette entry it overwrites
// Count with the entry's index; Index is the caller's key and never changes.
struct TZvColorCell {
    std::int32_t Red;
    std::int32_t Green;
    std::int32_t Blue;
    std::int32_t Count;
    std::int32_t Index;
};

enum : std::uint8_t {
    DivideOnRed = 0,
    DivideOnGreen = 1,
    DivideOnBlue = 2,
    DivideLeaf = 3,
};

// A cut sends a pixel to Lower when its DivideID channel is <= Threshold, else to Upper; a leaf holds the
// palette index of the pixels that reach it.
struct TZvDivideNode {
    std::uint8_t DivideID;
    long double Threshold;
    std::uint8_t PaletteIndex;
    std::int32_t Lower;
    std::int32_t Upper;
};

// Node 0 is the root; NodeCount is the next free node. A node allocated for an empty part is never written.
struct TZvDivideTree {
    std::int32_t NodeCount;
    TZvDivideNode Nodes[MaxDivideNodes];
};

// Divides the packed pixels [Lo, Hi) at level Depth, described by node NodeIndex of Tree; reorders them
// in place and appends one palette entry per non-empty range at level MaxDepth.
void DividePixels(std::int32_t Lo, std::int32_t Hi, std::int32_t Depth, std::int32_t MaxDepth,
                  RGBTRIPLE* Pixels, RGBQUAD* Palette, std::int32_t& ColorCount, TZvDivideTree& Tree,
                  std::int32_t NodeIndex, const TProgressStep& Progress);

// The division of DividePixels on colour counts [Lo, Hi), each weighted by its Count: since every statistic
// is a sum over the pixels and where a pixel goes depends on its colour alone, it makes the same tree,
// palette and progress steps as the division of the pixels those counts stand for. On return each Count
// holds the number of the entry's leaf among the 2^(MaxDepth - Depth) slots of the last level, in the
// heap order of the levels (lower part first).
void DivideColorCounts(std::int32_t Lo, std::int32_t Hi, std::int32_t Depth, std::int32_t MaxDepth,
                       TZvColorCount* Counts, RGBQUAD* Palette, std::int32_t& ColorCount, TZvDivideTree& Tree,
                       std::int32_t NodeIndex, const TProgressStep& Progress);

// The memory the High reduction may spend on counting the colours of Pixels pixels: what a packed copy
// of them takes.
constexpr std::int64_t HighDivisionBudget(std::int64_t Pixels) {
    return 3 * Pixels;
}

// Divides the cells [Lo, Hi) at level Depth, each weighted by its Count (at least 1); reorders them and sets
// the Count of each to its palette index.
void DivideColorCells(std::int32_t Lo, std::int32_t Hi, std::int32_t Depth, std::int32_t MaxDepth,
                      TZvColorCell* Cells, RGBQUAD* Palette, std::int32_t& ColorCount,
                      const TProgressStep& Progress);

// Divides the colour counts of a 24-bit source (or, where they do not fit in HighDivisionBudget, a copy of
// every pixel): Palette receives ColorCount entries (room for 256), Tree the cuts, and Index (if given)
// the palette index of every colour where the colours were counted. Scratch (ScratchBytes of zero-filled
// memory, if given) may be used for counting as CountColors uses it. What it obtains is released on every
// path.
void MakePaletteHigh(const TZvDIBRecord& Source, std::int32_t& ColorCount, RGBQUAD* Palette,
                     TZvDivideTree& Tree, std::int32_t MaxDepth, const TProgressStep& Progress,
                     TZvColorIndex* Index = nullptr, std::uint8_t* Scratch = nullptr,
                     std::size_t ScratchBytes = 0);

// A finished tree in a form that maps a pixel without walking it. Every node of the tree stands for a box
// of colours (one range per channel), and the boxes of one level divide the colour cube. The indexer
// keeps, for each channel value, a bit set of the level-4 boxes whose range holds it, and below each of
// those a bit set of its level-8 boxes: a pixel's box is the one bit that its three values share, found
// with two lookups and no comparison chain. The result is the leaf that the walk of the tree reaches.
class TZvTreeIndexer {
  public:
    TZvTreeIndexer(const TZvDivideTree& Tree, int MaxDepth);
    // The palette indices of one 24-bit row (blue, green, red bytes). Raises EZvDIBAssert with
    // "ConvertTrueColorTo8BitRGBHigh: Invalid DivideID" when a pixel reaches a node that is neither a cut
    // nor a leaf (or a cut at the last level).
    void IndexRow(const std::uint8_t* Source, std::int64_t Width, std::uint8_t* Indices) const;
    std::uint8_t IndexOf(BYTE Red, BYTE Green, BYTE Blue) const;

  private:
    static constexpr int TopLevels = 4;
    static constexpr int Boxes = 1 << TopLevels;

    int FTopDepth;     // levels resolved by FTop: MaxDepth, at most 4
    int FBottomDepth;  // levels resolved by FBottom: the rest
    // Bit j of FTop[byte][v]: value v of pixel byte (0 blue, 1 green, 2 red) lies in top box j. One more
    // slot than there are boxes, so that even a pixel in no box has a defined (invalid) answer.
    std::uint16_t FTop[3][256];
    std::uint16_t FBottom[Boxes + 1][3][256];
    // The palette index of bottom box j of top box i at (i << FBottomDepth) + j; 0x100: invalid.
    std::uint16_t FLeaves[2 * MaxPaletteEntries];
};

}  // namespace zv
