// Small DIB records with pixel memory of their own, for converter tests, and the pixels read back.
#pragma once

#include <cstdint>
#include <vector>

#include "image/storage/DIBRecord.h"
#include "image/storage/PixelFormat.h"
#include "tests/support/OwnedRecord.h"

namespace zv::test {

struct TColor {
    std::uint8_t Red, Green, Blue;
    friend bool operator==(const TColor&, const TColor&) = default;
};

// A 24-bit image of Width x |Height| pixels given row by row in storage order (a negative Height makes it
// top-down). Header fields that converters copy are set to recognisable values, and so is the colour table.
void MakeTrueColorImage(TOwnedRecord& Image, int Width, int Height, const std::vector<TColor>& Pixels);
// An 8-bit uncompressed image with the given colour table (the rest of the 256 entries: a recognisable
// filler) and pixel values row by row.
void Make8BitImage(TOwnedRecord& Image, int Width, int Height, const std::vector<TColor>& Table,
                   const std::vector<std::uint8_t>& Values);

// The pixel values of an 8- or 4-bit image, row by row in storage order.
std::vector<std::uint8_t> PixelValues(const TZvDIBRecord& Image);
// The first biClrUsed colour-table entries.
std::vector<TColor> PaletteOf(const TZvDIBRecord& Image);

// Every pixel's colour-table colour (8- or 4-bit image) or its own colour (24-bit image), in storage order.
std::vector<TColor> ColorsOf(const TZvDIBRecord& Image);

using TReducer = void (*)(const TZvDIBRecord&, TZvDIBRecord&, const TProgressStep&);

// A palette-making converter with the target depth and the progress steps it must report.
struct TReducingTarget {
    const char* Name;
    TReducer Convert;
    int BitCount;
    int Steps;
};

// Runs a palette-making converter and counts its progress steps.
struct TReduction {
    TOwnedRecord Result;
    int Steps = 0;
    TReduction(TReducer Convert, const TZvDIBRecord& Source) {
        Convert(Source, Result.Record, [this] { ++Steps; });
    }
};

}  // namespace zv::test
