#include "image/convert/HistogramReduction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "image/convert/Converters.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"
#include "platform/FailureInjection.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"
#include "tests/support/RecordBuilder.h"

namespace zv {
namespace {

using test::ColorsOf;
using test::Make8BitImage;
using test::MakeTrueColorImage;
using test::PaletteOf;
using test::PixelValues;
using test::TColor;
using test::TLiveObjects;
using test::TOwnedRecord;
using test::TReducer;
using test::TReducingTarget;
using test::TReduction;

const TReducingTarget LowTargets[] = {
    {"8 bits", ConvertTrueColorTo8BitRGBLow, 8, 256},
    {"4 bits", ConvertTrueColorTo4BitRGBLow, 4, 16},
};

TEST(LowCellOf, PutsFiveSixFiveTopBitsIntoSixteen) {
    EXPECT_EQ(LowCellOf(0, 0, 0), 0);
    EXPECT_EQ(LowCellOf(255, 255, 255), 0xFFFF);
    EXPECT_EQ(LowCellOf(8, 0, 0), 1 << 11);
    EXPECT_EQ(LowCellOf(0, 4, 0), 1 << 5);
    EXPECT_EQ(LowCellOf(7, 3, 15), 1);
}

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

TEST(ConvertTrueColorLow, AnImageOfOneColourGivesOneEntryAndAllTheSteps) {
    TOwnedRecord source;
    MakeTrueColorImage(source, 3, 3, std::vector<TColor>(9, TColor{201, 202, 203}));
    for (const TReducingTarget& target : LowTargets) {
        SCOPED_TRACE(target.Name);
        TReduction conversion(target.Convert, source.Record);
        EXPECT_EQ(conversion.Result.Record.Header.biClrUsed, 1u);
        EXPECT_EQ(PaletteOf(conversion.Result.Record), (std::vector<TColor>{{201, 202, 203}}));
        EXPECT_EQ(PixelValues(conversion.Result.Record), std::vector<std::uint8_t>(9, 0));
        EXPECT_EQ(conversion.Steps, target.Steps);
    }
}

TEST(ConvertTrueColorLow, KeepsUpToNineOrFiveCellsOfOneColourExactly) {
    const std::vector<TColor> colors = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},
                                        {0, 255, 0}, {0, 0, 255},     {128, 64, 32},
                                        {9, 2, 3},   {200, 10, 99},   {7, 7, 8}};
    const struct {
        const TReducingTarget& Target;
        std::size_t Colors;
    } cases[] = {{LowTargets[0], 9}, {LowTargets[1], 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target.Name);
        std::vector<TColor> pixels;
        for (std::size_t k = 0; k < 4 * c.Colors; ++k)
            pixels.push_back(colors[(k * 7 + k / c.Colors) % c.Colors]);
        TOwnedRecord source;
        MakeTrueColorImage(source, 4, -static_cast<int>(c.Colors), pixels);
        TReduction conversion(c.Target.Convert, source.Record);
        EXPECT_EQ(conversion.Result.Record.Header.biClrUsed, c.Colors);
        EXPECT_EQ(ColorsOf(conversion.Result.Record), pixels);
    }
}

// The palette is the division of the cells: black and blue cells of equal weight cut on blue, upper first.
TEST(ConvertTrueColorLow, DividesTheCellsWeightedByTheirPixels) {
    TOwnedRecord source;
    MakeTrueColorImage(source, 5, 1, {{0, 0, 255}, {0, 0, 0}, {0, 0, 0}, {0, 0, 254}, {1, 0, 1}});
    TReduction conversion(ConvertTrueColorTo8BitRGBLow, source.Record);
    // Cells: black (two pixels of (0,0,0), one of (1,0,1)) and blue (255 and 254: mean 254.5 -> 254).
    EXPECT_EQ(PaletteOf(conversion.Result.Record), (std::vector<TColor>{{0, 0, 254}, {0, 0, 0}}));
    EXPECT_EQ(PixelValues(conversion.Result.Record), (std::vector<std::uint8_t>{0, 1, 1, 0, 1}));
}

TEST(MakePaletteLow, MapsCellsWithoutPixelsToZero) {
    TOwnedRecord source;
    MakeTrueColorImage(source, 2, 1, {{255, 255, 255}, {0, 0, 0}});
    std::vector<std::uint8_t> map(LowCellCount, 0xEE);
    RGBQUAD palette[256];
    std::int32_t colorCount = -1;
    MakePaletteLow(source.Record, colorCount, palette, map.data(), 8, {});
    EXPECT_EQ(colorCount, 2);
    EXPECT_EQ(map[0xFFFF], 0);
    EXPECT_EQ(map[0], 1);
    for (int p = 1; p < 0xFFFF; ++p)
        ASSERT_EQ(map[p], 0) << "cell " << p;
}

TEST(ConvertTrueColorLow, FillsTheDestinationFromACopyOfTheSource) {
    const std::vector<TColor> pixels = {{0, 0, 0}, {0, 0, 0},   {250, 0, 0},
                                        {0, 0, 0}, {250, 0, 0}, {250, 0, 0}};
    TOwnedRecord source;
    MakeTrueColorImage(source, 3, -2, pixels);
    for (const TReducingTarget& target : LowTargets) {
        SCOPED_TRACE(target.Name);
        TReduction conversion(target.Convert, source.Record);
        const TZvDIBRecord& result = conversion.Result.Record;
        BITMAPINFOHEADER expected = source.Record.Header;
        expected.biBitCount = static_cast<WORD>(target.BitCount);
        expected.biCompression = BI_RGB;
        expected.biSizeImage = 0;
        expected.biClrUsed = 2;
        EXPECT_EQ(result.Header, expected);
        for (int i = 2; i < 256; ++i)
            ASSERT_EQ(result.Colors[i], source.Record.Colors[i]) << "entry " << i;
        const std::vector<std::uint8_t> bytes(result.Bits, result.Bits + result.Size);
        if (target.BitCount == 4)
            EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x11, 0x00, 0, 0, 0x10, 0x00, 0, 0}));
        else
            EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 1, 0, 0, 1, 0, 0, 0}));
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
    const RGBQUAD filler = source.Record.Colors[200];
    EXPECT_EQ(PaletteOf(conversion.Result.Record),
              (std::vector<TColor>{{filler.rgbRed, filler.rgbGreen, filler.rgbBlue}, {1, 1, 1}}));
}

TEST(Convert8BitRGBTo4BitRGB, MakesSixteenStepsWhateverTheColours) {
    std::vector<std::uint8_t> values(300);
    std::vector<TColor> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(TColor{std::uint8_t(i), std::uint8_t(i * 3), std::uint8_t(i * 7)});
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

TEST(HistogramReduction, RefusesSourcesOfTheWrongFormat) {
    TOwnedRecord eightBit, rle8, trueColor;
    Make8BitImage(eightBit, 2, 1, {{1, 2, 3}}, {0, 0});
    Make8BitImage(rle8, 2, 1, {{1, 2, 3}}, {0, 0});
    rle8.Record.Header.biCompression = BI_RLE8;
    MakeTrueColorImage(trueColor, 1, 1, {{1, 2, 3}});
    const struct {
        TReducer Convert;
        const TZvDIBRecord& Source;
        const char* Message;
    } cases[] = {
        {ConvertTrueColorTo8BitRGBLow, eightBit.Record, "ConvertTrueColorTo8BitRGBLow: Invalid Bitcount"},
        {ConvertTrueColorTo4BitRGBLow, eightBit.Record, "ConvertTrueColorTo4BitRGBLow: Invalid Bitcount"},
        {Convert8BitRGBTo4BitRGB, rle8.Record, "Convert8BitRGBTo4BitRGB: Invalid Bitcount or Compression"},
        {Convert8BitRGBTo4BitRGB, trueColor.Record,
         "Convert8BitRGBTo4BitRGB: Invalid Bitcount or Compression"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        const TLiveObjects before;
        TScopedFailure countOnly(1000);
        TZvDIBRecord dest;
        EXPECT_EQ(test::MessageOf<EZvDIBBadDIBType>([&] { c.Convert(c.Source, dest, [] {}); }), c.Message);
        EXPECT_EQ(FailureInjection::Acquisitions(), 0) << "nothing was obtained";
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(HistogramReduction, AFailureReleasesEverythingAndLeavesTheSource) {
    std::vector<TColor> pixels;
    std::vector<std::uint8_t> values;
    for (int k = 0; k < 30; ++k) {
        pixels.push_back(TColor{std::uint8_t(k * 8), std::uint8_t(k * k), std::uint8_t(255 - 4 * k)});
        values.push_back(std::uint8_t(k));
    }
    TOwnedRecord trueColor, eightBit;
    MakeTrueColorImage(trueColor, 6, 5, pixels);
    Make8BitImage(eightBit, 6, 5, pixels, values);
    const struct {
        const char* Name;
        TReducer Convert;
        TOwnedRecord& Source;
        int Steps;
    } cases[] = {
        {"24 to 8", ConvertTrueColorTo8BitRGBLow, trueColor, 256},
        {"24 to 4", ConvertTrueColorTo4BitRGBLow, trueColor, 16},
        {"8 to 4", Convert8BitRGBTo4BitRGB, eightBit, 16},
    };
    for (const auto& c : cases) {
        const TZvDIBRecord sourceBefore = c.Source.Record;
        const std::vector<TColor> colorsBefore = ColorsOf(c.Source.Record);
        for (int failingStep : {0, 1, c.Steps}) {  // 0: no pixel memory for the destination
            SCOPED_TRACE(std::string(c.Name) + ", step " + std::to_string(failingStep));
            const TLiveObjects before;
            TScopedFailure failure(failingStep == 0 ? 1 : 0, unsigned(TResourceKind::MapView));
            int steps = 0;
            TZvDIBRecord dest;
            try {
                c.Convert(c.Source.Record, dest, [&] {
                    if (++steps == failingStep) throw std::runtime_error("cancelled");
                });
                ADD_FAILURE() << "no exception";
            } catch (const EOutOfResources& e) {
                EXPECT_EQ(failingStep, 0);
                EXPECT_EQ(e.Message(), "GetFileMap: Cannot Make View of File Map");
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "cancelled");
            }
            EXPECT_EQ(TLiveObjects(), before);
            EXPECT_EQ(std::memcmp(&c.Source.Record, &sourceBefore, sizeof(TZvDIBRecord)), 0);
            EXPECT_EQ(ColorsOf(c.Source.Record), colorsBefore);
        }
    }
}

}  // namespace
}  // namespace zv
