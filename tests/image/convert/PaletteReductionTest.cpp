// What the four true-colour reductions (division of all pixels and histogram, to 8 and 4 bits) and the
// 8-to-4-bit reduction have in common: the record they fill, exact palettes for few colours, and failures
// that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "image/convert/Converters.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/RecordBuilder.h"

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

// Runs the true-colour reductions through one table of targets, so that the same checks hold for
// the converters to 8 and to 4 bits. A target joins a converter with its bit count and the number
// of progress steps it has to report, 256 or 16. The first three tests build a source, let
// TReduction convert it and count the steps, then read the result back as palette, indices,
// colours or raw bytes. The last test calls the converters itself, because it has to make them
// fail midway, and adds the 8-to-4-bit reduction.
const TReducingTarget High8{"high, 8 bits", ConvertTrueColorTo8BitRGBHigh, 8, 256};
const TReducingTarget High4{"high, 4 bits", ConvertTrueColorTo4BitRGBHigh, 4, 16};
const TReducingTarget Low8{"low, 8 bits", ConvertTrueColorTo8BitRGBLow, 8, 256};
const TReducingTarget Low4{"low, 4 bits", ConvertTrueColorTo4BitRGBLow, 4, 16};
const TReducingTarget TrueColorTargets[] = {High8, High4, Low8, Low4};

TEST(TrueColorReduction, AnImageOfOneColourGivesOneEntryAndAllTheSteps) {
    TOwnedRecord source;
    MakeTrueColorImage(source, 5, 3, std::vector<TColor>(15, TColor{12, 34, 56}));
    for (const TReducingTarget& target : TrueColorTargets) {
        SCOPED_TRACE(target.Name);
        TReduction conversion(target.Convert, source.Record);
        EXPECT_EQ(conversion.Result.Record.Header.biClrUsed, 1u);
        EXPECT_EQ(PaletteOf(conversion.Result.Record), (std::vector<TColor>{{12, 34, 56}}));
        EXPECT_EQ(conversion.Result.Record.Colors[0].rgbReserved, 0);
        EXPECT_EQ(PixelValues(conversion.Result.Record), std::vector<std::uint8_t>(15, 0));
        // The number of steps depends on the target alone: one colour found still means 256 or 16
        // calls, so a progress display reaches its end.
        EXPECT_EQ(conversion.Steps, target.Steps);
    }
}

// Nine colours that fall into nine cells of the histogram, so that both methods keep them.
TEST(TrueColorReduction, KeepsUpToNineOrFiveColoursExactly) {
    const std::vector<TColor> colors = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},
                                        {0, 255, 0}, {0, 0, 255},     {128, 64, 32},
                                        {9, 2, 3},   {200, 10, 99},   {7, 7, 8}};
    for (const TReducingTarget& target : TrueColorTargets) {
        // Nine entries would fit into 16, but the 4-bit targets are held to the first five colours
        // of the list.
        const std::size_t count = target.BitCount == 8 ? 9 : 5;
        SCOPED_TRACE(target.Name);
        std::vector<TColor> pixels;
        // 7 shares no factor with 9 or 5, so a block of count pixels holds each colour once, and k
        // / count shifts the next block by one. With nine colours the first block takes 0, 7, 5,
        // 3, 1, 8, 6, 4, 2 and the second starts at 1.
        for (std::size_t k = 0; k < 4 * count; ++k)
            pixels.push_back(colors[(k * 7 + k / count) % count]);
        TOwnedRecord source;
        MakeTrueColorImage(source, 4, -static_cast<int>(count), pixels);
        TReduction conversion(target.Convert, source.Record);
        EXPECT_EQ(conversion.Result.Record.Header.biClrUsed, count);
        EXPECT_EQ(ColorsOf(conversion.Result.Record), pixels);
    }
}

// Odd width, top-down: rows stay in storage order, the last low nibble and the padding stay 0, the entries
// after the palette and the spare bytes are the source's.
TEST(TrueColorReduction, FillsTheDestinationFromACopyOfTheSource) {
    const std::vector<TColor> highPixels = {{255, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                            {0, 0, 0},   {0, 0, 0}, {255, 0, 0}};
    const std::vector<TColor> lowPixels = {{0, 0, 0}, {0, 0, 0},   {250, 0, 0},
                                           {0, 0, 0}, {250, 0, 0}, {250, 0, 0}};
    const struct {
        const TReducingTarget& Target;
        const std::vector<TColor>& Pixels;
        // Both rows with their padding. Red is entry 0 and black entry 1 in the expected bytes:
        // red, black, black gives 0, 1, 1 and a pad byte at 8 bits, and 0x01, 0x10 and two pad
        // bytes at 4 bits.
        std::vector<std::uint8_t> Bytes;
    } cases[] = {
        {High8, highPixels, {0, 1, 1, 0, 1, 1, 0, 0}},
        {High4, highPixels, {0x01, 0x10, 0, 0, 0x11, 0x00, 0, 0}},
        {Low8, lowPixels, {1, 1, 0, 0, 1, 0, 0, 0}},
        {Low4, lowPixels, {0x11, 0x00, 0, 0, 0x10, 0x00, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target.Name);
        TOwnedRecord source;
        MakeTrueColorImage(source, 3, -2, c.Pixels);
        TReduction conversion(c.Target.Convert, source.Record);
        const TZvDIBRecord& result = conversion.Result.Record;
        // Starting from the source's header makes the comparison cover the fields a reduction has
        // to carry over, such as the size and the negative height, besides the four it sets.
        BITMAPINFOHEADER expected = source.Record.Header;
        expected.biBitCount = static_cast<WORD>(c.Target.BitCount);
        expected.biCompression = BI_RGB;
        expected.biSizeImage = 0;
        expected.biClrUsed = 2;
        EXPECT_EQ(result.Header, expected);
        // Three pixels take 3 bytes at 8 bits and 2 bytes at 4 bits. Both are padded to 4, so two
        // rows make 8 for all four targets.
        EXPECT_EQ(result.Size, 8);
        EXPECT_NE(result.Bits, source.Record.Bits);
        for (int i = 2; i < 256; ++i)
            ASSERT_EQ(result.Colors[i], source.Record.Colors[i]) << "entry " << i;
        EXPECT_EQ(std::memcmp(result.Spare, source.Record.Spare, sizeof(result.Spare)), 0);
        EXPECT_EQ(ColorsOf(result), c.Pixels);
        EXPECT_EQ(std::vector<std::uint8_t>(result.Bits, result.Bits + result.Size), c.Bytes);
    }
}

// A failure of the destination's pixel memory, or of the first or the last progress step, releases all
// the reduction obtained and leaves the source as it was.
TEST(PaletteReduction, AFailureReleasesEverythingAndLeavesTheSource) {
    std::vector<TColor> pixels;
    std::vector<std::uint8_t> values;
    // Forty different colours are more than the 16 entries of a 4-bit palette, so those targets
    // have to merge some. The 8-bit image shows the same picture, its pixel k having the index k.
    for (int k = 0; k < 40; ++k) {
        pixels.push_back(TColor{std::uint8_t(k * 6), std::uint8_t(k * k), std::uint8_t(255 - k)});
        values.push_back(std::uint8_t(k));
    }
    TOwnedRecord trueColor, eightBit;
    MakeTrueColorImage(trueColor, 8, 5, pixels);
    test::Make8BitImage(eightBit, 8, 5, pixels, values);
    const TReducingTarget EightToFour{"8 to 4 bits", Convert8BitRGBTo4BitRGB, 4, 16};
    const struct {
        const TReducingTarget& Target;
        TOwnedRecord& Source;
        TResourceKind Failing;
        const char* Message;
    } cases[] = {
        {High8, trueColor, TResourceKind::FileMapping, "GetFileMap: Cannot Make File Mapping Object"},
        {High4, trueColor, TResourceKind::FileMapping, "GetFileMap: Cannot Make File Mapping Object"},
        {Low8, trueColor, TResourceKind::MapView, "GetFileMap: Cannot Make View of File Map"},
        {Low4, trueColor, TResourceKind::MapView, "GetFileMap: Cannot Make View of File Map"},
        {EightToFour, eightBit, TResourceKind::MapView, "GetFileMap: Cannot Make View of File Map"},
    };
    for (const auto& c : cases) {
        const TZvDIBRecord sourceBefore = c.Source.Record;
        const std::vector<TColor> colorsBefore = ColorsOf(c.Source.Record);
        for (int failingStep : {0, 1, c.Target.Steps}) {  // 0: no pixel memory for the destination
            SCOPED_TRACE(std::string(c.Target.Name) + ", step " + std::to_string(failingStep));
            // Counted after the sources and the copies exist, so that a difference later can come
            // from the conversion alone.
            const TLiveObjects before;
            // Round 0 makes the first request of the given kind fail. The other rounds pass 0 and
            // have to get their memory, as an exception for lack of resources is accepted in round
            // 0 only.
            TScopedFailure failure(failingStep == 0 ? 1 : 0, unsigned(c.Failing));
            int steps = 0;
            TZvDIBRecord dest;
            try {
                c.Target.Convert(c.Source.Record, dest, [&] {
                    // The count is raised before it is compared, so it starts at 1 and round 0
                    // does not cancel. Cancelling at step 256 or 16 shows that the last step is
                    // reported while the converter can still fail.
                    if (++steps == failingStep) throw std::runtime_error("cancelled");
                });
                ADD_FAILURE() << "no exception";
            } catch (const EOutOfResources& e) {
                EXPECT_EQ(failingStep, 0);
                EXPECT_EQ(e.Message(), c.Message);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "cancelled");
            }
            // dest is still in scope here, so pixel memory left in it would show up in the count.
            EXPECT_EQ(TLiveObjects(), before);
            // The record holds a pointer to its pixels, so comparing its bytes shows that the
            // pointer and the palette are unchanged. The pixels need the comparison that follows.
            EXPECT_EQ(std::memcmp(&c.Source.Record, &sourceBefore, sizeof(TZvDIBRecord)), 0);
            EXPECT_EQ(ColorsOf(c.Source.Record), colorsBefore);
        }
    }
}

}  // namespace
}  // namespace zv
