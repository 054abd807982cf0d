// The pixels of an image row by row from the top, whatever its format: as colour-table indices for an
// image with a table, as colours for every image.
#pragma once

#include <cstdint>
#include <vector>

#include "image/ZvDIB.h"

namespace zv::cli {

class TImagePixels {
  public:
    // Reads Dib as it stands; a run-length image is decoded into a copy of its own first.
    explicit TImagePixels(TZvDIB& Dib);
    TImagePixels(const TImagePixels&) = delete;
    TImagePixels& operator=(const TImagePixels&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Whether the pixels are indices into Table (1, 4 and 8 bits).
    bool Indexed() const { return FBitCount <= 8; }
    const RGBQUAD* Table() const { return FRecord->Colors; }

    // The indices of row Y (0 the top row) into Out, Width() of them. Only for an indexed image.
    void Indices(int Y, std::uint8_t* Out) const;
    // The colours of row Y into Out, Width() of them (rgbReserved 0).
    void Colors(int Y, RGBQUAD* Out) const;

    // The row of pixel memory that holds row Y (the bottom row comes first in a bottom-up image).
    int MemoryRow(int Y) const { return FBottomUp ? FHeight - 1 - Y : Y; }

  private:
    const std::uint8_t* Row(int Y) const;

    TZvDIB FDecoded;  // the decoded copy of a run-length image
    const TZvDIBRecord* FRecord = nullptr;
    int FWidth = 0;
    int FHeight = 0;
    int FBitCount = 0;
    std::int64_t FStride = 0;
    bool FBottomUp = true;
    mutable std::vector<std::uint8_t> FIndexRow;
};

}  // namespace zv::cli
