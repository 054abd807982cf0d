#include "image/convert/ColorCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/convert/Workers.h"
#include "tests/support/RecordBuilder.h"

namespace zv {
namespace {

using test::MakeTrueColorImage;
using test::TColor;
using test::TOwnedRecord;

std::uint32_t Packed(const TColor& c) {
    return std::uint32_t(c.Blue) | std::uint32_t(c.Green) << 8 | std::uint32_t(c.Red) << 16;
}

using TTally = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

// (colour, pixels) in ascending colour order, from colours given once per pixel or per entry.
TTally Tally(std::vector<std::pair<std::uint32_t, std::uint64_t>> Items) {
    std::sort(Items.begin(), Items.end());
    TTally tally;
    for (const auto& [color, count] : Items)
        if (!tally.empty() && tally.back().first == color)
            tally.back().second += count;
        else
            tally.emplace_back(color, count);
    return tally;
}

TTally CountedOneByOne(const std::vector<TColor>& Pixels) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> items;
    for (const TColor& c : Pixels)
        items.emplace_back(Packed(c), 1);
    return Tally(std::move(items));
}

// The entries added up per colour; a colour stands in at most two entries.
TTally AddedUp(const std::vector<TZvColorCount>& Counts) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> items;
    for (const TZvColorCount& c : Counts) {
        EXPECT_GT(c.Count, 0u);
        items.emplace_back(c.Color, c.Count);
    }
    const std::size_t entries = items.size();
    const TTally tally = Tally(std::move(items));
    EXPECT_LE(entries, 2 * tally.size());
    return tally;
}

// A photograph-like picture: a few thousand colours, some on many more than 256 pixels, some on exactly
// 256 or 512, and one in every red block.
std::vector<TColor> Picture(int Width, int Height) {
    std::mt19937 random(77);
    std::uniform_int_distribution<int> noise(0, 3);
    std::vector<TColor> pixels;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            pixels.push_back(TColor{std::uint8_t((x / 7 + noise(random)) % 256), std::uint8_t(y % 256),
                                    std::uint8_t(x < 40 ? 200 : noise(random) * 60)});
    for (int k = 0; k < 256; ++k)
        pixels[k] = TColor{1, 2, 3};
    for (int k = 256; k < 768; ++k)
        pixels[k] = TColor{255, 254, 253};
    return pixels;
}

TEST(CountColors, CountsEveryPixelInOneSlabOrSeveralAndFailsWhereTheBudgetHoldsNoSlab) {
    const int width = 700, height = 300;
    // Noise: nearly every one of its 210,000 pixels a colour of its own.
    std::mt19937 random(5);
    std::vector<TColor> noise;
    for (int k = 0; k < width * height; ++k)
        noise.push_back(TColor{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())});
    const std::vector<TColor> picture = Picture(width, height);
    const std::int64_t oneBlock = (std::int64_t(2) << 20) + 400000;  // a list of 180,000 entries
    const struct {
        const char* Name;
        const std::vector<TColor>& Pixels;
        std::int64_t Budget;
        bool Counted;
    } cases[] = {
        {"the whole cube at once", picture, std::int64_t(64) << 20, true},
        {"two red blocks a pass", picture, std::int64_t(5) << 20, true},
        {"one red block a pass", picture, oneBlock, true},
        {"no room for a slab", picture, std::int64_t(2) << 20, false},
        {"more colours than the list holds", noise, oneBlock, false},
        {"noise in a larger budget", noise, std::int64_t(8) << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TOwnedRecord source;
        MakeTrueColorImage(source, width, height, c.Pixels);
        std::vector<TZvColorCount> counts = {{1, 1}};
        ASSERT_EQ(CountColors(source.Record, c.Budget, counts), c.Counted);
        if (c.Counted)
            EXPECT_EQ(AddedUp(counts), CountedOneByOne(c.Pixels));
        else
            EXPECT_TRUE(counts.empty());
    }
}

TEST(CountColors, GivesTheSameCountsOnOneThreadAndOnMany) {
    // Over 2^20 pixels in a budget for the whole cube: the workers count red blocks of their own.
    const int width = 1100, height = 1000;
    const std::vector<TColor> pixels = Picture(width, height);
    TOwnedRecord source;
    MakeTrueColorImage(source, width, height, pixels);
    std::vector<std::vector<TZvColorCount>> results;
    for (int limit : {1, 3, 8}) {
        SetWorkerLimit(limit);
        results.emplace_back();
        EXPECT_TRUE(CountColors(source.Record, std::int64_t(64) << 20, results.back()));
    }
    SetWorkerLimit(0);
    EXPECT_EQ(AddedUp(results[0]), CountedOneByOne(pixels));
    for (std::size_t k = 1; k < results.size(); ++k) {
        ASSERT_EQ(results[k].size(), results[0].size()) << "limit " << k;
        for (std::size_t i = 0; i < results[0].size(); ++i)
            ASSERT_TRUE(results[k][i].Color == results[0][i].Color &&
                        results[k][i].Count == results[0][i].Count)
                << "entry " << i;
    }
}

TEST(CountColors, GivesTheSameResultOnOneThreadAndOnManyWhereTheBandsFillTheirPoolOrTheList) {
    // Noise touches every cube in every band, more than the bands' pool holds: the workers then share out
    // the red values. The sequence of colours (every pixel its own, in few cubes a band) fits the pool
    // but not a list of 2^21 entries, the most that a budget for the whole cube at the least leaves.
    std::mt19937 random(9);
    std::vector<TColor> noise;
    for (int k = 0; k < 1100 * 1000; ++k)
        noise.push_back(TColor{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())});
    std::vector<TColor> sequence;
    for (std::uint32_t k = 0; k < 1500 * 1500; ++k)
        sequence.push_back(TColor{std::uint8_t(k >> 16), std::uint8_t(k >> 8), std::uint8_t(k)});
    const struct {
        const char* Name;
        const std::vector<TColor>& Pixels;
        int Width;
        std::int64_t Budget;
        bool Counted;
    } cases[] = {
        {"noise", noise, 1100, std::int64_t(64) << 20, true},
        {"more colours than the list holds", sequence, 1500,
         (std::int64_t(32) << 20) + 4 * (1500 * 1500 / 256 + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TOwnedRecord source;
        MakeTrueColorImage(source, c.Width, int(c.Pixels.size()) / c.Width, c.Pixels);
        std::vector<std::vector<TZvColorCount>> results;
        for (int limit : {1, 8}) {
            SetWorkerLimit(limit);
            results.emplace_back(1, TZvColorCount{1, 1});
            EXPECT_EQ(CountColors(source.Record, c.Budget, results.back()), c.Counted) << "limit " << limit;
        }
        SetWorkerLimit(0);
        if (c.Counted) {
            EXPECT_EQ(AddedUp(results[0]), CountedOneByOne(c.Pixels));
        } else {
            EXPECT_TRUE(results[0].empty());
        }
        ASSERT_EQ(results[1].size(), results[0].size());
        for (std::size_t i = 0; i < results[0].size(); ++i)
            ASSERT_TRUE(results[1][i].Color == results[0][i].Color &&
                        results[1][i].Count == results[0][i].Count)
                << "entry " << i;
    }
}

}  // namespace
}  // namespace zv
