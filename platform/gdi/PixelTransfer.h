// The pixel work behind the drawing calls: the raster operations, a nearest-neighbour transfer of a
// rectangle of one picture into a rectangle of another of any depth, with mirroring, clipping and a raster
// operation, and the single-pixel helpers that the drawing operations use. Colours are matched to the
// nearest colour-table entry when the target has a colour table. It knows pictures only: a bitmap gives
// its own through SourceOf and TargetOf (GdiBitmap.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/system/WinTypes.h"

namespace zv {

// Raster operations: how a source pixel S combines with the destination pixel D. On a surface with a
// colour table they combine colour-table indices, otherwise the pixels' colour bits.
inline constexpr DWORD SRCCOPY = 0x00CC0020;     // S
inline constexpr DWORD SRCPAINT = 0x00EE0086;    // S or D
inline constexpr DWORD SRCAND = 0x008800C6;      // S and D
inline constexpr DWORD SRCINVERT = 0x00660046;   // S xor D
inline constexpr DWORD NOTSRCCOPY = 0x00330008;  // not S
bool IsSupportedRop(DWORD Rop);

// A picture to read: 1, 4 or 8 bits (indices into Colors), 16 (5-5-5), 24 (B, G, R) or 32 (B, G, R, X).
struct TSourcePixels {
    // The first byte of picture row Row (row 0 is the top row).
    const std::uint8_t* Row(std::int64_t Row) const {
        const std::int64_t stored = TopDown ? Row : Height - 1 - Row;
        return Bits + std::ptrdiff_t(stored) * Stride;
    }

    std::int64_t Width = 0;
    std::int64_t Height = 0;
    int BitCount = 0;
    const std::uint8_t* Bits = nullptr;  // the first stored row
    std::ptrdiff_t Stride = 0;
    bool TopDown = false;
    const RGBQUAD* Colors = nullptr;
    int ColorCount = 0;  // an index at or past it reads as black
};

// A picture to write: 1, 4, 8, 16, 24 or 32 bits as a bitmap holds them.
struct TTargetPixels {
    std::uint8_t* Row(std::int64_t Row) const {
        return Bits + std::ptrdiff_t(TopDown ? Row : Height - 1 - Row) * Stride;
    }

    std::int64_t Width = 0;
    std::int64_t Height = 0;
    int BitCount = 0;
    std::uint8_t* Bits = nullptr;
    std::ptrdiff_t Stride = 0;
    bool TopDown = false;
    const RGBQUAD* Colors = nullptr;
    int ColorCount = 0;
    BYTE Reserved = 0;  // the fourth byte of a 32-bit pixel
};

// A rectangle of positive extents that may reach past any picture.
struct TArea {
    std::int64_t Left = 0;
    std::int64_t Top = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
};

// Which target pixels a transfer writes, and the source pixel each of them takes.
struct TTransferPlan {
    bool Empty() const { return SourceX.empty() || SourceY.empty(); }

    std::int64_t FirstX = 0;            // the first target column written
    std::int64_t FirstY = 0;            // the first target row written
    std::vector<std::int32_t> SourceX;  // source column of each target column from FirstX on
    std::vector<std::int32_t> SourceY;  // source row (0 the top row) of each target row from FirstY on
    std::int64_t FirstSourceRow = 0;    // the rows read, both ends included
    std::int64_t LastSourceRow = -1;
};

// Maps the Source area of a SourceWidth x SourceHeight picture onto the Target area, nearest neighbour:
// target pixel i of an extent of n takes source pixel ((2 i + 1) m) div (2 n) of an extent of m, counted
// from the far end when mirrored. Only target pixels inside Clip (already within the target) and with a
// source pixel inside the source picture are written.
TTransferPlan PlanTransfer(const TArea& Target, const TRect& Clip, const TArea& Source, bool MirrorX,
                           bool MirrorY, std::int64_t SourceWidth, std::int64_t SourceHeight);

// The same transfer planned in strips of at most Strip target columns, left to right, each non-empty
// strip's plan handed to Step; returns what the last Step returned (0 for none). The plan and the row
// tables of a transfer grow with the target's width: in strips they stay small for any shape. Strips of
// StripColumns keep them small enough to be reused from one strip to the next.
inline constexpr std::int64_t StripColumns = 1 << 14;
int TransferInStrips(const TArea& Target, const TRect& Clip, const TArea& Source, bool MirrorX, bool MirrorY,
                     std::int64_t SourceWidth, std::int64_t SourceHeight, std::int64_t Strip,
                     const std::function<int(const TTransferPlan&)>& Step);

class TNearestCache;

// Writes planned target rows one at a time from source rows the caller hands over (a decoder that makes
// them one by one). The source gives the format and colours; its Bits are not read.
class TTransferRows {
  public:
    TTransferRows(const TTransferPlan& Plan, const TSourcePixels& Source, const TTargetPixels& Target,
                  DWORD Rop, bool KeepIndices = false);
    ~TTransferRows();
    TTransferRows(const TTransferRows&) = delete;
    TTransferRows& operator=(const TTransferRows&) = delete;

    // False for an unknown raster operation or an empty plan: nothing may be written.
    bool Valid() const { return FValid; }
    // Writes plan row Row (target row FirstY + Row) from the source row it takes.
    void WriteRow(std::size_t Row, const std::uint8_t* SourceRow);

  private:
    using TStoreRow = void (*)(const TTargetPixels&, std::uint8_t*, std::int64_t, std::size_t, const DWORD*);

    const TTransferPlan& FPlan;
    int FSourceBits;
    TTargetPixels FTarget;
    TStoreRow FStore = nullptr;
    bool FValid = false;
    bool FStraight = false;  // the planned columns step one by one
    bool FWords = false;     // 8-bit indices copied into 32-bit pixels: the lookup holds whole pixels
    std::array<DWORD, 256> FLookup{};  // target value of each source index
    std::unique_ptr<TNearestCache> FNearest;
    std::vector<DWORD> FValues;
};

// Writes the planned pixels; returns the number of target rows written. With KeepIndices, an indexed
// source written into an indexed target of the same depth keeps its indices instead of matching colours.
int ExecuteTransfer(const TTransferPlan& Plan, const TSourcePixels& Source, const TTargetPixels& Target,
                    DWORD Rop, bool KeepIndices = false);

// The entry nearest to the colour (squared distance in red, green and blue; the lowest index of equals).
int NearestColorIndex(const RGBQUAD* Colors, int Count, BYTE Red, BYTE Green, BYTE Blue);
// The value a pixel of the target stores for the colour.
DWORD PixelValueOf(const TTargetPixels& Target, COLORREF Color);
// The colour a stored value shows.
COLORREF ColorOfValue(const TTargetPixels& Target, DWORD Value);
COLORREF PixelColor(const TTargetPixels& Target, std::int64_t X, std::int64_t Y);
// Sets the pixels X0 .. X1 - 1 of row Y to the value; the caller clips.
void FillSpan(const TTargetPixels& Target, std::int64_t X0, std::int64_t X1, std::int64_t Y, DWORD Value);

}  // namespace zv
