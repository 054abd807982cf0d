// The exact nearest entry of a 256-colour palette: for any colour, the entry with the smallest squared
// distance (dR² + dG² + dB²), ties to the lowest index.
//
// The colour cube is cut into coarse cells of 8 x 8 x 8 colours, each with the list of entries that can be
// nearest to some colour inside it, and fine cells of 4 x 4 x 4 colours whose up to seven candidates are
// found on first use. A list drops an entry only when a distance bound proves it never wins inside the
// cell, so searching the list gives the same answer as searching all 256 entries.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"

namespace zv {

class TZvNearestColor {
  public:
    // Palette holds 256 entries; only their red, green and blue count.
    explicit TZvNearestColor(const RGBQUAD* Palette);
    TZvNearestColor(const TZvNearestColor&) = delete;
    TZvNearestColor& operator=(const TZvNearestColor&) = delete;

    // May be called from several threads at once: a fine cell found on first use is the same whichever
    // thread finds it.
    std::uint8_t IndexOf(int Red, int Green, int Blue) const;
    // The indices of a row of 24-bit pixels (blue, green, red bytes).
    void IndexRow(const std::uint8_t* Pixels, std::int64_t Width, std::uint8_t* Indices) const;

    static constexpr int CoarseShift = 3;
    static constexpr int CoarseSide = 256 >> CoarseShift;
    static constexpr int FineShift = 2;
    static constexpr int FineSide = 256 >> FineShift;

  private:
    void FillFineCell(int Red, int Green, int Blue, std::uint64_t* Record) const;
    std::uint8_t SearchCoarseCell(int Red, int Green, int Blue) const;

    int FRed[256];
    int FGreen[256];
    int FBlue[256];
    int FNorm[256];  // red² + green² + blue²
    // The candidates of coarse cell c, in ascending order, are FCoarsePool[FCoarseFirst[c]] up to
    // FCoarsePool[FCoarseFirst[c + 1]].
    std::vector<std::uint32_t> FCoarseFirst;
    std::vector<std::uint8_t> FCoarsePool;
    // Per fine cell a record of four words, zero until first use (NearestColor.cpp tells the layout). Its
    // words are only read and written atomically.
    struct TFreeWords {
        void operator()(std::uint64_t* Words) const;
    };
    std::unique_ptr<std::uint64_t[], TFreeWords> FFine;
};

}  // namespace zv
