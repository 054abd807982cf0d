/*
 * Checks the palette search, the memo in front of it and the converter to 8-bit images against
 * slower answers worked out in plain code. The search is compared with a scan of all 256 entries,
 * the memo with the search itself, and dithered images with an integer model of the error
 * diffusion. Fixed generator seeds make a failure repeat on the next run, and trace scopes name
 * the palette, shape or colour it came from. The converter tests also look at row padding,
 * progress steps, thread counts and what stays allocated after an exception. The limit on kept
 * pixel memory outlives a single call, so the test that raises it sets it back to zero at its end.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/convert/Converters.h"
#include "image/convert/DitherModes.h"
#include "image/convert/NearestColor.h"
#include "image/convert/NearestColorMemo.h"
#include "image/convert/PaletteMapping.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"
#include "tests/image/convert/MappingFixtures.h"
#include "tests/support/EveryLoopKind.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/OwnedRecord.h"

namespace zv {
namespace {

using namespace test;

#if defined(ZV_NEAREST_SSE41)
// The attribute lets this one function use SSE4.1 instructions whatever the rest is compiled for.
// Running it on a processor without them would be an illegal instruction, so ExpectEntry asks
// HasEntrySearch before calling it.
__attribute__((target("sse4.1"))) TZvNearestEntry SearchedEntry(const TZvNearestColor& Nearest, TRgb C) {
    return Nearest.NearestEntry(C.Red, C.Green, C.Blue);
}
#endif

// The search of the error diffusion, where the processor has it, answers as IndexOf with the entry's colour.
void ExpectEntry(const TZvNearestColor& Nearest, TRgb C, int Expected, const TZvPaletteColors& Palette) {
#if defined(ZV_NEAREST_SSE41)
    // Without processor support nothing is compared here, so a pass on such a machine tells only
    // about IndexOf and IndexRow.
    if (!TZvNearestColor::HasEntrySearch()) return;
    const TZvNearestEntry entry = SearchedEntry(Nearest, C);
    // A failed ASSERT returns from this helper alone; the caller goes on to its next colour.
    ASSERT_EQ(entry.Index, Expected);
    EXPECT_EQ(entry.Red, Palette[Expected].rgbRed);
    EXPECT_EQ(entry.Green, Palette[Expected].rgbGreen);
    EXPECT_EQ(entry.Blue, Palette[Expected].rgbBlue);
#else
    (void)Nearest, (void)C, (void)Expected, (void)Palette;
#endif
}

// Every colour's answer, from IndexOf, IndexRow and the error diffusion's search, is the allowed entry
// that a search of all of them finds: the lowest index of the nearest.
void ExpectBruteForceAnswers(const TZvNearestColor& Nearest, const std::vector<TRgb>& Colours,
                             const TZvPaletteColors& Palette, const std::bitset<256>& Allowed) {
    // The row holds blue, green, red for each colour, the byte order of a 24-bit DIB row, while
    // IndexOf takes red first. The whole list goes through IndexRow in one call, and its answers
    // are compared one by one below.
    std::vector<std::uint8_t> row, indices(Colours.size());
    for (const TRgb& c : Colours)
        row.insert(row.end(), {std::uint8_t(c.Blue), std::uint8_t(c.Green), std::uint8_t(c.Red)});
    Nearest.IndexRow(row.data(), std::int64_t(Colours.size()), indices.data());
    for (std::size_t i = 0; i < Colours.size(); ++i) {
        const TRgb& c = Colours[i];
        // An expected value of -1 means no allowed entry has been met yet, so the first one is
        // taken whatever its distance. Allowed therefore needs at least one bit set, or -1 would
        // remain and also be used to index the palette.
        int expected = -1, least = 0;
        for (int e = 0; e < 256; ++e) {
            const int dr = c.Red - Palette[e].rgbRed, dg = c.Green - Palette[e].rgbGreen,
                      db = c.Blue - Palette[e].rgbBlue;
            // The strict comparison keeps the earlier entry on a tie: with squared distances 25,
            // 9, 9 for entries 0, 1, 2 the answer stays 1. The largest possible sum, 3 * 255 * 255
            // = 195075, fits an int easily.
            if (Allowed[std::size_t(e)] && (expected < 0 || dr * dr + dg * dg + db * db < least))
                expected = e, least = dr * dr + dg * dg + db * db;
        }
        SCOPED_TRACE("(" + std::to_string(c.Red) + ", " + std::to_string(c.Green) + ", " +
                     std::to_string(c.Blue) + ")");
        ASSERT_EQ(Nearest.IndexOf(c.Red, c.Green, c.Blue), expected);
        ASSERT_EQ(indices[i], expected);
        ExpectEntry(Nearest, c, expected, Palette);
    }
}

TEST(NearestColor, IsTheBruteForceAnswerForEveryColourOfA16GridRandomColoursCellEdgesAndNearEntries) {
    test::ForEveryLoopKind([&] {
        // Seeded inside the lambda, so each run of the body sees the same colours and the loop
        // kinds are compared on equal input.
        std::mt19937 rng(7);
        for (const auto& [name, palette] : TestPalettes()) {
            SCOPED_TRACE(name);
            const TZvNearestColor nearest(palette.data());
            std::vector<TRgb> colours;
            // Steps of 17 reach both ends of the range, since 15 * 17 = 255, which gives 4096
            // evenly spaced colours including black and white.
            for (int r = 0; r < 16; ++r)
                for (int g = 0; g < 16; ++g)
                    for (int b = 0; b < 16; ++b)
                        colours.push_back({17 * r, 17 * g, 17 * b});
            for (int i = 0; i < 20000; ++i)
                colours.push_back({int(rng() % 256), int(rng() % 256), int(rng() % 256)});
            // Both sides of the fine and coarse cell boundaries.
            for (int i = 0; i < 20000; ++i) {
                // Gives a multiple of 4 or the value just below it: a first draw of 10 yields 40
                // or 39. The extremes, -1 and 256, are clamped to 0 and 255.
                auto edge = [&] { return std::clamp(4 * int(rng() % 65) - int(rng() % 2), 0, 255); };
                colours.push_back({edge(), edge(), edge()});
            }
            // Around the entries, where a crowded palette's cells have long lists and are cut finer.
            for (int i = 0; i < 20000; ++i) {
                const RGBQUAD& q = palette[rng() % 256];
                // Moves a channel by -6 to +6. The cast to int comes before the subtraction; in
                // unsigned arithmetic a small draw would wrap to a huge value instead of going
                // negative.
                auto near = [&](int V) { return std::clamp(V + int(rng() % 13) - 6, 0, 255); };
                colours.push_back({near(q.rgbRed), near(q.rgbGreen), near(q.rgbBlue)});
            }
            // The search was built without a mask, so the scan it is held to allows all 256
            // entries.
            ExpectBruteForceAnswers(nearest, colours, palette, std::bitset<256>().set());
        }
    });
}

// Random palettes of every kind the candidate lists meet (a few colours repeated, colours anywhere,
// clusters, regular steps) under every kind of Allowed mask (all, most, a few, one): the answer is the
// allowed entry a search of all of them finds, the lowest index of the nearest.
TEST(NearestColor, IsTheBruteForceAnswerOverRandomPalettesAndAllowedMasks) {
    test::ForEveryLoopKind([&] {
        std::mt19937 rng(23);
        for (int round = 0; round < 12; ++round) {
            // The kind changes every round and the mask every four, so the twelve rounds meet each
            // of the 4 * 3 pairs once; round 6, for example, is kind 2 with mask 1. Changing the
            // number of rounds breaks this coverage.
            const int kind = round % 4;
            TZvPaletteColors palette;
            const int centre = int(rng() % 200);
            for (int i = 0; i < 256; ++i) {
                // Adds to the centre an offset from 0 to just below Spread: at most 63 * 12 / 64 =
                // 11 for a tight cluster and 246 for a spread of 250, where the clamp is needed.
                auto channel = [&](int Spread) {
                    return std::clamp(centre + int(rng() % 64) * Spread / 64, 0, 255);
                };
                // Kind 0 has only 4 * 3 * 2 = 24 possible colours, so repeats are certain and the
                // lowest-index rule is exercised. In kind 2 every eighth entry strays from the
                // cluster in its first channel. Kind 3 is a regular 8 by 8 by 4 grid with no
                // repeats: entry 37 becomes (36, 36, 85).
                palette[i] = kind == 0 ? Quad(int(rng() % 4) * 80, int(rng() % 3) * 120, int(rng() % 2) * 250)
                             : kind == 1 ? Quad(int(rng() % 256), int(rng() % 256), int(rng() % 256))
                             : kind == 2 ? Quad(channel(i % 8 == 0 ? 250 : 12), channel(12), channel(12))
                                         : Quad(i / 32 * 36, i / 4 % 8 * 36, i % 4 * 85);
            }
            std::bitset<256> allowed;
            const int mask = round / 4 % 3;
            // Mask 0 allows everything, mask 1 about three entries in four, and mask 2 about one
            // in 64, which may be none at all.
            for (int i = 0; i < 256; ++i)
                allowed[std::size_t(i)] = mask == 0 || (mask == 1 ? rng() % 4 != 0 : rng() % 64 == 0);
            // One entry is always allowed, so the mask is never empty and a nearest entry exists;
            // under mask 2 it may be the only one.
            allowed.set(rng() % 256);
            SCOPED_TRACE("palette kind " + std::to_string(kind) + ", mask " + std::to_string(mask));
            const TZvNearestColor nearest(palette.data(), allowed);
            std::vector<TRgb> colours;
            for (int i = 0; i < 6000; ++i)
                colours.push_back({int(rng() % 256), int(rng() % 256), int(rng() % 256)});
            for (int i = 0; i < 6000; ++i) {
                const RGBQUAD& q = palette[rng() % 256];
                auto near = [&](int V) { return std::clamp(V + int(rng() % 9) - 4, 0, 255); };
                colours.push_back({near(q.rgbRed), near(q.rgbGreen), near(q.rgbBlue)});
            }
            ExpectBruteForceAnswers(nearest, colours, palette, allowed);
        }
    });
}

TEST(NearestColor, TiesGoToTheLowestIndex) {
    TZvPaletteColors palette;
    // White fills all the indices not set below, so a white colour ties across many entries and
    // must give 0, the first of them.
    palette.fill(Quad(255, 255, 255));
    palette[9] = Quad(10, 0, 0);  // (5, 0, 0) lies halfway between 9 and 4
    palette[4] = Quad(0, 0, 0);
    palette[200] = Quad(0, 0, 0);  // a repeat of 4
    palette[7] = Quad(0, 10, 0);   // (0, 5, 0) halfway between 4 and 7
    const TZvNearestColor nearest(palette.data());
    // (5, 5, 0) is a three-way tie: its squared distance to entries 4, 7 and 9 is 50 each, so 4
    // wins. (6, 0, 0) is no tie, with 36 to entry 4 against 16 to entry 9, and shows that a lower
    // index does not beat a nearer entry.
    const struct {
        TRgb colour;
        int expected;
    } cases[] = {
        {{5, 0, 0}, 4}, {{6, 0, 0}, 9}, {{0, 5, 0}, 4}, {{0, 0, 0}, 4}, {{5, 5, 0}, 4}, {{255, 255, 255}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("(" + std::to_string(c.colour.Red) + ", " + std::to_string(c.colour.Green) + ", " +
                     std::to_string(c.colour.Blue) + ")");
        EXPECT_EQ(nearest.IndexOf(c.colour.Red, c.colour.Green, c.colour.Blue), c.expected);
        ExpectEntry(nearest, c.colour, c.expected, palette);
    }
}

// The memo answers as the search whether a colour is new, remembered, or pushed out of its slot by
// another: more colours than the table has slots, each met twice, in rows of every tail length
// and across the chunk boundaries.
TEST(NearestColorMemo, AnswersAsTheSearchForNewRememberedAndDisplacedColoursAtEveryWidth) {
    test::ForEveryLoopKind([&] {
        std::mt19937 rng(17);
        for (const auto& [name, palette] : TestPalettes()) {
            SCOPED_TRACE(name);
            const TZvNearestColor nearest(palette.data());
            TZvNearestColorMemo memo(nearest);
            Bytes row;
            // Three times as many colours as slots, so slots have to be shared. The width checks
            // further down start at 0, 1000, up to 12000 and the last one reads 513 colours, so
            // this count must stay at 12513 or more.
            for (int i = 0; i < 3 << TZvNearestColorMemo::SlotBits; ++i) {
                // Half of them near a few colours, as a picture's are; the rest anywhere.
                const int spread = i % 2 == 0 ? 256 : 8;
                // For odd i one base is shared by the three channels, which keeps the colour close
                // to grey. The base is at most 247 and the draw adds at most 7, so the sum fits a
                // byte.
                const int base = i % 2 == 0 ? 0 : int(rng() % 248);
                for (int c = 0; c < 3; ++c)
                    row.push_back(std::uint8_t(base + int(rng() % std::uint32_t(spread))));
            }
            const std::int64_t count = std::int64_t(row.size() / 3);
            Bytes expected(std::size_t(count), 0), indices(std::size_t(count), 0);
            // The expected answers come from the search the memo stands in front of, which the
            // tests above hold to the full scan. Red is the third byte of each pixel, hence the
            // offset of 2.
            for (std::int64_t i = 0; i < count; ++i)
                expected[std::size_t(i)] = nearest.IndexOf(row[3 * i + 2], row[3 * i + 1], row[3 * i]);
            // The first pass meets the colours with a fresh memo, the second with whatever the
            // first left in it. Clearing the indices in between keeps answers of the first pass
            // from hiding a pixel the second did not write.
            for (int pass = 0; pass < 2; ++pass) {
                std::fill(indices.begin(), indices.end(), 0);
                memo.IndexRow(row.data(), count, indices.data());
                ASSERT_EQ(indices, expected) << "pass " << pass;
            }
            std::int64_t first = 0;
            for (const std::int64_t width : {1, 2, 7, 15, 16, 17, 31, 33, 255, 256, 257, 511, 513}) {
                SCOPED_TRACE("width " + std::to_string(width));
                // One byte more than the width, set to 0xEE, shows whether a wide store at the end
                // of a row runs over the output.
                const Bytes guard(std::size_t(width) + 1, 0xEE);
                Bytes out = guard;
                // Each width starts 1000 colours further on, so its input and its expected answers
                // are offset by the same amount; the input offset is tripled because a pixel takes
                // three bytes.
                memo.IndexRow(row.data() + 3 * first, width, out.data());
                EXPECT_TRUE(std::equal(out.begin(), out.end() - 1, expected.begin() + first));
                EXPECT_EQ(out.back(), 0xEE);
                first += 1000;
            }
        }
    });
}

// ---- The converter

// Every depth, both row orders, one pixel, odd widths.
const TShape Shapes[] = {
    {1, 1, 24}, {1, -1, 8}, {7, 3, 24}, {7, -3, 24}, {13, 5, 8}, {13, -5, 8},
    {9, 4, 4},  {9, -4, 4}, {11, 3, 1}, {11, -3, 1}, {33, 2, 1}, {3, 300, 24},
};

TEST(ConvertToPalette, EveryPixelBecomesItsNearestEntryInAnEightBitImageOfThePalette) {
    test::ForEveryLoopKind([&] {
        std::mt19937 rng(3);
        const TZvPaletteColors palette = RandomPalette(rng);
        for (const TShape& shape : Shapes) {
            SCOPED_TRACE(Describe(shape));
            const TSource source(shape.Width, shape.Height, shape.BitCount, rng);
            int steps = 0;
            const TMapped mapped(source.Record, palette, zvdmNone, 0, &steps);
            const TZvDIBRecord& r = mapped.Owned.Record;
            EXPECT_EQ(r.Header.biBitCount, 8);
            EXPECT_EQ(r.Header.biCompression, DWORD(BI_RGB));
            EXPECT_EQ(r.Header.biClrUsed, 256u);
            EXPECT_EQ(r.Header.biWidth, shape.Width);
            EXPECT_EQ(r.Header.biHeight, shape.Height);
            EXPECT_EQ(r.Header.biXPelsPerMeter, source.Record.Header.biXPelsPerMeter);
            EXPECT_EQ(0, std::memcmp(r.Colors, palette.data(), sizeof(r.Colors)));
            // DIB rows are padded to a multiple of four bytes, so width 33 takes 36 bytes and
            // leaves three of padding, which must be zero.
            const std::int64_t line = LineSize(shape.Width, 8);
            ASSERT_EQ(r.Size, line * std::abs(shape.Height));
            for (int y = 0; y < std::abs(shape.Height); ++y) {
                for (int x = 0; x < shape.Width; ++x)
                    ASSERT_EQ(mapped.At(x, y), BruteNearest(palette, source.Colour(x, y))) << x << ", " << y;
                for (std::int64_t x = shape.Width; x < line; ++x)
                    ASSERT_EQ(r.Bits[line * y + x], 0) << "padding of row " << y;
            }
            // The count is 256 for every shape, a single row as well as 300, so a progress display
            // can rely on a fixed total.
            EXPECT_EQ(steps, 256);
        }
    });
}

// The result may take pixel memory kept from an earlier image, not zero-filled: every byte of it is
// written, the rows' padding too.
TEST(ConvertToPalette, ResultMemoryKeptFromAnEarlierImageIsWrittenWhole) {
    // Taken before any memory is kept, so the comparison at the end covers the kept block as well.
    const TLiveObjects before;
    KeepReleasedPixelMemory(std::size_t(1) << 20);
    std::mt19937 rng(4);
    const TZvPaletteColors palette = RandomPalette(rng);
    std::vector<TShape> shapes(std::begin(Shapes), std::end(Shapes));
    shapes.push_back({211, 97, 24});
    shapes.push_back({2001, 40, 24});
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(Describe(shape));
        const TSource source(shape.Width, shape.Height, shape.BitCount, rng);
        const std::int64_t line = LineSize(shape.Width, 8);
        // Lowering the limit to zero and raising it again empties the store. The source is built
        // before this, so that between the release below and the mapping no other image can take
        // the block.
        KeepReleasedPixelMemory(0);  // only the earlier image's memory below is kept
        KeepReleasedPixelMemory(std::size_t(1) << 20);
        TZvDIBRecord earlier{};
        // The size must be exactly that of the result, line bytes times rows, so that the mapping
        // can be given this very block.
        AllocatePixels(earlier, line * std::abs(shape.Height));
        // With 0xAB in every byte, a padding byte the converter skips shows as 0xAB instead of 0.
        std::fill(earlier.Bits, earlier.Bits + earlier.Size, std::uint8_t(0xAB));
        std::uint8_t* const kept = earlier.Bits;
        ReleasePixels(earlier);
        const TMapped mapped(source.Record, palette, zvdmNone, 3);
        // Proves the block was really reused. On fresh zeroed memory the padding checks below
        // could pass without the converter having written anything there.
        EXPECT_EQ(mapped.Owned.Record.Bits, kept);
        for (int y = 0; y < std::abs(shape.Height); ++y) {
            for (int x = 0; x < shape.Width; ++x)
                EXPECT_EQ(mapped.At(x, y), BruteNearest(palette, source.Colour(x, y))) << x << ", " << y;
            for (std::int64_t x = shape.Width; x < line; ++x)
                EXPECT_EQ(mapped.Owned.Record.Bits[line * y + x], 0) << "padding of row " << y;
        }
    }
    // Gives up the block still kept from the last shape, which would otherwise count as live in
    // the comparison.
    KeepReleasedPixelMemory(0);
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(ConvertToPalette, TheResultIsTheSameWithAnyNumberOfThreads) {
    std::mt19937 rng(5);
    const TZvPaletteColors palette = RandomPalette(rng);
    const TSource source(211, 97, 24, rng);
    const TMapped one(source.Record, palette, zvdmNone, 1);
    // The copy takes in the padding too, so the comparison covers every byte. The height of 97
    // divides evenly by none of the thread counts below, which makes the shares of rows unequal.
    const Bytes expected(one.Owned.Record.Bits, one.Owned.Record.Bits + one.Owned.Record.Size);
    for (int threads : {2, 5, 8}) {
        const TMapped many(source.Record, palette, zvdmNone, threads);
        EXPECT_EQ(Bytes(many.Owned.Record.Bits, many.Owned.Record.Bits + many.Owned.Record.Size), expected)
            << threads << " threads";
    }
}

// Large enough for the colour memo and for several threads: few distinct colours, most met many times,
// and some met once; each mapping after the first takes the memos the one before kept.
TEST(ConvertToPalette, ALargeImageMapsToTheNearestEntriesOnAnyNumberOfThreads) {
    test::ForEveryLoopKind([&] {
        std::mt19937 rng(23);
        const TZvPaletteColors palette = RandomPalette(rng);
        TSource source(643, -241, 24, rng);
        // Four pixels in five are drawn from 97 values, so those colours recur often; the pixels
        // on the remaining diagonals keep what the source was built with.
        for (int y = 0; y < 241; ++y)
            for (int x = 0; x < 643; ++x)
                if ((x + y) % 5 != 0) source.SetPixel(x, y, int(rng() % 97) * 0x0A0705);
        Bytes expected;
        // Column 643 is the one padding byte that rounds the row up to 644, expected to be 0, so
        // the list can be compared with the result's memory as a whole.
        for (int y = 0; y < 241; ++y)
            for (int x = 0; x < 644; ++x)
                expected.push_back(x < 643 ? BruteNearest(palette, source.Colour(x, y)) : 0);
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            int steps = 0;
            const TMapped mapped(source.Record, palette, zvdmNone, threads, &steps);
            EXPECT_EQ(mapped.All(), expected);
            EXPECT_EQ(steps, 256);
        }
        // A small image after it is mapped through a memo kept from the large one.
        const TSource small(37, 29, 24, rng);
        const TMapped mapped(small.Record, palette, zvdmNone, 1);
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(mapped.At(x, y), BruteNearest(palette, small.Colour(x, y))) << x << ", " << y;
    });
}

// Floyd-Steinberg in the serpentine order, written plainly: rows from the top of the picture, error sums in
// sixteenths, floor((sum + 8) / 16), clamp, brute-force nearest.
std::vector<Bytes> DiffusionModel(const TSource& Source, const TZvPaletteColors& Palette) {
    const int width = Source.Record.Header.biWidth;
    const int height = std::abs(Source.Record.Header.biHeight);
    // A positive height means the first row in memory is the bottom of the picture.
    const bool bottomUp = Source.Record.Header.biHeight > 0;
    // Rows here are counted in scan order, not memory order. The extra row at the end takes the
    // shares the last scan passes down, so no bounds check on the row is needed.
    std::vector<std::vector<std::array<int, 3>>> sums(height + 1, std::vector<std::array<int, 3>>(width));
    std::vector<Bytes> out(height, Bytes(width));  // indexed by memory row
    // Integer division in C++ rounds toward zero, so negative sums need their own branch to round
    // down: -1 gives -1, -16 gives -1 and -17 gives -2.
    auto floorDiv16 = [](int s) { return s >= 0 ? s / 16 : -((-s + 15) / 16); };
    for (int scan = 0; scan < height; ++scan) {
        // The scan follows the picture from its top: with six bottom-up rows, scan 0 is memory row
        // 5.
        const int y = bottomUp ? height - 1 - scan : scan;
        const int step = scan % 2 == 0 ? 1 : -1;
        for (int n = 0; n < width; ++n) {
            const int x = step > 0 ? n : width - 1 - n;
            const TRgb c = Source.Colour(x, y);
            const int value[3] = {c.Red, c.Green, c.Blue};
            int v[3];
            // Errors stay in sixteenths until the pixel is reached and are rounded once: a value
            // of 100 with a sum of -20 becomes 100 + floor(-12 / 16) = 99. Rounding each share as
            // it is given would change the result.
            for (int k = 0; k < 3; ++k)
                v[k] = std::clamp(value[k] + floorDiv16(sums[scan][x][k] + 8), 0, 255);
            const std::uint8_t index = BruteNearest(Palette, {v[0], v[1], v[2]});
            out[y][x] = index;
            const int chosen[3] = {Palette[index].rgbRed, Palette[index].rgbGreen, Palette[index].rgbBlue};
            // The error is measured from the clamped value, so whatever the clamp cut off is not
            // passed on. A share that falls beside the row is dropped, not handed to another
            // neighbour.
            auto give = [&](int row, int column, int weight) {
                if (column < 0 || column >= width) return;
                for (int k = 0; k < 3; ++k)
                    sums[row][column][k] += weight * (v[k] - chosen[k]);
            };
            // The weights add up to 16, so an error of 10 is given out as 70, 30, 50 and 10
            // sixteenths. Using step for the columns mirrors the pattern on rows that run right to
            // left, where the next pixel is the one on the left.
            give(scan, x + step, 7);
            give(scan + 1, x - step, 3);
            give(scan + 1, x, 5);
            give(scan + 1, x + step, 1);
        }
    }
    return out;
}

TEST(ConvertToPalette, SerpentineFloydSteinbergMatchesTheModelByteForByte) {
    std::mt19937 rng(11);
    TZvPaletteColors few;  // sixteen colours, repeated: large errors to diffuse
    // The pattern repeats every 32 entries, so entry 37 has the colour of entry 5, (85, 85, 0). A
    // match byte for byte therefore also needs the converter and the model to settle ties alike.
    for (int i = 0; i < 256; ++i)
        few[i] = Quad(85 * (i % 4), 85 * (i / 4 % 4), 255 * (i / 16 % 2));
    const std::pair<const char*, TZvPaletteColors> palettes[] = {{"random", RandomPalette(rng)},
                                                                 {"few colours", few}};
    for (const auto& [name, palette] : palettes)
        for (const TShape& shape : Shapes) {
            SCOPED_TRACE(std::string(name) + ", " + Describe(shape));
            const TSource source(shape.Width, shape.Height, shape.BitCount, rng);
            int steps = 0;
            TZvMapOptions serpentine;
            serpentine.Dither = zvdmFloydSteinberg;
            serpentine.Serpentine = true;
            const TMapped mapped(source.Record, palette, serpentine, 0, &steps);
            const std::vector<Bytes> expected = DiffusionModel(source, palette);
            for (int y = 0; y < std::abs(shape.Height); ++y)
                for (int x = 0; x < shape.Width; ++x)
                    ASSERT_EQ(mapped.At(x, y), expected[y][x]) << "pixel " << x << " of memory row " << y;
            EXPECT_EQ(mapped.Owned.Record.Header.biClrUsed, 256u);
            EXPECT_EQ(steps, 256);
        }
}

TEST(ConvertToPalette, TheSamePictureInEitherRowOrderIsDitheredAlike) {
    std::mt19937 rng(12);
    const TZvPaletteColors palette = RandomPalette(rng);
    TSource bottomUp(17, 6, 24, rng);
    TSource topDown(17, -6, 24, rng);
    // Memory row 0 of the top-down image takes row 5 of the bottom-up one, the top of its picture.
    // Error diffusion depends on the order of the rows, so a mapping that began at memory row 0 in
    // both would give different pixels.
    for (int y = 0; y < 6; ++y)
        std::memcpy(topDown.Row(y), bottomUp.Row(5 - y), std::size_t(LineSize(17, 24)));
    const TMapped a(bottomUp.Record, palette, zvdmFloydSteinberg);
    const TMapped b(topDown.Record, palette, zvdmFloydSteinberg);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_EQ(a.At(x, y), b.At(x, 5 - y)) << x << ", " << y;
}

TEST(ConvertToPalette, RefusesWhatItCannotReadBeforeObtainingAnything) {
    std::mt19937 rng(1);
    const TZvPaletteColors palette = RandomPalette(rng);
    // A 4 by 3 image of 24 bits has rows of 12 bytes, 36 in all, so the last case claims only 24.
    // The other cases change just the header and leave the pixel memory as built.
    const struct {
        const char* name;
        WORD bitCount;
        DWORD compression;
        std::int32_t shortBy;
    } cases[] = {
        {"8-bit RLE", 8, BI_RLE8, 0},
        {"4-bit RLE", 4, BI_RLE4, 0},
        {"16 bits", 16, BI_RGB, 0},
        {"pixel memory a row short", 24, BI_RGB, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSource source(4, 3, 24, rng);
        source.Record.Header.biBitCount = c.bitCount;
        source.Record.Header.biCompression = c.compression;
        source.Record.Size -= c.shortBy;
        // Taken once the source exists, so that only what the refused call leaves behind can make
        // a difference.
        const TLiveObjects before;
        TZvDIBRecord dest;
        try {
            ConvertToPalette(source.Record, dest, palette, zvdmNone, [] {});
            // Records a failure without throwing, so the catch below sees only what the converter
            // raises. An exception of another type passes through and fails the test too.
            ADD_FAILURE() << "no exception";
        } catch (const EZvDIBBadDIBType& e) {
            EXPECT_EQ(e.Message(), "ConvertToPalette: Invalid Bitcount & Compression Combination");
        }
        // The true size is put back before the source is destroyed.
        source.Record.Size += c.shortBy;
        EXPECT_EQ(TLiveObjects(), before);
    }
    // This source is readable, so the refusal can only come from the dither mode. It has an
    // exception type of its own, different from that for an unreadable source.
    TSource source(4, 3, 24, rng);
    TZvDIBRecord dest;
    EXPECT_THROW(ConvertToPalette(source.Record, dest, palette, zvdmModeCount, [] {}), EZvDIBAssert);
}

TEST(ConvertToPalette, AProgressStepThatRaisesEndsItAndReleasesTheResult) {
    std::mt19937 rng(2);
    const TZvPaletteColors palette = RandomPalette(rng);
    const TSource source(300, 700, 24, rng);  // large enough for helper threads
    for (const TZvDitherModeRow& row : DitherModes()) {
        const TZvDitherMode dither = row.Mode;
        SCOPED_TRACE(row.Word);
        const TLiveObjects before;
        int steps = 0;
        TZvDIBRecord dest;
        // Raises at step 100, while the mapping is still under way.
        auto step = [&] {
            if (++steps == 100) throw EZvDIBAssert("stop");
        };
        EXPECT_THROW(ConvertToPalette(source.Record, dest, palette, dither, step, 4), EZvDIBAssert);
        // Exactly 100 shows that no step is called after the one that raised. It also rules out a
        // refusal at the start, which could raise the same type but would leave the count at 0.
        EXPECT_EQ(steps, 100);
        EXPECT_EQ(TLiveObjects(), before);
    }
}

}  // namespace
}  // namespace zv
