#include "image/convert/ColorReduction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "image/convert/ColorCounts.h"
#include "image/convert/Converters.h"
#include "image/convert/ReducedImage.h"
#include "image/convert/Workers.h"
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

inline void ExchangePixels(std::uint8_t* A, std::uint8_t* B) {
    const std::uint8_t a0 = A[0], a1 = A[1], a2 = A[2];
    const std::uint8_t b0 = B[0], b1 = B[1], b2 = B[2];
    A[0] = b0, A[1] = b1, A[2] = b2;
    B[0] = a0, B[1] = a1, B[2] = a2;
}

constexpr int PartitionBlock = 128;

// The x86-64 baseline has no byte shuffles, so the loops that take pixels apart byte by byte are also
// built for AVX2 and the better one is chosen when the program loads (ZV_NO_TARGET_CLONES: baseline only).
#if defined(__GNUC__) && defined(__x86_64__) && !defined(ZV_NO_TARGET_CLONES)
#define ZV_ALSO_FOR_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define ZV_ALSO_FOR_AVX2
#endif

// Classifies the PartitionBlock pixels that lie one after another from Run: Below[k] becomes 0xFF when
// byte Offset of pixel k is not above Limit, else 0, and the pixels not above it are added to Lower.
// Returns the number of pixels above.
ZV_ALSO_FOR_AVX2
int ClassifyRun(const std::uint8_t* __restrict Run, int Offset, std::uint8_t Limit,
                std::uint8_t* __restrict Below, TRangeSums& Lower) {
    std::uint8_t value[3][PartitionBlock];
    for (int k = 0; k < PartitionBlock; ++k) {
        value[0][k] = Run[3 * k];
        value[1][k] = Run[3 * k + 1];
        value[2][k] = Run[3 * k + 2];
    }
    const std::uint8_t* channel = value[Offset];
    for (int k = 0; k < PartitionBlock; ++k)
        Below[k] = channel[k] > Limit ? 0 : 0xFF;
    int below = 0;
    for (int k = 0; k < PartitionBlock; ++k)
        below += Below[k] & 1;
    Lower.N += below;
    for (int b = 0; b < 3; ++b) {
        std::uint32_t sum = 0, squares = 0;  // at most 128 * 255 * 255
        for (int k = 0; k < PartitionBlock; ++k) {
            const std::uint32_t v = value[b][k] & Below[k];
            sum += v;
            squares += v * v;
        }
        Lower.Sum[ByteOfChannel(b)] += sum;
        Lower.Squares[ByteOfChannel(b)] += squares;
    }
    return PartitionBlock - below;
}

// Classifies the block of pixels from First up (Forward) or from First down. Offsets receives, in order,
// the positions within the block of the pixels on the wrong side: above the limit going up, not above it
// going down. Returns their number.
template <bool Forward>
int ClassifyBlock(const std::uint8_t* First, int Offset, std::uint8_t Limit, std::uint8_t* Offsets,
                  TRangeSums& Lower) {
    std::uint8_t below[PartitionBlock];
    ClassifyRun(Forward ? First : First - 3 * (PartitionBlock - 1), Offset, Limit, below, Lower);
    // The offsets are taken from the pixels again rather than from the bytes just stored in wide
    // writes, which the processor cannot hand on to narrow reads without waiting.
    int wrong = 0;
    for (int k = 0; k < PartitionBlock; ++k) {
        const bool above = First[(Forward ? 3 : -3) * k + Offset] > Limit;
        Offsets[wrong] = static_cast<std::uint8_t>(k);
        wrong += (Forward ? above : !above) ? 1 : 0;
    }
    return wrong;
}

void AddPixel(const std::uint8_t* Pixel, TRangeSums& Sums) {
    Sums.N += 1;
    for (int b = 0; b < 3; ++b) {
        const std::int64_t v = Pixel[b];
        Sums.Sum[ByteOfChannel(b)] += v;
        Sums.Squares[ByteOfChannel(b)] += v * v;
    }
}

// The sums of Count packed pixels, a block at a time through the classifier with a limit that no byte
// exceeds.
TRangeSums SumPixels(const RGBTRIPLE* Pixels, std::int64_t Count) {
    const std::uint8_t* const base = reinterpret_cast<const std::uint8_t*>(Pixels);
    TRangeSums sums;
    std::uint8_t below[PartitionBlock];
    std::int64_t k = 0;
    for (; k + PartitionBlock <= Count; k += PartitionBlock)
        ClassifyRun(base + 3 * k, 0, 255, below, sums);
    for (; k < Count; ++k)
        AddPixel(base + 3 * k, sums);
    return sums;
}

// Both ends of a range move through memory in opposite directions; ask for the blocks ahead early (a
// prefetch never faults, so the lines past the range that the last ones touch do no harm).
constexpr int PrefetchDistance = 4 * PartitionBlock;

inline void PrefetchBlock(const std::uint8_t* Block) {
    for (int line = 0; line < 3 * PartitionBlock; line += 64)
        __builtin_prefetch(Block + line, 1);
}

// Rearranges [Lo, Hi) so that the pixels whose channel byte is <= Limit come first, with the exchange
// scheme: i runs up over pixels that stay below, j runs down over pixels that stay above, and the pair
// where both stop is exchanged, until i and j meet. Returns the boundary i and the sums of [Lo, i).
//
// The k-th pixel above the limit counted from the left is always exchanged with the k-th pixel not above
// it counted from the right, as long as the first lies before the second. So the scheme can classify a
// block of pixels at each end without branching, then exchange the pairs it found in order; near the
// middle it finishes one pixel at a time. Every pixel is summed once, when it is first classified.
std::int32_t Partition(RGBTRIPLE* Pixels, std::int32_t Lo, std::int32_t Hi, int Channel, int Limit,
                       TRangeSums& Lower) {
    std::uint8_t* const base = reinterpret_cast<std::uint8_t*>(Pixels);
    const int offset = ByteOfChannel(Channel);
    auto at = [base](std::int64_t k) { return base + 3 * k; };
    // The limit of a cut is the integer part of a mean of byte values, so it is a byte value too.
    const std::uint8_t limit = static_cast<std::uint8_t>(Limit);
    auto above = [offset, limit](const std::uint8_t* pixel) { return pixel[offset] > limit; };
    Lower = TRangeSums{};

    std::int64_t i = Lo, j = Hi;
    std::uint8_t left[PartitionBlock], right[PartitionBlock];  // offsets into the blocks at i and before j
    int leftCount = 0, leftStart = 0, rightCount = 0, rightStart = 0;
    while (j - i >= 2 * PartitionBlock) {
        if (leftCount == 0) {
            leftStart = 0;
            leftCount = ClassifyBlock<true>(at(i), offset, limit, left, Lower);
            PrefetchBlock(at(std::min<std::int64_t>(i + PrefetchDistance, Hi - 1)));
        }
        if (rightCount == 0) {
            rightStart = 0;
            rightCount = ClassifyBlock<false>(at(j - 1), offset, limit, right, Lower);
            PrefetchBlock(at(std::max<std::int64_t>(j - PrefetchDistance - PartitionBlock, Lo)));
        }
        const int pairs = std::min(leftCount, rightCount);
        for (int t = 0; t < pairs; ++t)
            ExchangePixels(at(i + left[leftStart + t]), at(j - 1 - right[rightStart + t]));
        leftCount -= pairs, leftStart += pairs;
        rightCount -= pairs, rightStart += pairs;
        if (leftCount == 0) i += PartitionBlock;
        if (rightCount == 0) j -= PartitionBlock;
    }
    // The pixels that no block has classified yet.
    std::int64_t k = leftCount > 0 ? i + PartitionBlock : i;
    const std::int64_t unseenEnd = rightCount > 0 ? j - PartitionBlock : j;
    for (; k + PartitionBlock <= unseenEnd; k += PartitionBlock)
        ClassifyBlock<true>(at(k), offset, limit, left, Lower);
    for (; k < unseenEnd; ++k)
        if (!above(at(k))) AddPixel(at(k), Lower);
    // Pixels that a block has already passed stop neither scan, so the scheme goes on from i and j.
    for (;;) {
        while (i < j && !above(at(i)))
            ++i;
        while (i < j && above(at(j - 1)))
            --j;
        if (i == j) break;
        ExchangePixels(at(i), at(j - 1));
    }
    return static_cast<std::int32_t>(i);
}

// ---- The colour-count form ----

TRangeSums SumColorCounts(const TZvColorCount* Counts, std::int64_t Size) {
    TRangeSums sums;
    for (std::int64_t k = 0; k < Size; ++k) {
        const std::int64_t w = Counts[k].Count;
        const std::uint32_t color = Counts[k].Color;
        sums.N += w;
        for (int b = 0; b < 3; ++b) {
            const std::int64_t v = (color >> (8 * b)) & 0xFF;
            sums.Sum[ByteOfChannel(b)] += w * v;
            sums.Squares[ByteOfChannel(b)] += w * v * v;
        }
    }
    return sums;
}

// The exchange scheme on colour counts; the sums of [Lo, i) are gathered on the way, each entry once.
std::int32_t Partition(TZvColorCount* Counts, std::int32_t Lo, std::int32_t Hi, int Channel, int Limit,
                       TRangeSums& Lower) {
    const int shift = 8 * ByteOfChannel(Channel);
    const std::uint32_t limit = static_cast<std::uint32_t>(Limit);
    auto above = [&](const TZvColorCount& c) { return ((c.Color >> shift) & 0xFF) > limit; };
    std::int32_t i = Lo, j = Hi;
    for (;;) {
        while (i < j && !above(Counts[i]))
            ++i;
        while (i < j && above(Counts[j - 1]))
            --j;
        if (i == j) break;
        std::swap(Counts[i], Counts[j - 1]);
    }
    Lower = SumColorCounts(Counts + Lo, i - Lo);
    return i;
}

// ---- The division of pixels or of colour counts ----

template <class TItem>
struct TDivision {
    std::int32_t MaxDepth;
    TItem* Items;
    RGBQUAD* Palette;
    std::int32_t& ColorCount;
    TZvDivideTree& Tree;
    const TProgressStep& Progress;
    std::uint32_t LeafBase;  // the heap slot of the first leaf, counted from the division's first range
};

// One call of the recursion for a range whose sums are already known (a cut yields the sums of both parts).
template <class TItem>
void DivideRange(TDivision<TItem>& D, std::int32_t Lo, std::int32_t Hi, std::int32_t Depth,
                 std::int32_t NodeIndex, const TRangeSums& Sums, std::uint32_t Slot) {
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
        // A colour count's weight is spent: it takes the number of its leaf.
        if constexpr (std::is_same_v<TItem, TZvColorCount>)
            for (std::int32_t e = Lo; e < Hi; ++e)
                D.Items[e].Count = Slot - D.LeafBase;
        CallProgress(D.Progress);
        return;
    }
    const TChannelCut cut = ChooseCut(Sums);
    TRangeSums lower;
    const std::int32_t i = Partition(D.Items, Lo, Hi, cut.Channel, LimitOf(cut.Threshold), lower);
    const TRangeSums upper = Sums - lower;
    node.DivideID = cut.Channel;
    node.Threshold = cut.Threshold;
    node.PaletteIndex = 0;
    node.Upper = D.Tree.NodeCount++;
    DivideRange(D, i, Hi, Depth + 1, node.Upper, upper, 2 * Slot + 1);
    node.Lower = D.Tree.NodeCount++;
    DivideRange(D, Lo, i, Depth + 1, node.Lower, lower, 2 * Slot);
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

// The exchange scheme of the pixels' Partition, on whole cells.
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
    TDivision<RGBTRIPLE> division{MaxDepth, Pixels, Palette, ColorCount, Tree, Progress, 0};
    const TRangeSums sums = Lo < Hi ? SumPixels(Pixels + Lo, Hi - Lo) : TRangeSums{};
    DivideRange(division, Lo, Hi, Depth, NodeIndex, sums, 1);
}

namespace {

// ---- The division of colour counts on several threads ----

// The two parts of a cut depend on nothing but their own entries, so the upper levels divide both parts
// side by side, each into a subtree of its own, and join them as the recursion would have numbered
// them: the root is node 0, the nodes below it follow in the order the recursion takes them, and a node
// that the recursion allocates for an empty part and never writes is left Unwritten.
constexpr std::uint8_t Unwritten = 0xFF;
constexpr std::int32_t MinForkedCounts = 4096;

using TCountDivision = TDivision<TZvColorCount>;

struct TSubtree {
    TZvDivideTree Tree;
    RGBQUAD Palette[MaxPaletteEntries];
    std::int32_t ColorCount = 0;
    std::int64_t Steps = 0;

    TSubtree() {
        Tree.NodeCount = 1;
        for (TZvDivideNode& node : Tree.Nodes)
            node.DivideID = Unwritten;
    }
};

// Writes Part's nodes into Tree, its root at Root and node l > 0 at Base + l, and appends its palette
// entries after ColorCount, renumbering its leaves.
void PlaceSubtree(const TSubtree& Part, std::int32_t Root, std::int32_t Base, TZvDivideTree& Tree,
                  RGBQUAD* Palette, std::int32_t& ColorCount) {
    auto place = [&](std::int32_t l) { return l == 0 ? Root : Base + l; };
    for (std::int32_t l = 0; l < Part.Tree.NodeCount; ++l) {
        TZvDivideNode node = Part.Tree.Nodes[l];
        if (node.DivideID == Unwritten) continue;
        if (node.DivideID == DivideLeaf) {
            node.PaletteIndex = static_cast<std::uint8_t>(node.PaletteIndex + ColorCount);
        } else {
            node.Lower = place(node.Lower);
            node.Upper = place(node.Upper);
        }
        Tree.Nodes[place(l)] = node;
    }
    std::copy(Part.Palette, Part.Palette + Part.ColorCount, Palette + ColorCount);
    ColorCount += Part.ColorCount;
}

// Appends Part below Out as the recursion would: its root becomes node NodeCount. Returns the root.
std::int32_t AppendSubtree(TSubtree& Out, const TSubtree& Part) {
    const std::int32_t root = Out.Tree.NodeCount;
    PlaceSubtree(Part, root, root, Out.Tree, Out.Palette, Out.ColorCount);
    Out.Tree.NodeCount += Part.Tree.NodeCount;
    Out.Steps += Part.Steps;
    return root;
}

// Divides [Lo, Hi) from level Depth into Out, the two parts of each cut on two threads down to level
// ForkDepth; below it, and for small ranges, the recursion of one thread.
void DivideIntoSubtree(TZvColorCount* Counts, std::int32_t Lo, std::int32_t Hi, std::int32_t Depth,
                       std::int32_t MaxDepth, std::int32_t ForkDepth, const TRangeSums& Sums,
                       std::uint32_t LeafBase, std::uint32_t Slot, TSubtree& Out) {
    if (Depth >= ForkDepth || Depth == MaxDepth || Hi - Lo < MinForkedCounts) {
        const TProgressStep step = [&Out] { ++Out.Steps; };
        TCountDivision division{MaxDepth, Counts, Out.Palette, Out.ColorCount, Out.Tree, step, LeafBase};
        DivideRange(division, Lo, Hi, Depth, 0, Sums, Slot);
        return;
    }
    const TChannelCut cut = ChooseCut(Sums);
    TRangeSums lower;
    const std::int32_t i = Partition(Counts, Lo, Hi, cut.Channel, LimitOf(cut.Threshold), lower);
    const TRangeSums upper = Sums - lower;
    auto parts = std::make_unique<TSubtree[]>(2);
    RunParts(
        2,
        [&](int p) {
            if (p == 0)
                DivideIntoSubtree(Counts, i, Hi, Depth + 1, MaxDepth, ForkDepth, upper, LeafBase,
                                  2 * Slot + 1, parts[0]);
            else
                DivideIntoSubtree(Counts, Lo, i, Depth + 1, MaxDepth, ForkDepth, lower, LeafBase, 2 * Slot,
                                  parts[1]);
        },
        2);
    const std::int32_t upperRoot = AppendSubtree(Out, parts[0]);
    const std::int32_t lowerRoot = AppendSubtree(Out, parts[1]);
    Out.Tree.Nodes[0] = TZvDivideNode{cut.Channel, cut.Threshold, 0, lowerRoot, upperRoot};
}

}  // namespace

void DivideColorCounts(std::int32_t Lo, std::int32_t Hi, std::int32_t Depth, std::int32_t MaxDepth,
                       TZvColorCount* Counts, RGBQUAD* Palette, std::int32_t& ColorCount, TZvDivideTree& Tree,
                       std::int32_t NodeIndex, const TProgressStep& Progress) {
    const TRangeSums sums = SumColorCounts(Counts + Lo, Hi - Lo);
    const std::uint32_t leafBase = std::uint32_t(1) << (MaxDepth - Depth);
    const int forkDepth = Depth + std::bit_width(unsigned(WorkerCount())) - 1;  // 2^levels threads at most
    if (forkDepth == Depth || Depth == MaxDepth || Hi - Lo < MinForkedCounts) {
        TCountDivision division{MaxDepth, Counts, Palette, ColorCount, Tree, Progress, leafBase};
        DivideRange(division, Lo, Hi, Depth, NodeIndex, sums, 1);
        return;
    }
    auto whole = std::make_unique<TSubtree>();
    DivideIntoSubtree(Counts, Lo, Hi, Depth, MaxDepth, forkDepth, sums, leafBase, 1, *whole);
    // Node 0 of the subtree is NodeIndex; the others follow the tree's last node.
    PlaceSubtree(*whole, NodeIndex, Tree.NodeCount - 1, Tree, Palette, ColorCount);
    Tree.NodeCount += whole->Tree.NodeCount - 1;
    ProgressSteps(Progress, whole->Steps);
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

namespace {

// The palette index of every leaf slot below node Node at heap slot Slot; slots at LeafBase and above are
// the last level. A node of an empty part was never written: its zeros read as a cut whose both parts are
// node 0, so the walk below it fills slots that no colour is ever looked up in.
void LeafIndices(const TZvDivideTree& Tree, std::int32_t Node, std::uint32_t Slot, std::uint32_t LeafBase,
                 std::uint8_t* Leaves) {
    if (Node < 0 || Node >= MaxDivideNodes) return;
    const TZvDivideNode& node = Tree.Nodes[Node];
    if (Slot >= LeafBase) {
        if (node.DivideID == DivideLeaf) Leaves[Slot - LeafBase] = node.PaletteIndex;
        return;
    }
    if (node.DivideID > DivideOnBlue) return;
    LeafIndices(Tree, node.Lower, 2 * Slot, LeafBase, Leaves);
    LeafIndices(Tree, node.Upper, 2 * Slot + 1, LeafBase, Leaves);
}

}  // namespace

void MakePaletteHigh(const TZvDIBRecord& Source, std::int32_t& ColorCount, RGBQUAD* Palette,
                     TZvDivideTree& Tree, std::int32_t MaxDepth, const TProgressStep& Progress,
                     TZvColorIndex* Index, std::uint8_t* Scratch, std::size_t ScratchBytes) {
    Tree.NodeCount = 1;
    ColorCount = 0;
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t count = width * height;
    // The colours are divided where their counts fit in the memory that a copy of the pixels takes;
    // otherwise (a tiny image, or nearly every pixel a colour of its own) the copy is divided.
    {
        std::vector<TZvColorCount> counts;
        if (CountColors(Source, HighDivisionBudget(count), counts, Scratch, ScratchBytes)) {
            DivideColorCounts(0, static_cast<std::int32_t>(counts.size()), 0, MaxDepth, counts.data(),
                              Palette, ColorCount, Tree, 0, Progress);
            if (Index != nullptr) {
                std::uint8_t leaves[MaxPaletteEntries] = {};
                LeafIndices(Tree, 0, 1, std::uint32_t(1) << MaxDepth, leaves);
                Index->Assign(counts.data(), counts.size(), leaves);
            }
            return;
        }
    }
    const std::int64_t line = LineSize(width, 24);
    auto pixels = std::make_unique_for_overwrite<RGBTRIPLE[]>(static_cast<std::size_t>(count));
    for (std::int64_t y = 0; y < height; ++y)
        std::memcpy(pixels.get() + y * width, Source.Bits + y * line, static_cast<std::size_t>(3 * width));
    DividePixels(0, static_cast<std::int32_t>(count), 0, MaxDepth, pixels.get(), Palette, ColorCount, Tree, 0,
                 Progress);
}

// ---- Mapping through the tree ----

namespace {

// The tree laid out as a complete binary tree of MaxDepth levels in heap order (slot 1 is the root, slot
// s has children 2s and 2s + 1): a leaf above the last level sends every colour down its lower side, and
// a node that is neither a cut nor a leaf, an index outside the tree and a cut at the last level make
// the bottom slots below them invalid.
struct THeapTree {
    int MaxDepth;
    std::uint8_t Byte[MaxPaletteEntries];     // pixel byte that slot s compares (0 blue, 1 green, 2 red)
    std::int16_t Limit[MaxPaletteEntries];    // largest value that goes to the lower side; -1: none does
    std::uint16_t Leaves[MaxPaletteEntries];  // bottom slot 2^MaxDepth + i

    void Lay(const TZvDivideTree& Tree, std::int32_t Node, int Depth, int Slot, bool Invalid) {
        const bool inTree = Node >= 0 && Node < MaxDivideNodes;
        const TZvDivideNode* node = inTree && !Invalid ? &Tree.Nodes[Node] : nullptr;
        const bool leaf = node != nullptr && node->DivideID == DivideLeaf;
        const bool cut = node != nullptr && node->DivideID <= DivideOnBlue;
        if (Depth == MaxDepth) {
            Leaves[Slot - (1 << MaxDepth)] = leaf ? node->PaletteIndex : InvalidLeaf;
            return;
        }
        if (cut) {
            Byte[Slot] = static_cast<std::uint8_t>(ByteOfChannel(node->DivideID));
            Limit[Slot] = static_cast<std::int16_t>(LimitOf(node->Threshold));
            Lay(Tree, node->Lower, Depth + 1, 2 * Slot, false);
            Lay(Tree, node->Upper, Depth + 1, 2 * Slot + 1, false);
            return;
        }
        Byte[Slot] = 0;
        Limit[Slot] = 255;
        Lay(Tree, Node, Depth + 1, 2 * Slot, !leaf);
        Lay(Tree, Node, Depth + 1, 2 * Slot + 1, true);
    }
};

// The colours of a slot: an inclusive range per pixel byte, empty when Lo > Hi.
struct TBox {
    int Lo[3];
    int Hi[3];
};

// Sets bit Bit of Masks[byte][v] for every value v in the box's range of that byte.
void MarkBox(const TBox& Box, int Bit, std::uint16_t (&Masks)[3][256]) {
    for (int b = 0; b < 3; ++b)
        for (int v = Box.Lo[b]; v <= Box.Hi[b]; ++v)
            Masks[b][v] = static_cast<std::uint16_t>(Masks[b][v] | 1u << Bit);
}

// The one box whose ranges hold all three values; Boxes when there is none.
inline unsigned BoxOf(const std::uint16_t (&Masks)[3][256], const std::uint8_t* Pixel) {
    const unsigned shared = unsigned(Masks[0][Pixel[0]]) & Masks[1][Pixel[1]] & Masks[2][Pixel[2]];
    return static_cast<unsigned>(std::countr_zero(shared | 1u << 16));
}

}  // namespace

TZvTreeIndexer::TZvTreeIndexer(const TZvDivideTree& Tree, int MaxDepth)
    : FTopDepth(std::min(MaxDepth, TopLevels)), FBottomDepth(MaxDepth - FTopDepth), FTop{}, FBottom{} {
    THeapTree heap;
    heap.MaxDepth = MaxDepth;
    heap.Lay(Tree, 0, 0, 1, false);

    const int slots = 2 << MaxDepth;
    TBox boxes[2 * MaxPaletteEntries];
    boxes[1] = TBox{{0, 0, 0}, {255, 255, 255}};
    for (int s = 1; s < slots / 2; ++s) {
        const int b = heap.Byte[s];
        boxes[2 * s] = boxes[2 * s + 1] = boxes[s];
        boxes[2 * s].Hi[b] = std::min<int>(boxes[s].Hi[b], heap.Limit[s]);
        boxes[2 * s + 1].Lo[b] = std::max<int>(boxes[s].Lo[b], heap.Limit[s] + 1);
    }

    const int top = 1 << FTopDepth;
    const int below = 1 << FBottomDepth;
    for (int i = 0; i < top; ++i) {
        MarkBox(boxes[top + i], i, FTop);
        for (int j = 0; j < below; ++j)
            MarkBox(boxes[(top + i) * below + j], j, FBottom[i]);
    }
    std::fill(std::begin(FLeaves), std::end(FLeaves), InvalidLeaf);
    std::copy(heap.Leaves, heap.Leaves + (1 << MaxDepth), FLeaves);
}

void TZvTreeIndexer::IndexRow(const std::uint8_t* Source, std::int64_t Width, std::uint8_t* Indices) const {
    std::uint16_t seen = 0;
    if (FBottomDepth == 0) {
        for (std::int64_t x = 0; x < Width; ++x, Source += 3) {
            const std::uint16_t leaf = FLeaves[BoxOf(FTop, Source)];
            seen |= leaf;
            Indices[x] = static_cast<std::uint8_t>(leaf);
        }
    } else {
        for (std::int64_t x = 0; x < Width; ++x, Source += 3) {
            const unsigned i = BoxOf(FTop, Source);
            const unsigned j = BoxOf(FBottom[i], Source);
            const std::uint16_t leaf = FLeaves[(i << FBottomDepth) + j];
            seen |= leaf;
            Indices[x] = static_cast<std::uint8_t>(leaf);
        }
    }
    DIBAssert((seen & InvalidLeaf) == 0, InvalidDivideID);
}

std::uint8_t TZvTreeIndexer::IndexOf(BYTE Red, BYTE Green, BYTE Blue) const {
    const std::uint8_t pixel[3] = {Blue, Green, Red};
    std::uint8_t index = 0;
    IndexRow(pixel, 1, &index);
    return index;
}

// ---- The converters ----

namespace {

template <int BitCount>
void ConvertTrueColorHigh(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TProgressStep& Progress,
                          const char* BadTypeMessage) {
    constexpr int maxDepth = BitCount;  // 8 levels for 256 entries, 4 for 16
    RequireSource(Source, 24, AnyCompression, BadTypeMessage);
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, 24);
    const std::int64_t destLine = LineSize(width, BitCount);

    TDestinationRecord result(Source, destLine * height);

    std::int32_t colorCount = 0;
    RGBQUAD palette[MaxPaletteEntries];
    TZvDivideTree tree{};
    // Where the colours were counted, each colour's index is known; otherwise the tree is walked.
    auto colorIndex = std::make_unique<TZvColorIndex>();
    // The result's pixel memory may hold the counts until the rows overwrite them, padding and all.
    MakePaletteHigh(Source, colorCount, palette, tree, maxDepth, Progress, colorIndex.get(), result.Bits,
                    static_cast<std::size_t>(destLine * height));
    std::unique_ptr<TZvTreeIndexer> indexer;
    if (!colorIndex->Assigned()) indexer = std::make_unique<TZvTreeIndexer>(tree, maxDepth);
    auto indexRow = [&](const std::uint8_t* Row, std::uint8_t* Indices) {
        if (indexer)
            indexer->IndexRow(Row, width, Indices);
        else
            colorIndex->IndexRow(Row, width, Indices);
    };
    RunRowBands(height, RowBandCount(height, width), [&](int, std::int64_t firstRow, std::int64_t endRow) {
        std::vector<std::uint8_t> indices(BitCount == 4 ? static_cast<std::size_t>(width) : 0);
        for (std::int64_t y = firstRow; y < endRow; ++y) {
            const std::uint8_t* sourceRow = Source.Bits + y * sourceLine;
            std::uint8_t* destRow = result.Bits + y * destLine;
            if constexpr (BitCount == 8) {
                indexRow(sourceRow, destRow);
            } else {
                indexRow(sourceRow, indices.data());
                WriteIndexRow<4>(destRow, width, [&](std::int64_t x) { return indices[x]; });
            }
            ClearRowPadding<BitCount>(destRow, width, destLine);
        }
    });

    result.SetColors(palette, colorCount);
    result.CommitTo(Dest, BitCount);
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
