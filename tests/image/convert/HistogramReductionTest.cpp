/*
 * Reduces small built images to 8 and 4 bits and compares palettes and pixel indices with values
 * worked out by hand. A source record is built first; TReduction then runs the converter on it and
 * holds the result that the checks read. The true-colour tests rest on LowCellOf, which puts a
 * colour into a cell, and on MakePaletteLow, which yields a palette and a map from cell to index.
 * The large test applies that map itself and expects the converters to give the same bytes.
 */
#include "image/convert/HistogramReduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "image/convert/Converters.h"
#include "image/convert/Workers.h"
#include "tests/support/RecordBuilder.h"

namespace zv {
namespace {

using test::ColorsOf;
using test::Make8BitImage;
using test::MakeTrueColorImage;
using test::PaletteOf;
using test::PixelValues;
using test::TColor;
using test::TOwnedRecord;
using test::TReducingTarget;
using test::TReduction;

// BitCount must match what Convert writes, because the large test works out its row size and
// nibble packing from it.
const TReducingTarget LowTargets[] = {
    {"8 bits", ConvertTrueColorTo8BitRGBLow, 8, 256},
    {"4 bits", ConvertTrueColorTo4BitRGBLow, 4, 16},
};

// Red and blue lose their low three bits and green its low two, so (7, 3, 15) leaves only 15 >> 3
// = 1. Red lands in bits 11 to 15, green in 5 to 10, blue in 0 to 4.
TEST(LowCellOf, PutsFiveSixFiveTopBitsIntoSixteen) {
    EXPECT_EQ(LowCellOf(0, 0, 0), 0);
    EXPECT_EQ(LowCellOf(255, 255, 255), 0xFFFF);
    EXPECT_EQ(LowCellOf(8, 0, 0), 1 << 11);
    EXPECT_EQ(LowCellOf(0, 4, 0), 1 << 5);
    EXPECT_EQ(LowCellOf(7, 3, 15), 1);
}

// The pixels of a case share one cell, so the palette has one entry and the indices are 0. In the
// third case green is (4 + 7 + 6) / 3 = 5.67 and blue (16 + 23 + 23) / 3 = 20.67, giving 5 and 20.
TEST(ConvertTrueColorLow, CellMeansAreRoundedDown) {
    const struct {
        const char* Name;
        std::vector<TColor> Pixels;
        TColor Entry;
    } cases[] = {
        {"8 and 9 share a cell, mean 8.5", {{8, 0, 0}, {9, 0, 0}, {9, 0, 0}, {8, 0, 0}}, {8, 0, 0}},
        {"8 and 15, mean 11.5", {{8, 0, 0}, {15, 0, 0}}, {11, 0, 0}},
        {"green 4 to 7, blue 16 to 23", {{0, 4, 16}, {0, 7, 23}, {0, 6, 23}}, {0, 5, 20}},
    };
    for (const auto& c : cases) {
        for (const TReducingTarget& target : LowTargets) {
            SCOPED_TRACE(std::string(c.Name) + ", " + target.Name);
            TOwnedRecord source;
            MakeTrueColorImage(source, static_cast<int>(c.Pixels.size()), 1, c.Pixels);
            TReduction conversion(target.Convert, source.Record);
            EXPECT_EQ(PaletteOf(conversion.Result.Record), std::vector<TColor>{c.Entry});
            EXPECT_EQ(PixelValues(conversion.Result.Record), std::vector<std::uint8_t>(c.Pixels.size(), 0));
        }
    }
}

// The palette is the division of the cells: black and blue cells of equal weight cut on blue, upper first.
TEST(ConvertTrueColorLow, DividesTheCellsWeightedByTheirPixels) {
    TOwnedRecord source;
    // The last pixel shares the black cell because 1 >> 3 is 0, and its ones vanish in the mean 1
    // / 3, rounded down to 0.
    MakeTrueColorImage(source, 5, 1, {{0, 0, 255}, {0, 0, 0}, {0, 0, 0}, {0, 0, 254}, {1, 0, 1}});
    TReduction conversion(ConvertTrueColorTo8BitRGBLow, source.Record);
    // Cells: black (two pixels of (0,0,0), one of (1,0,1)) and blue (255 and 254: mean 254.5 -> 254).
    EXPECT_EQ(PaletteOf(conversion.Result.Record), (std::vector<TColor>{{0, 0, 254}, {0, 0, 0}}));
    EXPECT_EQ(PixelValues(conversion.Result.Record), (std::vector<std::uint8_t>{0, 1, 1, 0, 1}));
}

TEST(MakePaletteLow, MapsCellsWithoutPixelsToZero) {
    TOwnedRecord source;
    MakeTrueColorImage(source, 2, 1, {{255, 255, 255}, {0, 0, 0}});
    // With two colours no cell can get 0xEE, so a cell that MakePaletteLow leaves unwritten fails
    // the loop below.
    std::vector<std::uint8_t> map(LowCellCount, 0xEE);
    RGBQUAD palette[256];
    std::int32_t colorCount = -1;
    MakePaletteLow(source.Record, colorCount, palette, map.data(), 8, {});
    EXPECT_EQ(colorCount, 2);
    // White has index 0 too, so a 0 in the map does not tell an empty cell from one of the first
    // colour.
    EXPECT_EQ(map[0xFFFF], 0);
    EXPECT_EQ(map[0], 1);
    for (int p = 1; p < 0xFFFF; ++p)
        ASSERT_EQ(map[p], 0) << "cell " << p;
}

// An image large enough that the counts of one band fit in the result's pixel memory, whose rows are
// padded: every byte of the result, padding included, is the mapping through the cells' palette, whether
// the counts were kept there (8 bits on one thread) or apart.
TEST(ConvertTrueColorLow, GivesEveryByteOfTheCellsMappingOnOneThreadAndOnMany) {
    const int width = 2001, height = 1100;  // rows of 2004 and 1004 bytes
    std::mt19937 random(3);
    std::vector<TColor> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(TColor{std::uint8_t(x / 8 + random() % 8), std::uint8_t(y / 5),
                                    std::uint8_t(random() % 4 == 0 ? random() : x % 256)});
    TOwnedRecord source;
    MakeTrueColorImage(source, width, height, pixels);
    for (const TReducingTarget& target : LowTargets) {
        std::vector<std::uint8_t> map(LowCellCount);
        RGBQUAD palette[256];
        std::int32_t colorCount = 0;
        // The map comes from the palette function itself, so the expected bytes follow whatever
        // palette it chooses.
        MakePaletteLow(source.Record, colorCount, palette, map.data(), target.BitCount, {});
        const std::int64_t line = LineSize(width, target.BitCount);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(line * height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const TColor& c = pixels[std::size_t(y) * width + x];
                const std::uint8_t index = map[LowCellOf(c.Red, c.Green, c.Blue)];
                // At 4 bits two pixels share a byte: x = 5 gives 5 * 4 / 8 = 2, the low nibble of
                // byte 2. The bytes start at 0, so OR is enough to join nibbles, and padding is
                // expected to be 0.
                std::uint8_t& byte = expected[std::size_t(y * line + x * target.BitCount / 8)];
                byte = target.BitCount == 8 ? index : std::uint8_t(byte | (x % 2 == 0 ? index << 4 : index));
            }
        for (int limit : {1, 2, 8}) {
            SCOPED_TRACE(std::string(target.Name) + ", " + std::to_string(limit) + " threads");
            SetWorkerLimit(limit);
            TReduction conversion(target.Convert, source.Record);
            // The limit goes back to 0 before the checks, because a failing ASSERT_EQ leaves the
            // test at once and later tests would run with the changed limit.
            SetWorkerLimit(0);
            ASSERT_EQ(conversion.Result.Record.Size, std::int64_t(expected.size()));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), conversion.Result.Record.Bits));
            EXPECT_EQ(conversion.Result.Record.Header.biClrUsed, DWORD(colorCount));
        }
    }
}

TEST(Convert8BitRGBTo4BitRGB, EntriesOfOneColourShareAnIndexAndUnusedEntriesTakeNoPart) {
    // Entries 0 and 3 are both grey; entry 2 (bright red) is used by no pixel; 5 is white.
    const std::vector<TColor> table = {{90, 90, 90}, {10, 20, 30}, {255, 0, 0},
                                       {90, 90, 90}, {0, 0, 0},    {255, 255, 255}};
    TOwnedRecord source;
    Make8BitImage(source, 5, 2, table, {0, 3, 1, 5, 0, 3, 3, 1, 5, 4});
    TReduction conversion(Convert8BitRGBTo4BitRGB, source.Record);
    const std::vector<std::uint8_t> indices = PixelValues(conversion.Result.Record);
    EXPECT_EQ(indices[0], indices[1]);
    EXPECT_EQ(indices[0], indices[5]);
    const std::vector<TColor> palette = PaletteOf(conversion.Result.Record);
    // The pixels use entries 0, 1, 3, 4 and 5, of which 0 and 3 are one colour: four in all. They
    // fit in 16 entries, so the colours must survive exactly.
    EXPECT_EQ(palette.size(), 4u);
    for (const TColor& entry : palette)
        EXPECT_FALSE(entry == (TColor{255, 0, 0})) << "an unused entry made a colour";
    EXPECT_EQ(ColorsOf(conversion.Result.Record), ColorsOf(source.Record));
    EXPECT_EQ(conversion.Steps, 16);
}

TEST(Convert8BitRGBTo4BitRGB, UsesAllTwoHundredFiftySixEntriesWhateverBiClrUsedSays) {
    TOwnedRecord source;
    Make8BitImage(source, 2, 1, {{1, 1, 1}}, {0, 200});
    TReduction conversion(Convert8BitRGBTo4BitRGB, source.Record);
    // Pixel value 200 lies past the one colour given, so the expected colour is read from the
    // record instead of being assumed.
    const RGBQUAD filler = source.Record.Colors[200];
    EXPECT_EQ(PaletteOf(conversion.Result.Record),
              (std::vector<TColor>{{filler.rgbRed, filler.rgbGreen, filler.rgbBlue}, {1, 1, 1}}));
}

TEST(Convert8BitRGBTo4BitRGB, MakesSixteenStepsWhateverTheColours) {
    std::vector<std::uint8_t> values(300);
    std::vector<TColor> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(TColor{std::uint8_t(i), std::uint8_t(i * 3), std::uint8_t(i * 7)});
    // 11 is odd, so k * 11 modulo 256 takes all 256 values within the first 256 steps, and 300
    // pixels use the whole table.
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = std::uint8_t(k * 11);
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Values;
    } cases[] = {{"one value", std::vector<std::uint8_t>(300, 9)}, {"all values", values}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TOwnedRecord source;
        Make8BitImage(source, 15, -20, table, c.Values);
        TReduction conversion(Convert8BitRGBTo4BitRGB, source.Record);
        EXPECT_EQ(conversion.Steps, 16);
        EXPECT_EQ(conversion.Result.Record.Header.biHeight, -20);
        EXPECT_EQ(conversion.Result.Record.Header.biBitCount, 4);
        EXPECT_EQ(conversion.Result.Record.Size, 8 * 20);
        for (int y = 0; y < 20; ++y)  // odd width: the last low nibble stays 0
            EXPECT_EQ(conversion.Result.Record.Bits[8 * y + 7] & 15, 0) << "row " << y;
    }
}

}  // namespace
}  // namespace zv
