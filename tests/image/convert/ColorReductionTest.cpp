/*
 * Checks the reductions of true colour images to 256 or 16 colours, which cut the colours at the
 * mean of one channel, level by level, and give each leaf a palette entry. A plain reference
 * division reorders its own copy of the pixels and builds a tree and a palette; the converters and
 * the direct calls to the dividing functions must match its palette, indices, node count and
 * steps. Small hand-worked images pin down the order of the parts, ties and rounding. Larger ones
 * compare runs under different worker limits, and each test that changes the limit puts it back,
 * since it outlasts the call that sets it.
 */
#include "image/convert/ColorReduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "image/convert/Converters.h"
#include "image/convert/Workers.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"
#include "tests/support/RecordBuilder.h"
#include "tests/support/ScopedWorkerLimit.h"

namespace zv {
namespace {

using test::ColorsOf;
using test::MakeTrueColorImage;
using test::PaletteOf;
using test::PixelValues;
using test::TColor;
using test::TLiveObjects;
using test::TOwnedRecord;
using test::TReducingTarget;
using test::TReduction;

// BitCount is also the depth of the division: 8 levels make 256 leaf places and 4 make 16, and the
// progress callback is expected once for each place.
const TReducingTarget Targets[] = {
    {"8 bits", ConvertTrueColorTo8BitRGBHigh, 8, 256},
    {"4 bits", ConvertTrueColorTo4BitRGBHigh, 4, 16},
};

// The division written out step by step as the reduction is described, with every statistic summed in
// extended precision, for comparison with the converters on images of every kind.
class TReferenceDivision {
  public:
    // The pixels come by value because Divide reorders them. The root is node 0, so NodeCount
    // starts at 1 and the first child becomes node 1.
    TReferenceDivision(std::vector<RGBTRIPLE> Pixels, int MaxDepth)
        : FPixels(std::move(Pixels)), FMaxDepth(MaxDepth) {
        FTree = std::make_unique<TZvDivideTree>();
        FTree->NodeCount = 1;
        Divide(0, static_cast<int>(FPixels.size()), 0, 0);
    }

    // A value equal to the threshold goes to Lower, as in Divide, where the upper part takes just
    // the values above the mean. Changing one of the two comparisons alone would send such pixels
    // to the wrong leaf.
    int IndexOf(const RGBTRIPLE& Pixel) const {
        int node = 0;
        while (FTree->Nodes[node].DivideID != DivideLeaf) {
            const TZvDivideNode& n = FTree->Nodes[node];
            node = Channel(Pixel, n.DivideID) <= n.Threshold ? n.Lower : n.Upper;
        }
        return FTree->Nodes[node].PaletteIndex;
    }

    // After construction these stand in the order the exchanges left them, which the DividePixels
    // test compares position by position.
    std::vector<RGBTRIPLE> FPixels;
    std::vector<TColor> Palette;
    // Counts leaf places, empty ones included, so it ends at 2 to the power of the depth.
    int Steps = 0;
    int NodeCount() const { return FTree->NodeCount; }

  private:
    // Returning long double makes the sums, products and comparisons in Divide run in extended
    // precision without casts.
    static long double Channel(const RGBTRIPLE& p, int c) {
        return c == 0 ? p.rgbtRed : c == 1 ? p.rgbtGreen : p.rgbtBlue;
    }

    // Divides the pixels of [Lo, Hi) below Node, whose number the caller has already taken. Leaves
    // append to the palette in the order they are reached, so the upper part of a cut gets the
    // lower palette indices.
    void Divide(int Lo, int Hi, int Depth, int Node) {
        // An empty part still makes the steps of its whole subtree, but writes no node and adds no
        // colour. Found empty at depth 6 of 8, it adds 4 steps.
        if (Lo == Hi) {
            if (Depth == FMaxDepth) {
                ++Steps;
            } else {
                Divide(Lo, Hi, Depth + 1, Node);
                Divide(Lo, Hi, Depth + 1, Node);
            }
            return;
        }
        long double n = 0, sum[3] = {}, squares[3] = {};
        for (int k = Lo; k < Hi; ++k) {
            n += 1;
            for (int c = 0; c < 3; ++c) {
                sum[c] += Channel(FPixels[k], c);
                squares[c] += Channel(FPixels[k], c) * Channel(FPixels[k], c);
            }
        }
        long double mean[3], variance[3];
        for (int c = 0; c < 3; ++c) {
            mean[c] = sum[c] / n;
            // Keep this form of the variance: another that is equal on paper may round
            // differently, and the last bit can decide which channel is cut, as the tie test below
            // shows.
            variance[c] = squares[c] / n - mean[c] * mean[c];
        }
        TZvDivideNode& node = FTree->Nodes[Node];
        // A leaf takes the palette size before the push as its index. In the default rounding mode
        // nearbyint rounds halves to the even number, so a mean of 30.5 gives 30 and 31.5 gives
        // 32.
        if (Depth == FMaxDepth) {
            node = TZvDivideNode{DivideLeaf, 0, static_cast<std::uint8_t>(Palette.size()), 0, 0};
            Palette.push_back(TColor{static_cast<std::uint8_t>(std::nearbyint(mean[0])),
                                     static_cast<std::uint8_t>(std::nearbyint(mean[1])),
                                     static_cast<std::uint8_t>(std::nearbyint(mean[2]))});
            ++Steps;
            return;
        }
        const long double r = 3 * variance[0], g = 4 * variance[1], b = 2 * variance[2];
        // Equal weights go to red before green and to green before blue. Blue is chosen when
        // neither of the others is at least as large as both its rivals.
        const int c = r >= g && r >= b ? 0 : g >= r && g >= b ? 1 : 2;
        const long double t = mean[c];
        int i = Lo, j = Hi;
        // The scans stop at a left pixel above t and a right one not above it, and swap them. With
        // 5, 1, 9, 2 and t = 4.25 the 5 and the 2 change places, giving 2, 1, 9, 5, and both ends
        // then meet at the 9. The order within a part is not preserved, and it matters to the
        // position test.
        do {
            while (i < j && !(Channel(FPixels[i], c) > t))
                ++i;
            while (i < j && Channel(FPixels[j - 1], c) > t)
                --j;
            if (i != j) std::swap(FPixels[i], FPixels[j - 1]);
        } while (i != j);
        node.DivideID = static_cast<std::uint8_t>(c);
        node.Threshold = t;
        node.PaletteIndex = 0;
        // A number is taken for an empty part too, though its node is left unwritten. A single
        // pixel at depth 8 thus ends with 17 nodes: the root and two for each level. The upper
        // subtree is numbered completely before Lower gets its number.
        node.Upper = FTree->NodeCount++;
        Divide(i, Hi, Depth + 1, node.Upper);
        node.Lower = FTree->NodeCount++;
        Divide(Lo, i, Depth + 1, node.Lower);
    }

    int FMaxDepth;
    std::unique_ptr<TZvDivideTree> FTree;
};

// TColor is written red, green, blue but RGBTRIPLE starts with blue, so the members change places
// here.
std::vector<RGBTRIPLE> Triples(const std::vector<TColor>& Colors) {
    std::vector<RGBTRIPLE> triples;
    for (const TColor& c : Colors)
        triples.push_back(RGBTRIPLE{c.Blue, c.Green, c.Red});
    return triples;
}

// Pixels holds Width * Height colours in the order in which PixelValues gives the indices back.
struct TImageCase {
    const char* Name;
    int Width, Height;
    std::vector<TColor> Pixels;
};

std::vector<TImageCase> ImageCases() {
    // All cases draw from this one generator in list order, so inserting or moving a random case
    // changes the pixels of those after it.
    std::mt19937 random(20240607);
    auto pixels = [&](int count, int range, auto&& make) {
        std::vector<TColor> p;
        std::uniform_int_distribution<int> value(0, range - 1);
        for (int k = 0; k < count; ++k)
            p.push_back(make(k, value));
        return p;
    };
    auto noise = [&](int k, auto& value) {
        (void)k;
        // Braces fix the order of the three draws as red, green, blue; as arguments of a function
        // call their order would be unspecified.
        return TColor{std::uint8_t(value(random)), std::uint8_t(value(random)), std::uint8_t(value(random))};
    };
    // A smooth picture with a little noise: long runs on each side of a cut, and many repeated colours.
    auto gradient = [&](int k, auto& value) {
        // 211 must equal the width of the gradient case, or the rows would shear.
        const int x = k % 211, y = k / 211;
        // Green and blue pass 255 and wrap to 0 within the picture, which adds sharp edges to the
        // smooth ramps; red stays at or below 218.
        return TColor{std::uint8_t((x + value(random)) % 256), std::uint8_t((y * 2 + value(random)) % 256),
                      std::uint8_t((x + y + value(random)) % 256)};
    };
    // The single pixel leaves one part of every cut empty, so a palette of one colour must still
    // come with 256 or 16 steps.
    return {
        {"one pixel", 1, 1, {{17, 200, 3}}},
        {"two pixels", 2, 1, {{0, 0, 0}, {255, 255, 255}}},
        {"noise", 61, 53, pixels(61 * 53, 256, noise)},
        {"four levels per channel", 97, 41, pixels(97 * 41, 4, noise)},
        {"tall and narrow", 3, 700, pixels(3 * 700, 256, noise)},
        {"gradient", 211, 150, pixels(211 * 150, 9, gradient)},
    };
}

TEST(ConvertTrueColorHigh, GivesThePaletteIndicesAndStepsOfTheDivisionAsDescribed) {
    for (const TImageCase& c : ImageCases()) {
        TOwnedRecord source;
        MakeTrueColorImage(source, c.Width, c.Height, c.Pixels);
        for (const TReducingTarget& target : Targets) {
            SCOPED_TRACE(std::string(c.Name) + ", " + target.Name);
            const TReferenceDivision reference(Triples(c.Pixels), target.BitCount);
            TReduction conversion(target.Convert, source.Record);
            // Comparing whole palettes also checks the number of entries, since the reference adds
            // one for each leaf that holds pixels and none for empty ones.
            ASSERT_EQ(PaletteOf(conversion.Result.Record), reference.Palette);
            EXPECT_EQ(conversion.Steps, target.Steps);
            EXPECT_EQ(reference.Steps, target.Steps);
            const std::vector<std::uint8_t> indices = PixelValues(conversion.Result.Record);
            // Built afresh in image order, because the reference has shuffled its own copy and its
            // positions no longer match the indices.
            const std::vector<RGBTRIPLE> triples = Triples(c.Pixels);
            for (std::size_t k = 0; k < triples.size(); ++k)
                ASSERT_EQ(indices[k], reference.IndexOf(triples[k])) << "pixel " << k;
        }
    }
}

// The colour counts of Pixels in a shuffled order, every colour of more than one pixel in two entries.
std::vector<TZvColorCount> ShuffledCounts(const std::vector<TColor>& Pixels) {
    std::vector<std::uint32_t> colors;
    for (const TColor& c : Pixels)
        colors.push_back(std::uint32_t(c.Blue) | std::uint32_t(c.Green) << 8 | std::uint32_t(c.Red) << 16);
    std::sort(colors.begin(), colors.end());
    std::vector<TZvColorCount> counts;
    // Each round takes one run of equal colours in the sorted list, from k up to end.
    for (std::size_t k = 0; k < colors.size();) {
        std::size_t end = k;
        while (end < colors.size() && colors[end] == colors[k])
            ++end;
        const std::uint32_t n = static_cast<std::uint32_t>(end - k);
        // Five pixels of a colour become entries of 2 and 3. A single pixel keeps one entry, as
        // halving it would make an entry that counts nothing.
        counts.push_back(TZvColorCount{colors[k], n == 1 ? 1 : n / 2});
        if (n > 1) counts.push_back(TZvColorCount{colors[k], n - n / 2});
        k = end;
    }
    // The fixed seed gives the same order on each call with the same pixels, so two runs can start
    // from identical arrays.
    std::shuffle(counts.begin(), counts.end(), std::mt19937(3));
    return counts;
}

// Large enough that the converters divide its colour counts, in one red block a pass.
TImageCase LargeImage() {
    // 720,000 pixels share fewer than 100,000 colours: red reaches 250, green 98, and blue has
    // four values.
    const int width = 1000, height = 720;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(0, 1);
    std::vector<TColor> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(TColor{std::uint8_t(x / 4 + noise(random)), std::uint8_t(y / 8 + x / 100),
                                    std::uint8_t(noise(random) * 100 + (y > 500 ? 30 : 0))});
    return {"colour counts divided", width, height, std::move(pixels)};
}

TEST(ConvertTrueColorHigh, DividesTheColourCountsOfALargeImageAsItWouldItsPixels) {
    const TImageCase image = LargeImage();
    TOwnedRecord source;
    MakeTrueColorImage(source, image.Width, image.Height, image.Pixels);
    std::vector<TZvColorCount> counts;
    // The counts are not used further. The check makes sure that they fit the budget for this
    // image size, so the test does not quietly turn into one of dividing pixels.
    ASSERT_TRUE(
        CountColors(source.Record, HighDivisionBudget(std::int64_t(image.Width) * image.Height), counts));
    const std::vector<RGBTRIPLE> triples = Triples(image.Pixels);
    for (const TReducingTarget& target : Targets) {
        SCOPED_TRACE(target.Name);
        const TReferenceDivision reference(triples, target.BitCount);
        std::vector<std::vector<std::uint8_t>> results;
        for (int workers : {1, 4}) {
            // The limit is undone at the end of each round, so the conversion after the loop runs
            // without it.
            const test::TScopedWorkerLimit limit(workers);
            TReduction conversion(target.Convert, source.Record);
            ASSERT_EQ(PaletteOf(conversion.Result.Record), reference.Palette);
            EXPECT_EQ(conversion.Steps, target.Steps);
            const TZvDIBRecord& result = conversion.Result.Record;
            // The bytes are copied because the conversion and its result end with this round.
            results.emplace_back(result.Bits, result.Bits + result.Size);
        }
        EXPECT_EQ(results[0], results[1]) << "the same bytes on one thread and on four";
        TReduction conversion(target.Convert, source.Record);
        const std::vector<std::uint8_t> indices = PixelValues(conversion.Result.Record);
        for (std::size_t k = 0; k < triples.size(); ++k)
            ASSERT_EQ(indices[k], reference.IndexOf(triples[k])) << "pixel " << k;
    }
}

// A result of over 8 MiB holds the colour counts of the bands (large images only) until its rows overwrite
// them: every byte, the padding of its rows included, is what one thread gives, which counts elsewhere.
// Each band meets every colour of 64 cubes, so the cubes are full of counts.
TEST(ConvertTrueColorTo8BitRGBHigh, OverwritesTheCountsInItsOwnPixelMemoryPaddingAndAll) {
    // A row of 3401 bytes is padded to 3404, three bytes a row, and 3404 * 3400 makes 11,573,600
    // bytes, above the 8 MiB of 8,388,608. Shrinking the image below that would lose the case
    // under test.
    const int width = 3401, height = 3400, line = 3404;
    std::vector<TColor> pixels;
    pixels.reserve(std::size_t(width) * height);
    // Each channel stays below 32, which gives 32,768 colours. Any 32 rows starting at a multiple
    // of 32 contain every one of them, since x / 32 runs past 31 within a row.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(
                TColor{std::uint8_t(x % 32), std::uint8_t(y % 32), std::uint8_t((x / 32 + y / 32) % 32)});
    TOwnedRecord source;
    MakeTrueColorImage(source, width, height, pixels);
    std::vector<std::vector<std::uint8_t>> results;
    for (int workers : {1, 8}) {
        SetWorkerLimit(workers);
        TReduction conversion(ConvertTrueColorTo8BitRGBHigh, source.Record);
        const TZvDIBRecord& result = conversion.Result.Record;
        results.emplace_back(result.Bits, result.Bits + result.Size);
    }
    // Reset before the first ASSERT, which leaves the function on failure and would otherwise pass
    // the limit on to later tests.
    SetWorkerLimit(0);
    ASSERT_EQ(results[1].size(), std::size_t(line) * height);
    // The padding is tested against 0 on its own, because two runs that left the same stray bytes
    // there would still compare equal below.
    for (int y = 0; y < height; ++y)
        for (int x = width; x < line; ++x)
            ASSERT_EQ(results[1][std::size_t(y) * line + x], 0) << "padding of row " << y;
    EXPECT_TRUE(results[0] == results[1]) << "the same bytes on one thread and on eight";
}

// Count must be the number of entries filled in; the callers' arrays are not initialised beyond
// that.
std::vector<TColor> PaletteColors(const RGBQUAD* Palette, int Count) {
    std::vector<TColor> colors;
    for (int i = 0; i < Count; ++i)
        colors.push_back(TColor{Palette[i].rgbRed, Palette[i].rgbGreen, Palette[i].rgbBlue});
    return colors;
}

// The pixels are reordered as the exchange scheme would; the colour counts, in any order and a colour
// split over two entries, give the same tree and palette.
TEST(DividePixels, ReordersThePixelsWithTheExchangeSchemeAndBuildsTheSameTreeAsTheColourCounts) {
    for (const TImageCase& c : ImageCases()) {
        // Depth 1 makes a single cut. Depth 0 makes none: the root itself is the leaf, with one
        // step and one palette entry, the mean of the image.
        for (int maxDepth : {8, 4, 1, 0}) {
            SCOPED_TRACE(std::string(c.Name) + ", depth " + std::to_string(maxDepth));
            const TReferenceDivision reference(Triples(c.Pixels), maxDepth);
            std::vector<RGBTRIPLE> pixels = Triples(c.Pixels);
            std::vector<TZvColorCount> counts = ShuffledCounts(c.Pixels);
            RGBQUAD palettes[2][256];
            std::int32_t colorCounts[2] = {};
            auto trees = std::make_unique<TZvDivideTree[]>(2);
            int steps[2] = {};
            // The caller reserves the root, passed below as node 0, so children are numbered from
            // 1.
            trees[0].NodeCount = trees[1].NodeCount = 1;
            DividePixels(0, static_cast<std::int32_t>(pixels.size()), 0, maxDepth, pixels.data(), palettes[0],
                         colorCounts[0], trees[0], 0, [&] { ++steps[0]; });
            DivideColorCounts(0, static_cast<std::int32_t>(counts.size()), 0, maxDepth, counts.data(),
                              palettes[1], colorCounts[1], trees[1], 0, [&] { ++steps[1]; });
            for (int form = 0; form < 2; ++form) {
                SCOPED_TRACE(form == 0 ? "pixels" : "colour counts");
                EXPECT_EQ(steps[form], 1 << maxDepth);
                EXPECT_EQ(trees[form].NodeCount, reference.NodeCount());
                ASSERT_EQ(PaletteColors(palettes[form], colorCounts[form]), reference.Palette);
                // A tree of depth 0 has no cut to follow, so just its palette, node count and step
                // are checked.
                if (maxDepth == 0) continue;
                const TZvTreeIndexer indexer(trees[form], maxDepth);
                for (const TColor& p : c.Pixels)
                    ASSERT_EQ(indexer.IndexOf(p.Red, p.Green, p.Blue),
                              reference.IndexOf(RGBTRIPLE{p.Blue, p.Green, p.Red}));
            }
            // The positions are compared for the pixels alone; the counts start shuffled and have
            // no matching order in the reference.
            for (std::size_t k = 0; k < pixels.size(); ++k) {
                const RGBTRIPLE& p = pixels[k];
                const RGBTRIPLE& q = reference.FPixels[k];
                ASSERT_TRUE(p.rgbtRed == q.rgbtRed && p.rgbtGreen == q.rgbtGreen && p.rgbtBlue == q.rgbtBlue)
                    << "position " << k;
            }
        }
    }
}

TEST(DivideColorCounts, MakesTheSameTreeNodeForNodeOnOneThreadAndOnMany) {
    // Enough colours for the upper levels to divide their parts side by side; a tree and a palette that
    // already hold entries, so that the new ones must follow them and the nodes of empty parts stay as they
    // were. Seven levels, so that the tree's and the palette's room holds them after those entries.
    const TImageCase image = LargeImage();
    // Seven levels need up to 128 colours after the 3 already there, 131 in all; eight could need
    // 259, more than the 256 places of the palette.
    for (int maxDepth : {7, 4}) {
        SCOPED_TRACE("depth " + std::to_string(maxDepth));
        auto trees = std::make_unique<TZvDivideTree[]>(2);
        RGBQUAD palettes[2][256];
        std::int32_t colorCounts[2] = {3, 3};
        int steps[2] = {};
        std::vector<TZvColorCount> counts[2];
        for (int form = 0; form < 2; ++form) {
            TZvDivideTree& tree = trees[form];
            // The filler differs from node to node, so a node written in one run but not in the
            // other shows up when all of them are compared at the end.
            for (int n = 0; n < MaxDivideNodes; ++n)
                tree.Nodes[n] = TZvDivideNode{DivideOnGreen, n + 0.5L, 7, n, -n};
            tree.NodeCount = 5;
            counts[form] = ShuffledCounts(image.Pixels);
            SetWorkerLimit(form == 0 ? 1 : 8);
            // Starting at depth 1 with the limit maxDepth + 1 still gives maxDepth levels, here
            // below node 2 instead of the root. The callback raises a plain int, so the step count
            // relies on calls that do not overlap.
            DivideColorCounts(0, static_cast<std::int32_t>(counts[form].size()), 1, maxDepth + 1,
                              counts[form].data(), palettes[form], colorCounts[form], tree, 2,
                              [&, form] { ++steps[form]; });
        }
        SetWorkerLimit(0);
        // The same order and the same leaf for every entry.
        ASSERT_EQ(counts[1].size(), counts[0].size());
        for (std::size_t k = 0; k < counts[0].size(); ++k) {
            ASSERT_TRUE(counts[1][k].Color == counts[0][k].Color && counts[1][k].Count == counts[0][k].Count)
                << "entry " << k;
            // The division has replaced the pixel count of each entry by a leaf number, below 128
            // for seven levels and below 16 for four.
            ASSERT_LT(counts[0][k].Count, 1u << maxDepth);
        }
        EXPECT_EQ(steps[0], 1 << maxDepth);
        EXPECT_EQ(steps[1], steps[0]);
        ASSERT_EQ(colorCounts[1], colorCounts[0]);
        // The first three entries of each palette were never filled, so the comparison starts
        // after them.
        EXPECT_EQ(PaletteColors(palettes[1] + 3, colorCounts[1] - 3),
                  PaletteColors(palettes[0] + 3, colorCounts[0] - 3));
        ASSERT_EQ(trees[1].NodeCount, trees[0].NodeCount);
        for (int n = 0; n < MaxDivideNodes; ++n) {
            const TZvDivideNode& a = trees[0].Nodes[n];
            const TZvDivideNode& b = trees[1].Nodes[n];
            ASSERT_TRUE(a.DivideID == b.DivideID && a.Threshold == b.Threshold &&
                        a.PaletteIndex == b.PaletteIndex && a.Lower == b.Lower && a.Upper == b.Upper)
                << "node " << n;
        }
    }
}

TEST(ConvertTrueColorHigh, BlackAndBlueAreCutOnBlueWithTheUpperPartFirst) {
    TOwnedRecord source;
    // Blue has the mean 127.5 and the other channels do not vary. The upper part, blue, becomes
    // entry 0 and black entry 1, hence the indices 1, 0, 0, 1.
    MakeTrueColorImage(source, 4, 1, {{0, 0, 0}, {0, 0, 255}, {0, 0, 255}, {0, 0, 0}});
    TReduction conversion(ConvertTrueColorTo8BitRGBHigh, source.Record);
    EXPECT_EQ(PaletteOf(conversion.Result.Record), (std::vector<TColor>{{0, 0, 255}, {0, 0, 0}}));
    EXPECT_EQ(PixelValues(conversion.Result.Record), (std::vector<std::uint8_t>{1, 0, 0, 1}));

    auto tree = std::make_unique<TZvDivideTree>();
    RGBQUAD palette[256];
    std::int32_t colorCount = 0;
    MakePaletteHigh(source.Record, colorCount, palette, *tree, 8, {});
    EXPECT_EQ(tree->Nodes[0].DivideID, DivideOnBlue);
    EXPECT_EQ(tree->Nodes[0].Threshold, 127.5L);
    // The upper child is the first node taken after the root.
    EXPECT_EQ(tree->Nodes[0].Upper, 1);
}

// Four halvings of 0 to 31 leave pairs such as 4 and 5, whose mean 4.5 rounds to the even 4. Upper
// parts come first, so the pair 30 and 31 is entry 0, and red 5 gets 15 - 2 = 13.
TEST(ConvertTrueColorTo4BitRGBHigh, ThirtyTwoRedsGiveSixteenEvenReds) {
    std::vector<TColor> pixels;
    for (int red = 0; red < 32; ++red)
        pixels.push_back(TColor{std::uint8_t(red), 0, 0});
    TOwnedRecord source;
    MakeTrueColorImage(source, 32, 1, pixels);
    TReduction conversion(ConvertTrueColorTo4BitRGBHigh, source.Record);
    std::vector<TColor> expected;
    for (int red = 30; red >= 0; red -= 2)
        expected.push_back(TColor{std::uint8_t(red), 0, 0});
    EXPECT_EQ(PaletteOf(conversion.Result.Record), expected);
    const std::vector<std::uint8_t> indices = PixelValues(conversion.Result.Record);
    for (int red = 0; red < 32; ++red)
        EXPECT_EQ(indices[red], 15 - red / 2) << "red " << red;
}

// Red and blue weigh exactly the same here as fractions (3 * 3.84 = 2 * 5.76); rounded step by step in
// extended precision blue comes out ahead, so blue is cut first and its upper part leads the palette.
TEST(ConvertTrueColorHigh, AnExactTieIsDecidedByTheRoundingOfTheArithmetic) {
    TOwnedRecord source;
    // Red has the mean 3.4 and the variance 15.4 - 11.56 = 3.84; blue has 1.8 and 9 - 3.24 = 5.76.
    // Green, 4 * 1.44 = 5.76, is well behind the 11.52 of both.
    MakeTrueColorImage(source, 5, 1, {{4, 4, 0}, {3, 1, 3}, {6, 1, 0}, {0, 3, 6}, {4, 3, 0}});
    TReduction conversion(ConvertTrueColorTo8BitRGBHigh, source.Record);
    EXPECT_EQ(PaletteOf(conversion.Result.Record),
              (std::vector<TColor>{{3, 1, 3}, {0, 3, 6}, {4, 4, 0}, {4, 3, 0}, {6, 1, 0}}));
    EXPECT_EQ(PixelValues(conversion.Result.Record), (std::vector<std::uint8_t>{2, 0, 4, 1, 3}));

    auto tree = std::make_unique<TZvDivideTree>();
    RGBQUAD palette[256];
    std::int32_t colorCount = 0;
    MakePaletteHigh(source.Record, colorCount, palette, *tree, 8, {});
    // If the weights compared equal, red would win by the order of the tests, so a root cut on
    // blue shows that the rounding decided.
    EXPECT_EQ(tree->Nodes[0].DivideID, DivideOnBlue);
}

// The failure table of all reductions (PaletteReductionTest.cpp) has a small image, whose pixels are
// divided; the large one divides its colour counts.
TEST(ConvertTrueColorHigh, AFailureWhileDividingColourCountsReleasesEverythingAndLeavesTheSource) {
    const TImageCase images[] = {LargeImage()};
    for (const TImageCase& image : images) {
        const std::vector<TColor>& pixels = image.Pixels;
        TOwnedRecord source;
        MakeTrueColorImage(source, image.Width, image.Height, pixels);
        // This copies the record and not its pixels: it serves to show that the fields are
        // unchanged, while the pixel values are compared separately.
        const TZvDIBRecord sourceBefore = source.Record;
        for (const TReducingTarget& target : Targets) {
            for (int failingStep : {0, 1, target.Steps}) {  // 0: no pixel memory for the destination
                SCOPED_TRACE(std::string(image.Name) + ", " + target.Name + ", step " +
                             std::to_string(failingStep));
                // Taken before the conversion starts, so that whatever it acquires and keeps after
                // failing shows as a difference.
                const TLiveObjects before;
                // In case 0 the first file mapping is made to fail, before any step; the other
                // cases pass 0 here and fail by the exception from the callback.
                TScopedFailure failure(failingStep == 0 ? 1 : 0, unsigned(TResourceKind::FileMapping));
                int steps = 0;
                TZvDIBRecord dest;
                try {
                    // The exception leaves from inside the converter, at the first step or at the
                    // very last, when the division is otherwise complete.
                    target.Convert(source.Record, dest, [&] {
                        if (++steps == failingStep) throw std::runtime_error("cancelled");
                    });
                    ADD_FAILURE() << "no exception";
                } catch (const EOutOfResources& e) {
                    EXPECT_EQ(failingStep, 0);
                    EXPECT_EQ(e.Message(), "GetFileMap: Cannot Make File Mapping Object");
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()), "cancelled");
                }
                // Checked after the handlers have ended, while dest still exists, so the converter
                // itself must have released what it acquired.
                EXPECT_EQ(TLiveObjects(), before);
                EXPECT_EQ(std::memcmp(&source.Record, &sourceBefore, sizeof(TZvDIBRecord)), 0);
                EXPECT_EQ(ColorsOf(source.Record), pixels);
            }
        }
    }
}

TEST(TZvTreeIndexer, FollowsTheCutsAndAssertsOnANodeThatIsNeitherCutNorLeaf) {
    auto tree = std::make_unique<TZvDivideTree>();
    // Root: green <= 99.5 goes to node 1, a leaf; else node 2, which cuts red at 10.
    tree->NodeCount = 5;
    tree->Nodes[0] = TZvDivideNode{DivideOnGreen, 99.5L, 0, 1, 2};
    tree->Nodes[1] = TZvDivideNode{DivideLeaf, 0, 7, 0, 0};
    tree->Nodes[2] = TZvDivideNode{DivideOnRed, 10.0L, 0, 3, 4};
    tree->Nodes[3] = TZvDivideNode{DivideLeaf, 0, 8, 0, 0};
    // The value 5 is neither a cut nor a leaf. Building the indexer on such a tree must not raise;
    // the assertion belongs to the lookup that reaches the node.
    tree->Nodes[4] = TZvDivideNode{5, 0, 9, 0, 0};
    const TZvTreeIndexer indexer(*tree, 8);
    EXPECT_EQ(indexer.IndexOf(255, 99, 255), 7);
    // Green 100 leads to node 2, and red exactly at the threshold 10 goes to the lower child, node
    // 3. Red 11 below goes to the invalid node 4.
    EXPECT_EQ(indexer.IndexOf(10, 100, 0), 8);
    EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { indexer.IndexOf(11, 100, 0); }),
              "ConvertTrueColorTo8BitRGBHigh: Invalid DivideID");
}

TEST(DivideColorCells, TagsEveryCellWithItsEntryAndKeepsItsKey) {
    // Cells of red 8 and 9 with three pixels each and one of red 100 with four: cut at the mean 45.1, the
    // upper part first; the lower part's mean 8.5 goes to the even 8.
    TZvColorCell cells[] = {{8, 0, 0, 3, 40}, {100, 0, 0, 4, 41}, {9, 0, 0, 3, 42}};
    RGBQUAD palette[256];
    std::int32_t colorCount = 0;
    int steps = 0;
    // One level over three cells: the mean is (24 + 27 + 400) / 10 = 45.1, weighted by the pixels
    // of each cell.
    DivideColorCells(0, 3, 0, 1, cells, palette, colorCount, [&] { ++steps; });
    EXPECT_EQ(colorCount, 2);
    EXPECT_EQ(steps, 2);
    // RGBQUAD lists blue first, so the third number is red.
    EXPECT_EQ(palette[0], (RGBQUAD{0, 0, 100, 0}));
    EXPECT_EQ(palette[1], (RGBQUAD{0, 0, 8, 0}));
    // Count now holds the palette entry instead of the pixels: 0 for the cell with key 41, the red
    // of 100, and 1 for the two others. The key finds each cell again although the division may
    // move it.
    for (const TZvColorCell& cell : cells)
        EXPECT_EQ(cell.Count, cell.Index == 41 ? 0 : 1) << "cell " << cell.Index;

    // The range is empty although cells is not, so eight levels make 2^8 steps without dividing
    // anything.
    steps = 0;
    DivideColorCells(0, 0, 0, 8, cells, palette, colorCount, [&] { ++steps; });
    EXPECT_EQ(steps, 256) << "an empty range still makes every step";
}

}  // namespace
}  // namespace zv
