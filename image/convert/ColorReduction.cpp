#include "image/convert/ColorReduction.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "image/convert/Converters.h"
#include "image/convert/ReducedImage.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"

namespace zv {

namespace {

constexpr const char* InvalidDivideID = "ConvertTrueColorTo8BitRGBHigh: Invalid DivideID";
constexpr std::uint16_t InvalidLeaf = 0x100;

// Exact sums over a range: the weight N and, for red, green and blue, the weighted values and squares.
// Every statistic the division uses comes from these, so it does not depend on the order of the items.
struct TRangeSums {
    std::int64_t N = 0;
    std::int64_t Sum[3] = {};
    std::int64_t Squares[3] = {};

    TRangeSums operator-(const TRangeSums& Part) const {
        TRangeSums rest;
        rest.N = N - Part.N;
        for (int c = 0; c < 3; ++c) {
            rest.Sum[c] = Sum[c] - Part.Sum[c];
            rest.Squares[c] = Squares[c] - Part.Squares[c];
        }
        return rest;
    }
};

// Channel numbers are those of DivideID: 0 red, 1 green, 2 blue. In a packed pixel (blue, green, red)
// channel c is byte 2 - c.
constexpr int ByteOfChannel(int Channel) {
    return 2 - Channel;
}

long double Mean(const TRangeSums& Sums, int Channel) {
    return static_cast<long double>(Sums.Sum[Channel]) / static_cast<long double>(Sums.N);
}

long double Variance(const TRangeSums& Sums, int Channel) {
    const long double mean = Mean(Sums, Channel);
    return static_cast<long double>(Sums.Squares[Channel]) / static_cast<long double>(Sums.N) - mean * mean;
}

struct TChannelCut {
    std::uint8_t Channel;
    long double Threshold;  // the mean of the channel, not rounded
};

// The channel of the largest weighted variance, red before green before blue on a tie. Each weighted
// variance is rounded as it is computed; two that are equal as fractions may differ here, and this
// arithmetic decides.
TChannelCut ChooseCut(const TRangeSums& Sums) {
    const long double red = 3.0L * Variance(Sums, DivideOnRed);
    const long double green = 4.0L * Variance(Sums, DivideOnGreen);
    const long double blue = 2.0L * Variance(Sums, DivideOnBlue);
    std::uint8_t channel = DivideOnBlue;
    if (red >= green && red >= blue)
        channel = DivideOnRed;
    else if (green >= red && green >= blue)
        channel = DivideOnGreen;
    return TChannelCut{channel, Mean(Sums, channel)};
}

// The nearest integer; an exact half goes to the even neighbour.
BYTE RoundHalfEven(long double Value) {
    const long double below = std::floor(Value);
    const long double fraction = Value - below;
    long double rounded = below;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(below, 2.0L) != 0.0L)) rounded = below + 1.0L;
    return static_cast<BYTE>(rounded);
}

RGBQUAD MeanColor(const TRangeSums& Sums) {
    return RGBQUAD{RoundHalfEven(Mean(Sums, DivideOnBlue)), RoundHalfEven(Mean(Sums, DivideOnGreen)),
                   RoundHalfEven(Mean(Sums, DivideOnRed)), 0};
}

// An integer channel value v is <= Threshold exactly when v <= floor(Threshold).
int LimitOf(long double Threshold) {
    if (!(Threshold >= 0.0L)) return -1;
    if (Threshold >= 255.0L) return 255;
    return static_cast<int>(Threshold);
}

void ProgressSteps(const TProgressStep& Progress, std::int64_t Count) {
    for (std::int64_t k = 0; k < Count; ++k)
        CallProgress(Progress);
}

// ---- The pixel form ----

TRangeSums SumPixels(const RGBTRIPLE* Pixels, std::int64_t Count) {
    std::int64_t sum[3] = {}, squares[3] = {};
    for (std::int64_t k = 0; k < Count; ++k) {
        const std::int64_t r = Pixels[k].rgbtRed, g = Pixels[k].rgbtGreen, b = Pixels[k].rgbtBlue;
        sum[0] += r, sum[1] += g, sum[2] += b;
        squares[0] += r * r, squares[1] += g * g, squares[2] += b * b;
    }
    TRangeSums sums;
    sums.N = Count;
    for (int c = 0; c < 3; ++c)
        sums.Sum[c] = sum[c], sums.Squares[c] = squares[c];
    return sums;
}

// Rearranges [Lo, Hi) so that the pixels whose channel byte is <= Limit come first, with the exchange
// scheme: i runs up over pixels that stay below, j runs down over pixels that stay above, and the pair
// where both stop is exchanged. Returns the boundary i; Lower receives the sums of [Lo, i). Every pixel
// that i passes is final, so those sums are taken on the way.
std::int32_t PartitionPixels(RGBTRIPLE* Pixels, std::int32_t Lo, std::int32_t Hi, int Channel, int Limit,
                             TRangeSums& Lower) {
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(Pixels);
    const int offset = ByteOfChannel(Channel);
    auto above = [&](std::int32_t k) { return bytes[3 * std::int64_t(k) + offset] > Limit; };
    std::int64_t sum[3] = {}, squares[3] = {};
    std::int32_t i = Lo, j = Hi;
    for (;;) {
        while (i < j && !above(i)) {
            const std::int64_t r = Pixels[i].rgbtRed, g = Pixels[i].rgbtGreen, b = Pixels[i].rgbtBlue;
            sum[0] += r, sum[1] += g, sum[2] += b;
            squares[0] += r * r, squares[1] += g * g, squares[2] += b * b;
            ++i;
        }
        while (i < j && above(j - 1))
            --j;
        if (i == j) break;
        std::swap(Pixels[i], Pixels[j - 1]);
    }
    Lower.N = i - Lo;
    for (int c = 0; c < 3; ++c)
        Lower.Sum[c] = sum[c], Lower.Squares[c] = squares[c];
    return i;
}

struct TPixelDivision {
    std::int32_t MaxDepth;
    RGBTRIPLE* Pixels;
    RGBQUAD* Palette;
    std::int32_t& ColorCount;
    TZvDivideTree& Tree;
    const TProgressStep& Progress;
};

// One call of the recursion for a range whose sums are already known (a cut yields the sums of both parts).
void DividePixelRange(TPixelDivision& D, std::int32_t Lo, std::int32_t Hi, std::int32_t Depth,
                      std::int32_t NodeIndex, const TRangeSums& Sums) {
    if (Lo == Hi) {
        ProgressSteps(D.Progress, std::int64_t(1) << (D.MaxDepth - Depth));
        return;
    }
    TZvDivideNode& node = D.Tree.Nodes[NodeIndex];
    if (Depth == D.MaxDepth) {
        const std::int32_t k = D.ColorCount;
        D.Palette[k] = MeanColor(Sums);
        node = TZvDivideNode{DivideLeaf, 0.0L, static_cast<std::uint8_t>(k), 0, 0};
        D.ColorCount = k + 1;
        CallProgress(D.Progress);
        return;
    }
    const TChannelCut cut = ChooseCut(Sums);
    TRangeSums lower;
    const std::int32_t i = PartitionPixels(D.Pixels, Lo, Hi, cut.Channel, LimitOf(cut.Threshold), lower);
    node.DivideID = cut.Channel;
    node.Threshold = cut.Threshold;
    node.PaletteIndex = 0;
    node.Upper = D.Tree.NodeCount++;
    DividePixelRange(D, i, Hi, Depth + 1, node.Upper, Sums - lower);
    node.Lower = D.Tree.NodeCount++;
    DividePixelRange(D, Lo, i, Depth + 1, node.Lower, lower);
}

// ---- The cell form ----

TRangeSums SumCells(const TZvColorCell* Cells, std::int32_t Lo, std::int32_t Hi) {
    TRangeSums sums;
    for (std::int32_t k = Lo; k < Hi; ++k) {
        const TZvColorCell& cell = Cells[k];
        const std::int64_t w = cell.Count;
        const std::int64_t values[3] = {cell.Red, cell.Green, cell.Blue};
        sums.N += w;
        for (int c = 0; c < 3; ++c) {
            sums.Sum[c] += w * values[c];
            sums.Squares[c] += w * values[c] * values[c];
        }
    }
    return sums;
}

std::int32_t ChannelOf(const TZvColorCell& Cell, int Channel) {
    return Channel == DivideOnRed ? Cell.Red : Channel == DivideOnGreen ? Cell.Green : Cell.Blue;
}

// The exchange scheme of PartitionPixels on whole cells.
std::int32_t PartitionCells(TZvColorCell* Cells, std::int32_t Lo, std::int32_t Hi, const TChannelCut& Cut) {
    auto above = [&](std::int32_t k) { return ChannelOf(Cells[k], Cut.Channel) > Cut.Threshold; };
    std::int32_t i = Lo, j = Hi;
    for (;;) {
        while (i < j && !above(i))
            ++i;
        while (i < j && above(j - 1))
            --j;
        if (i == j) break;
        std::swap(Cells[i], Cells[j - 1]);
    }
    return i;
}

}  // namespace

void DividePixels(std::int32_t Lo, std::int32_t Hi, std::int32_t Depth, std::int32_t MaxDepth,
                  RGBTRIPLE* Pixels, RGBQUAD* Palette, std::int32_t& ColorCount, TZvDivideTree& Tree,
                  std::int32_t NodeIndex, const TProgressStep& Progress) {
    TPixelDivision division{MaxDepth, Pixels, Palette, ColorCount, Tree, Progress};
    const TRangeSums sums = Lo < Hi ? SumPixels(Pixels + Lo, Hi - Lo) : TRangeSums{};
    DividePixelRange(division, Lo, Hi, Depth, NodeIndex, sums);
}

void DivideColorCells(std::int32_t Lo, std::int32_t Hi, std::int32_t Depth, std::int32_t MaxDepth,
                      TZvColorCell* Cells, RGBQUAD* Palette, std::int32_t& ColorCount,
                      const TProgressStep& Progress) {
    if (Lo == Hi) {
        ProgressSteps(Progress, std::int64_t(1) << (MaxDepth - Depth));
        return;
    }
    const TRangeSums sums = SumCells(Cells, Lo, Hi);
    if (Depth == MaxDepth) {
        const std::int32_t k = ColorCount;
        Palette[k] = MeanColor(sums);
        for (std::int32_t c = Lo; c < Hi; ++c)
            Cells[c].Count = k;
        ColorCount = k + 1;
        CallProgress(Progress);
        return;
    }
    const std::int32_t i = PartitionCells(Cells, Lo, Hi, ChooseCut(sums));
    DivideColorCells(i, Hi, Depth + 1, MaxDepth, Cells, Palette, ColorCount, Progress);
    DivideColorCells(Lo, i, Depth + 1, MaxDepth, Cells, Palette, ColorCount, Progress);
}

void MakePaletteHigh(const TZvDIBRecord& Source, std::int32_t& ColorCount, RGBQUAD* Palette,
                     TZvDivideTree& Tree, std::int32_t MaxDepth, const TProgressStep& Progress) {
    Tree.NodeCount = 1;
    ColorCount = 0;
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowsOf(Source);
    const std::int64_t line = LineSize(width, 24);
    const std::int64_t count = width * height;
    auto pixels = std::make_unique_for_overwrite<RGBTRIPLE[]>(static_cast<std::size_t>(count));
    for (std::int64_t y = 0; y < height; ++y)
        std::memcpy(pixels.get() + y * width, Source.Bits + y * line, static_cast<std::size_t>(3 * width));
    DividePixels(0, static_cast<std::int32_t>(count), 0, MaxDepth, pixels.get(), Palette, ColorCount, Tree, 0,
                 Progress);
}

// ---- Mapping through the tree ----

TZvTreeIndexer::TZvTreeIndexer(const TZvDivideTree& Tree, int MaxDepth) : FMaxDepth(MaxDepth) {
    Compile(Tree, 0, 0, 1, false);
}

// Lays node Node, reached at level Depth, into heap slot Slot. A leaf above the last level sends every
// pixel down the lower side to its bottom slot. A node that is neither a cut nor a leaf, an index outside
// the tree and a cut at the last level mark the bottom slots below them invalid.
void TZvTreeIndexer::Compile(const TZvDivideTree& Tree, std::int32_t Node, int Depth, int Slot,
                             bool Invalid) {
    const int bottom = 1 << FMaxDepth;
    const bool inTree = Node >= 0 && Node < MaxDivideNodes;
    const TZvDivideNode* node = inTree && !Invalid ? &Tree.Nodes[Node] : nullptr;
    const bool leaf = node != nullptr && node->DivideID == DivideLeaf;
    const bool cut = node != nullptr && node->DivideID <= DivideOnBlue;
    if (Depth == FMaxDepth) {
        FLeaves[Slot - bottom] = leaf ? node->PaletteIndex : InvalidLeaf;
        return;
    }
    if (cut) {
        FCuts[Slot] = TCut{static_cast<std::uint8_t>(8 * ByteOfChannel(node->DivideID)),
                           static_cast<std::int16_t>(LimitOf(node->Threshold))};
        Compile(Tree, node->Lower, Depth + 1, 2 * Slot, false);
        Compile(Tree, node->Upper, Depth + 1, 2 * Slot + 1, false);
        return;
    }
    // Everything goes to the lower side; the upper side is never reached.
    FCuts[Slot] = TCut{0, 255};
    Compile(Tree, Node, Depth + 1, 2 * Slot, !leaf);
    Compile(Tree, Node, Depth + 1, 2 * Slot + 1, true);
}

std::uint8_t TZvTreeIndexer::IndexOf(BYTE Red, BYTE Green, BYTE Blue) const {
    const std::uint8_t pixel[3] = {Blue, Green, Red};
    std::uint8_t index = 0;
    IndexRow(pixel, 1, &index);
    return index;
}

namespace {

template <int Depth, class TSlot>
inline std::uint16_t Descend(const TSlot* Cuts, const std::uint16_t* Leaves, std::uint32_t Pixel) {
    unsigned slot = 1;
    for (int d = 0; d < Depth; ++d) {
        const TSlot cut = Cuts[slot];
        const int value = static_cast<int>((Pixel >> cut.Shift) & 255);
        slot = 2 * slot + (value > cut.Limit ? 1 : 0);
    }
    return Leaves[slot - (1u << Depth)];
}

template <int Depth, class TSlot>
bool IndexRowAt(const TSlot* Cuts, const std::uint16_t* Leaves, const std::uint8_t* Source,
                std::int64_t Width, std::uint8_t* Indices) {
    std::uint16_t seen = 0;
    for (std::int64_t x = 0; x < Width; ++x, Source += 3) {
        const std::uint32_t pixel =
            std::uint32_t(Source[0]) | std::uint32_t(Source[1]) << 8 | std::uint32_t(Source[2]) << 16;
        const std::uint16_t leaf = Descend<Depth>(Cuts, Leaves, pixel);
        seen |= leaf;
        Indices[x] = static_cast<std::uint8_t>(leaf);
    }
    return (seen & InvalidLeaf) == 0;
}

template <class TSlot>
bool IndexRowOfDepth(int MaxDepth, const TSlot* Cuts, const std::uint16_t* Leaves, const std::uint8_t* Source,
                     std::int64_t Width, std::uint8_t* Indices) {
    switch (MaxDepth) {
        case 0:
            return IndexRowAt<0>(Cuts, Leaves, Source, Width, Indices);
        case 1:
            return IndexRowAt<1>(Cuts, Leaves, Source, Width, Indices);
        case 2:
            return IndexRowAt<2>(Cuts, Leaves, Source, Width, Indices);
        case 3:
            return IndexRowAt<3>(Cuts, Leaves, Source, Width, Indices);
        case 4:
            return IndexRowAt<4>(Cuts, Leaves, Source, Width, Indices);
        case 5:
            return IndexRowAt<5>(Cuts, Leaves, Source, Width, Indices);
        case 6:
            return IndexRowAt<6>(Cuts, Leaves, Source, Width, Indices);
        case 7:
            return IndexRowAt<7>(Cuts, Leaves, Source, Width, Indices);
        default:
            return IndexRowAt<8>(Cuts, Leaves, Source, Width, Indices);
    }
}

}  // namespace

void TZvTreeIndexer::IndexRow(const std::uint8_t* Source, std::int64_t Width, std::uint8_t* Indices) const {
    DIBAssert(IndexRowOfDepth(FMaxDepth, FCuts, FLeaves, Source, Width, Indices), InvalidDivideID);
}

// ---- The converters ----

namespace {

template <int BitCount>
void ConvertTrueColorHigh(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TProgressStep& Progress,
                          const char* BadTypeMessage) {
    constexpr int maxDepth = BitCount;  // 8 levels for 256 entries, 4 for 16
    if (Source.Header.biBitCount != 24) throw EZvDIBBadDIBType(BadTypeMessage);
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowsOf(Source);
    const std::int64_t sourceLine = LineSize(width, 24);
    const std::int64_t destLine = LineSize(width, BitCount);

    TZvDIBRecord result = Source;
    AllocatePixels(result, destLine * height);
    TPixelMemoryGuard guard(result);

    std::int32_t colorCount = 0;
    RGBQUAD palette[MaxPaletteEntries];
    TZvDivideTree tree{};
    MakePaletteHigh(Source, colorCount, palette, tree, maxDepth, Progress);

    const TZvTreeIndexer indexer(tree, maxDepth);
    std::vector<std::uint8_t> indices(BitCount == 4 ? static_cast<std::size_t>(width) : 0);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* sourceRow = Source.Bits + y * sourceLine;
        std::uint8_t* destRow = result.Bits + y * destLine;
        if constexpr (BitCount == 8) {
            indexer.IndexRow(sourceRow, width, destRow);
        } else {
            indexer.IndexRow(sourceRow, width, indices.data());
            WriteIndexRow<4>(destRow, width, [&](std::int64_t x) { return indices[x]; });
        }
    }

    SetReducedFormat(result, BitCount, colorCount, palette);
    Dest = result;
    guard.Dismiss();
}

}  // namespace

void ConvertTrueColorTo8BitRGBHigh(const TZvDIBRecord& Source, TZvDIBRecord& Dest,
                                   const TProgressStep& Progress) {
    ConvertTrueColorHigh<8>(Source, Dest, Progress, "ConvertTrueColorTo8BitRGBHigh: Invalid Bitcount");
}

void ConvertTrueColorTo4BitRGBHigh(const TZvDIBRecord& Source, TZvDIBRecord& Dest,
                                   const TProgressStep& Progress) {
    ConvertTrueColorHigh<4>(Source, Dest, Progress, "ConvertTrueColorTo4BitRGBHigh: Invalid Bitcount");
}

}  // namespace zv
