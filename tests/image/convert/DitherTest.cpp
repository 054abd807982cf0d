// The dither modes, each row of the table in turn: the diffusion kernels against a plain model, the
// ordered dithering's properties, and what every mode shares (entry count, exclusions, transparency,
// threads, row order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/convert/DitherModes.h"
#include "image/convert/OrderedDither.h"
#include "image/convert/PaletteMapping.h"
#include "image/convert/PaletteSearch.h"
#include "image/storage/DIBErrors.h"
#include "tests/image/convert/MappingFixtures.h"
#include "tests/support/EveryLoopKind.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using namespace test;
using Allowed = std::bitset<MaxColorTableEntries>;

// Plain scan that the tests hold the fast search against: squared RGB distance to each allowed
// entry, all channels weighing the same. At least one entry must be allowed; with none, best stays
// -1 and the cast would return 255.
std::uint8_t BruteNearestOf(const TZvPaletteColors& Palette, const Allowed& Entries, TRgb C) {
    int best = -1, bestDistance = 0;
    for (int e = 0; e < 256; ++e) {
        if (!Entries[std::size_t(e)]) continue;
        const int dr = C.Red - Palette[e].rgbRed, dg = C.Green - Palette[e].rgbGreen,
                  db = C.Blue - Palette[e].rgbBlue;
        const int d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the first entry found, so among equally near entries the
        // lowest index wins. The mapping has to settle ties the same way, or the tests with
        // repeated colours fail.
        if (best < 0 || d < bestDistance) best = e, bestDistance = d;
    }
    return std::uint8_t(best);
}

// Sets only these three options and leaves the rest at their defaults. Strength is a percentage,
// so the default of 100 passes on the whole weighted error.
TZvMapOptions OptionsOf(TZvDitherMode Dither, bool Serpentine = false, int Strength = 100) {
    TZvMapOptions options;
    options.Dither = Dither;
    options.Serpentine = Serpentine;
    options.Strength = Strength;
    return options;
}

// The kernels as they are published: the weights after the pixel on its row, then the rows below it
// (columns -2 .. +2), and the divisor.
TEST(DiffusionKernels, AreThePublishedMatrices) {
    // Weights are indexed by row, then by column + 2. The first three places of the first row are
    // 0, since those pixels have already been given an entry. In "fs" 7 + 3 + 5 + 1 = 16, the
    // divisor, so the whole error is passed on; in "atkinson" the weights add up to 6 of 8 and a
    // quarter of the error is dropped.
    const std::map<std::string, TZvDiffusionKernel> published = {
        {"fs", {16, {{0, 0, 0, 7, 0}, {0, 3, 5, 1, 0}, {0, 0, 0, 0, 0}}}},
        {"atkinson", {8, {{0, 0, 0, 1, 1}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0}}}},
        {"jjn", {48, {{0, 0, 0, 7, 5}, {3, 5, 7, 5, 3}, {1, 3, 5, 3, 1}}}},
        {"stucki", {42, {{0, 0, 0, 8, 4}, {2, 4, 8, 4, 2}, {1, 2, 4, 2, 1}}}},
        {"burkes", {32, {{0, 0, 0, 8, 4}, {2, 4, 8, 4, 2}, {0, 0, 0, 0, 0}}}},
        {"sierra", {32, {{0, 0, 0, 5, 3}, {2, 4, 5, 4, 2}, {0, 2, 3, 2, 0}}}},
        {"sierra2", {16, {{0, 0, 0, 4, 3}, {1, 2, 3, 2, 1}, {0, 0, 0, 0, 0}}}},
        {"sierra-lite", {4, {{0, 0, 0, 2, 0}, {0, 1, 1, 0, 0}, {0, 0, 0, 0, 0}}}},
    };
    std::set<std::string> seen;
    for (const TZvDitherModeRow& row : DitherModes()) {
        // Addresses are compared, not contents: each lookup must return this very row. Two rows
        // sharing a word or a mode would fail here, because a lookup can return only one of them.
        EXPECT_EQ(FindDitherMode(row.Word), &row);
        EXPECT_EQ(FindDitherMode(row.Mode), &row);
        if (row.Kernel == nullptr) continue;
        SCOPED_TRACE(row.Word);
        // Asserted before at(), which would throw for an unknown word. It also makes a newly added
        // kernel fail until its matrix is entered in the map above.
        ASSERT_EQ(published.count(row.Word), 1u);
        const TZvDiffusionKernel& expected = published.at(row.Word);
        EXPECT_EQ(row.Kernel->Divisor, expected.Divisor);
        EXPECT_EQ(0, std::memcmp(row.Kernel->Weights, expected.Weights, sizeof(expected.Weights)));
        seen.insert(row.Word);
    }
    // Each word in seen is known to be in the map, so equal sizes mean that no published kernel is
    // absent from the table.
    EXPECT_EQ(seen.size(), published.size());
    EXPECT_EQ(DitherModes()[0].Mode, zvdmNone);
}

// A diffusion as ErrorDiffusion.cpp documents it, written plainly, each pixel spreading its error: rows
// from the top of the picture, the kernel mirrored on rows scanned right to left, sums of weighted errors,
// floor((S P + 50 D) / (100 D)), clamp, brute-force nearest of the allowed entries; transparent pixels
// get the index and neither take nor pass error.
std::vector<Bytes> DiffusionModel(const TSource& Source, const TZvPaletteColors& Palette,
                                  const TZvDiffusionKernel& K, const TZvMapOptions& O) {
    // The model needs the mask to have the picture's size and at least one entry to be allowed. It
    // handles transparency given by a mask, but not by a key colour.
    const int width = Source.Record.Header.biWidth;
    const int height = std::abs(Source.Record.Header.biHeight);
    const bool bottomUp = Source.Record.Header.biHeight > 0;
    const Allowed allowed = AllowedEntries(O);
    // Error sums are kept by scan row, counted from the top of the picture, not by memory row. The
    // extra rows take what the kernel's two lower rows spread past the last scan row, so the
    // additions need no bounds check there.
    std::vector<std::vector<std::array<int, 3>>> sums(height + 3, std::vector<std::array<int, 3>>(width));
    std::vector<Bytes> out(height, Bytes(width));
    // Integer division in C++ truncates towards zero, which would round negative sums differently
    // from positive ones. With divisor 16 at strength 100, a sum of 24 gives (2400 + 800) / 1600 =
    // 2 and a sum of -24 gives (-2400 + 800) / 1600 = -1, so halves go upwards on both sides of
    // zero.
    auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    for (int scan = 0; scan < height; ++scan) {
        const int y = bottomUp ? height - 1 - scan : scan;
        // The direction follows the scan row and not the memory row: the top row runs left to
        // right whichever way the picture is stored, and the row below it is the first to turn.
        const int step = O.Serpentine && scan % 2 == 1 ? -1 : 1;
        for (int n = 0; n < width; ++n) {
            const int x = step > 0 ? n : width - 1 - n;
            const TRgb c = Source.Colour(x, y);
            // Skipping the rest of the loop leaves this pixel's error unspread. Both the index and
            // the mask are needed; an index without a mask makes no pixel transparent here.
            if (O.TransparentIndex >= 0 && O.Transparency != nullptr && O.Transparency->IsTransparent(x, y)) {
                out[y][x] = std::uint8_t(O.TransparentIndex);
                continue;
            }
            const int value[3] = {c.Red, c.Green, c.Blue};
            // The weighted sum is scaled and rounded once, not per contribution, so no rounding
            // errors pile up. With divisor 16 a sum of 160 adds 10 at strength 100, but (160 * 37
            // + 800) / 1600 = 4 at strength 37.
            int v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = std::clamp(
                    value[k] + floorDiv(sums[scan][x][k] * O.Strength + 50 * K.Divisor, 100 * K.Divisor), 0,
                    255);
            const std::uint8_t index = BruteNearestOf(Palette, allowed, {v[0], v[1], v[2]});
            out[y][x] = index;
            // The error passed on is measured from the clamped value, not from the pixel's own
            // colour. This limits it to 255 either way per channel, so an area outside the
            // palette's range can't build up an ever larger error.
            const int chosen[3] = {Palette[index].rgbRed, Palette[index].rgbGreen, Palette[index].rgbBlue};
            for (int j = 0; j < 3; ++j)
                for (int k = -2; k <= 2; ++k) {
                    const int w = K.Weights[j][k + 2];
                    // On a row scanned right to left, step is -1 and the kernel is mirrored: the
                    // weight for k = 1 goes to x - 1, the next pixel to be visited. Weights that
                    // fall beside the picture are dropped, not shared out among the others.
                    const int column = x + step * k;
                    if (w == 0 || column < 0 || column >= width) continue;
                    // The mask is read by memory row, so the scan row is turned back into one.
                    // Below the picture there is no mask row to read, which is why the height is
                    // tested first.
                    const int row = bottomUp ? height - 1 - (scan + j) : scan + j;
                    if (scan + j < height && O.TransparentIndex >= 0 && O.Transparency != nullptr &&
                        O.Transparency->IsTransparent(column, row))
                        continue;  // a transparent pixel takes no error
                    for (int ch = 0; ch < 3; ++ch)
                        sums[scan + j][column][ch] += w * (v[ch] - chosen[ch]);
                }
        }
    }
    return out;
}

// The first two channels take 0, 85, 170 or 255 and the third 0 or 255. The pattern starts again
// every 32 entries, so entry 37 has the colour of entry 5. Each colour thus has several equally
// near entries, which also puts the lowest-index rule to the test.
TZvPaletteColors FewColours() {  // sixteen colours, repeated: large errors to diffuse
    TZvPaletteColors few;
    for (int i = 0; i < 256; ++i)
        few[i] = Quad(85 * (i % 4), 85 * (i / 4 % 4), 255 * (i / 16 % 2));
    return few;
}

// Negative heights are top-down pictures. The list has a single pixel, whose error all falls
// outside, a picture narrower than the kernel's five columns, widths whose rows end in padding,
// and source depths of 1, 4, 8 and 24 bits.
const TShape DitherShapes[] = {{1, 1, 24}, {7, 3, 24},  {7, -3, 24},  {13, 5, 8},   {9, -4, 4},
                               {11, 3, 1}, {3, 40, 24}, {150, 4, 24}, {300, -3, 8}, {128, 7, 24}};

TEST(ErrorDiffusion, EveryKernelMatchesTheModelInBothOrdersAtAnyStrength) {
    test::ForEveryLoopKind([&] {
        // Seeded inside the lambda, so each call goes through the same palettes and pictures and a
        // difference can come only from the loops being run.
        std::mt19937 rng(21);
        const std::pair<const char*, TZvPaletteColors> palettes[] = {{"random", RandomPalette(rng)},
                                                                     {"few colours", FewColours()}};
        for (const TZvDitherModeRow& row : DitherModes()) {
            if (row.Kernel == nullptr) continue;
            for (const auto& [name, palette] : palettes)
                for (const TShape& shape : DitherShapes)
                    for (const bool serpentine : {false, true})
                        for (const int strength : {100, 37}) {
                            SCOPED_TRACE(std::string(row.Word) + ", " + name + ", " + Describe(shape) +
                                         (serpentine ? ", serpentine" : "") + ", strength " +
                                         std::to_string(strength));
                            const TSource source(shape.Width, shape.Height, shape.BitCount, rng);
                            const TZvMapOptions options = OptionsOf(row.Mode, serpentine, strength);
                            int steps = 0;
                            const TMapped mapped(source.Record, palette, options, 0, &steps);
                            const std::vector<Bytes> expected =
                                DiffusionModel(source, palette, *row.Kernel, options);
                            for (int y = 0; y < std::abs(shape.Height); ++y)
                                for (int x = 0; x < shape.Width; ++x)
                                    ASSERT_EQ(mapped.At(x, y), expected[y][x]) << x << ", memory row " << y;
                            // The number of progress steps is fixed: a picture of one pixel
                            // reports as many as one with 40 rows.
                            EXPECT_EQ(steps, PaletteMappingSteps);
                        }
        }
    });
}

// At strength 0 the correction is floor(50 D / (100 D)) = 0 for any divisor, so each pixel keeps
// its own colour and gets the nearest entry. The scan direction can't matter then either.
TEST(ErrorDiffusion, StrengthZeroIsNoDitheringForEveryKernel) {
    std::mt19937 rng(22);
    const TZvPaletteColors palette = FewColours();
    const TSource source(57, 23, 24, rng);
    const Bytes plain = TMapped(source.Record, palette, OptionsOf(zvdmNone)).All();
    for (const TZvDitherModeRow& row : DitherModes()) {
        if (row.Kernel == nullptr) continue;
        for (const bool serpentine : {false, true})
            EXPECT_EQ(TMapped(source.Record, palette, OptionsOf(row.Mode, serpentine, 0)).All(), plain)
                << row.Word;
    }
}

// Every mode gives the same bytes on 1, 2, 5 and 8 threads, and the same picture in either row order.
TEST(DitherModes, EveryModeIsTheSameOnAnyNumberOfThreadsAndInEitherRowOrder) {
    std::mt19937 rng(23);
    const TZvPaletteColors palette = RandomPalette(rng);
    TSource bottomUp(1100, 37, 24, rng);
    TSource topDown(1100, -37, 24, rng);
    // Row y of one picture is row 36 - y of the other, so both show the same image and differ only
    // in the order of their rows in memory. The results have to be mirrored in the same way.
    for (int y = 0; y < 37; ++y)
        std::memcpy(topDown.Row(y), bottomUp.Row(36 - y), std::size_t(LineSize(1100, 24)));
    for (const TZvDitherModeRow& row : DitherModes())
        for (const bool serpentine : {false, true}) {
            SCOPED_TRACE(std::string(row.Word) + (serpentine ? ", serpentine" : ""));
            const TZvMapOptions options = OptionsOf(row.Mode, serpentine);
            // The run on one thread is the reference. The flipped picture is mapped on eight
            // threads, so its comparison covers the row order and the thread count together.
            const TMapped one(bottomUp.Record, palette, options, 1);
            for (int threads : {2, 5, 8})
                EXPECT_EQ(TMapped(bottomUp.Record, palette, options, threads).All(), one.All()) << threads;
            const TMapped flipped(topDown.Record, palette, options, 8);
            for (int y = 0; y < 37; ++y)
                ASSERT_EQ(0, std::memcmp(flipped.Owned.Record.Bits + LineSize(1100, 8) * y,
                                         one.Owned.Record.Bits + LineSize(1100, 8) * (36 - y), 1100))
                    << "memory row " << y;
        }
}

TEST(ErrorDiffusion, AOneRowImageOfAMillionPixelsIsTheSameOnAnyNumberOfThreads) {
    std::mt19937 rng(24);
    const TZvPaletteColors palette = FewColours();
    // In a diffusion each pixel waits for the error of the one before it, so a single row offers
    // no second row to work on meanwhile. The extra threads must neither change the result nor
    // wait for rows that don't exist.
    const TSource source(1 << 20, 1, 24, rng);
    const TZvMapOptions options = OptionsOf(zvdmJarvisJudiceNinke);
    const TMapped one(source.Record, palette, options, 1);
    EXPECT_EQ(TMapped(source.Record, palette, options, 8).All(), one.All());
}

// Wide rows of a smooth picture with noise on eight threads, every kernel, against the model: the rows run
// side by side as the wavefront lets them.
TEST(ErrorDiffusion, WideRowsOnEightThreadsMatchTheModel) {
    std::mt19937 rng(26);
    const std::pair<const char*, TZvPaletteColors> palettes[] = {{"random", RandomPalette(rng)},
                                                                 {"few colours", FewColours()}};
    TSource source(1500, 10, 24, rng);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 1500; ++x) {
            // The same noise, 0 to 23, is added to two channels. Near the right edge the blue sum
            // can reach 249 + 23 = 272 and wraps to 16, which puts sharp jumps into the otherwise
            // smooth picture.
            const int noise = int(rng() % 24);
            source.SetPixel(x, y,
                            (x / 6 + noise) % 256 | (y * 25 + noise) % 256 << 8 | (x * y / 60) % 256 << 16);
        }
    for (const TZvDitherModeRow& row : DitherModes()) {
        if (row.Kernel == nullptr) continue;
        for (const auto& [name, palette] : palettes) {
            SCOPED_TRACE(std::string(row.Word) + ", " + name);
            const TZvMapOptions options = OptionsOf(row.Mode);
            const TMapped mapped(source.Record, palette, options, 8);
            const std::vector<Bytes> expected = DiffusionModel(source, palette, *row.Kernel, options);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 1500; ++x)
                    ASSERT_EQ(mapped.At(x, y), expected[y][x]) << x << ", memory row " << y;
        }
    }
}

// A progress step that raises while eight rows are in flight, some of them asleep, ends every row (none
// waits for a row that was stopped) and leaves nothing behind, at the first step, midway and at the last.
TEST(ErrorDiffusion, AProgressStepThatRaisesStopsEveryRowInFlight) {
    std::mt19937 rng(25);
    const TZvPaletteColors palette = RandomPalette(rng);
    const TSource source(2048, 200, 24, rng);
    for (const TZvDitherModeRow& row : DitherModes()) {
        if (row.Kernel == nullptr) continue;
        for (const int raiseAt : {1, 128, PaletteMappingSteps - 1}) {
            SCOPED_TRACE(std::string(row.Word) + ", step " + std::to_string(raiseAt));
            // Taken before dest exists, while the second count is made with dest still alive. The
            // two can be equal only if the failed conversion left nothing allocated in dest.
            const TLiveObjects before;
            int steps = 0;
            TZvDIBRecord dest;
            auto step = [&] {
                // The counter goes up before the test, so raiseAt = 1 raises on the very first
                // call. If a row still running reported another step after the exception, steps
                // would end above raiseAt and the check below would fail.
                if (++steps == raiseAt) throw EZvDIBAssert("stop");
            };
            EXPECT_THROW(ConvertToPalette(source.Record, dest, palette, OptionsOf(row.Mode), step, 8),
                         EZvDIBAssert);
            EXPECT_EQ(steps, raiseAt);
            EXPECT_EQ(TLiveObjects(), before);
        }
    }
}

TEST(OrderedDither, TheBayerMatricesHoldEveryThresholdOnce) {
    EXPECT_EQ(BayerThreshold(2, 0, 0), 0);
    EXPECT_EQ(BayerThreshold(2, 0, 1), 2);
    EXPECT_EQ(BayerThreshold(2, 1, 0), 3);
    EXPECT_EQ(BayerThreshold(2, 1, 1), 1);
    // Each matrix follows from the one half its side: four times the 2 x 2 threshold at (r % 2, c
    // % 2) plus the one at (r / 2, c / 2). Row 1, column 2 gives 4 * 3 + 2 = 14, and row 3, column
    // 0 gives 4 * 3 + 3 = 15.
    const int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(BayerThreshold(4, r, c), bayer4[r][c]);
    // A set drops repeats, so a threshold occurring twice in the 8 x 8 matrix would leave fewer
    // than 64 values.
    std::set<int> values;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            values.insert(BayerThreshold(8, r, c));
    EXPECT_EQ(values.size(), 64u);
    EXPECT_EQ(*values.rbegin(), 63);
}

// A 24-bit source of one colour everywhere.
struct TFlatSource : TSource {
    // The base class fills the picture from the generator first; each pixel is then overwritten,
    // so the random content never shows. SetPixel takes a 24-bit pixel with blue in the low byte
    // and red in the high one.
    TFlatSource(int Width, int Height, TRgb C, std::mt19937 Rng = std::mt19937(0))
        : TSource(Width, Height, 24, Rng) {
        for (int y = 0; y < std::abs(Height); ++y)
            for (int x = 0; x < Width; ++x)
                SetPixel(x, y, C.Blue | C.Green << 8 | C.Red << 16);
    }
};

TEST(OrderedDither, FlatAreasStayOnAnEntryOrRepeatWithTheMatrixFromTheTopLeft) {
    TZvPaletteColors palette;
    // Only entries 3 and 7 matter for the dark greys used here; the white in all the other places
    // is too far away to be chosen.
    palette.fill(Quad(255, 255, 255));
    palette[3] = Quad(0, 0, 0);
    palette[7] = Quad(100, 100, 100);
    for (const TZvDitherModeRow& row : DitherModes()) {
        if (row.MatrixSide == 0) continue;
        const int n = row.MatrixSide;
        SCOPED_TRACE(row.Word);
        // For a colour that is itself an entry, the nearest entry A is at distance 0 and the
        // mirrored colour 2 * 100 - 100 is again 100. Both candidates are the same entry, so the
        // threshold has nothing to choose between.
        const TMapped exact(TFlatSource(19, 11, {100, 100, 100}).Record, palette, OptionsOf(row.Mode));
        EXPECT_EQ(exact.All(), TMapped(TFlatSource(19, 11, {100, 100, 100}).Record, palette, zvdmNone).All());
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 19; ++x)
                ASSERT_EQ(exact.At(x, y), 7);
        // 30% of the way from black to grey 100: B (index 7) where the threshold is below 30% of n².
        for (const int height : {11, -11}) {
            // Grey 30 has black as its nearest entry. Its mirror image is 2 * 30 - 0 = 60, which
            // is nearer to 100 than to 0, so B is grey 100.
            const TMapped between(TFlatSource(19, height, {30, 30, 30}).Record, palette, OptionsOf(row.Mode));
            int grey = 0;
            for (int y = 0; y < 11; ++y) {
                // The matrix is anchored at the top left of the picture, while memory row 0 is the
                // bottom row when the height is positive.
                const int fromTop = height > 0 ? 10 - y : y;
                for (int x = 0; x < 19; ++x) {
                    // 30000 is the squared distance from A to B, 3 * 100 * 100, and 9000 the
                    // projection of the pixel on that line, 3 * 30 * 100. For a side of 4 this
                    // becomes 2t + 1 < 9.6, so thresholds 0 to 4 take B: 5 of 16 pixels.
                    const bool b = (2 * BayerThreshold(n, fromTop % n, x % n) + 1) * 30000 < 2 * n * n * 9000;
                    ASSERT_EQ(between.At(x, y), b ? 7 : 3) << x << ", " << fromTop;
                    // Counts only the first n x n block, since the 19 x 11 picture cuts off some
                    // repeats and would distort the share. Sides 2, 4 and 8 give 1 of 4, 5 of 16
                    // and 19 of 64, all within the tolerance around 0.3.
                    grey += x < n && fromTop < n && b;
                }
            }
            EXPECT_NEAR(double(grey) / (n * n), 0.3, 0.5 / (n * n) + 0.13);
        }
    }
}

// The rule written out with the brute-force nearest entry, over every test palette, on random pixels and
// pixels near the entries (where a crowded palette's cells are cut finer), for 24- and 8-bit sources.
TEST(OrderedDither, EveryPixelFollowsTheRuleWithTheBruteForceNearestEntries) {
    test::ForEveryLoopKind([&] {
        std::mt19937 rng(28);
        for (const auto& [name, palette] : TestPalettes())
            for (const int bitCount : {24, 8}) {
                SCOPED_TRACE(name + ", " + std::to_string(bitCount) + " bits");
                // The negative height makes memory row y the picture's row y, so the matrix can be
                // indexed by y directly.
                TSource source(67, -21, bitCount, rng);
                // Only 24-bit pixels hold a colour that can be moved close to an entry; in an
                // 8-bit source they are indices. Every second column gets an entry's colour
                // shifted by -4 to 4 per channel, and the columns between stay random.
                if (bitCount == 24)
                    for (int y = 0; y < 21; ++y)
                        for (int x = 0; x < 67; x += 2) {
                            const RGBQUAD& q = palette[rng() % 256];
                            auto near = [&](int V) { return std::clamp(V + int(rng() % 9) - 4, 0, 255); };
                            source.SetPixel(x, y,
                                            near(q.rgbBlue) | near(q.rgbGreen) << 8 | near(q.rgbRed) << 16);
                        }
                for (const TZvDitherModeRow& row : DitherModes()) {
                    if (row.MatrixSide == 0) continue;
                    const int n = row.MatrixSide;
                    const TMapped mapped(source.Record, palette, OptionsOf(row.Mode));
                    for (int y = 0; y < 21; ++y)
                        for (int x = 0; x < 67; ++x) {
                            const TRgb c = source.Colour(x, y);
                            // A is the nearest entry. B is the one nearest to A's reflection
                            // through the pixel, so it tends to lie on the pixel's other side. The
                            // clamp keeps the reflection a valid colour: with C = 240 and A = 200
                            // it is 255 instead of 280.
                            const RGBQUAD& a = palette[BruteNearest(palette, c)];
                            auto mirror = [](int C, int A) { return std::clamp(2 * C - A, 0, 255); };
                            const int bIndex =
                                BruteNearest(palette, {mirror(c.Red, a.rgbRed), mirror(c.Green, a.rgbGreen),
                                                       mirror(c.Blue, a.rgbBlue)});
                            const RGBQUAD& b = palette[bIndex];
                            const int dr = b.rgbRed - a.rgbRed, dg = b.rgbGreen - a.rgbGreen,
                                      db = b.rgbBlue - a.rgbBlue;
                            // The dot product of A to pixel and A to B. Divided by the squared
                            // length of A to B it is the fraction of the way to B; the test below
                            // multiplies out instead, so it stays exact in integers. A negative
                            // product never selects B.
                            const int along = (c.Red - a.rgbRed) * dr + (c.Green - a.rgbGreen) * dg +
                                              (c.Blue - a.rgbBlue) * db;
                            const int t = BayerThreshold(n, y % n, x % n);  // a top-down source
                            const bool toB = bIndex != BruteNearest(palette, c) &&
                                             (2 * t + 1) * (dr * dr + dg * dg + db * db) < 2 * n * n * along;
                            ASSERT_EQ(mapped.At(x, y), toB ? bIndex : BruteNearest(palette, c))
                                << row.Word << " at " << x << ", " << y;
                        }
                }
            }
    });
}

TEST(OrderedDither, NoPixelDependsOnAnother) {
    std::mt19937 rng(25);
    const TZvPaletteColors palette = RandomPalette(rng);
    TSource source(41, 17, 24, rng);
    for (const TZvDitherModeRow& row : DitherModes()) {
        if (row.MatrixSide == 0) continue;
        const TMapped before(source.Record, palette, OptionsOf(row.Mode));
        // Starts as a wholly different picture. Two pixels in three are then restored from source,
        // so each restored pixel has changed ones close by. A mode that passed error between
        // pixels would not keep those results.
        TSource changed(41, 17, 24, rng);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 41; ++x)
                if ((x + y) % 3 != 0) {
                    const TRgb c = source.Colour(x, y);
                    changed.SetPixel(x, y, c.Blue | c.Green << 8 | c.Red << 16);
                }
        const TMapped after(changed.Record, palette, OptionsOf(row.Mode));
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 41; ++x)
                if ((x + y) % 3 != 0) {
                    ASSERT_EQ(after.At(x, y), before.At(x, y)) << row.Word;
                }
    }
}

// ---- What every mode shares

TEST(DitherModes, OnlyTheRealEntriesAreWrittenAndTheColourTableIsThem) {
    std::mt19937 rng(26);
    const TZvPaletteColors palette = RandomPalette(rng);
    const TSource source(67, 29, 24, rng);
    const TSource eightBit(67, 29, 8, rng);
    for (const int count : {2, 4, 16, 255})
        for (const TZvDitherModeRow& row : DitherModes())
            for (const TSource* s : {&source, &eightBit}) {
                SCOPED_TRACE(std::to_string(count) + " entries, " + row.Word);
                TZvMapOptions options = OptionsOf(row.Mode);
                options.EntryCount = count;
                const TMapped mapped(s->Record, palette, options);
                EXPECT_EQ(mapped.Owned.Record.Header.biClrUsed, DWORD(count));
                // Only the first count colours are compared, as the table is to hold no more than
                // these.
                EXPECT_EQ(0,
                          std::memcmp(mapped.Owned.Record.Colors, palette.data(), sizeof(RGBQUAD) * count));
                for (int y = 0; y < 29; ++y)
                    for (int x = 0; x < 67; ++x)
                        ASSERT_LT(mapped.At(x, y), count);
                // Only without dithering must each pixel get its nearest entry; the other modes
                // depart from it on purpose, so for them the range check above is the common rule.
                if (row.Mode == zvdmNone) {
                    Allowed allowed;
                    for (int i = 0; i < count; ++i)
                        allowed[std::size_t(i)] = true;
                    for (int y = 0; y < 29; ++y)
                        for (int x = 0; x < 67; ++x)
                            ASSERT_EQ(mapped.At(x, y), BruteNearestOf(palette, allowed, s->Colour(x, y)));
                }
            }
}

TEST(DitherModes, ExcludedEntriesAreNeverChosenAndTiesGoToTheLowestAllowed) {
    std::mt19937 rng(27);
    TZvPaletteColors palette = RandomPalette(rng);
    palette[10] = palette[5] = palette[200] = Quad(128, 128, 128);  // 5 excluded: its repeats take over
    const TSource source(53, 31, 24, rng);
    TZvMapOptions base;
    // A whole run at the end of the palette and two single entries near its start are excluded, so
    // both a shortened palette and gaps within it are tried.
    for (int i = 224; i < 256; ++i)
        base.Excluded[std::size_t(i)] = true;
    base.Excluded[0] = base.Excluded[5] = true;
    const Allowed allowed = AllowedEntries(base);
    const TFlatSource grey(5, 2, {128, 128, 128});
    for (const TZvDitherModeRow& row : DitherModes()) {
        SCOPED_TRACE(row.Word);
        TZvMapOptions options = base;
        options.Dither = row.Mode;
        const TMapped mapped(source.Record, palette, options);
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 53; ++x)
                ASSERT_TRUE(allowed[mapped.At(x, y)]) << int(mapped.At(x, y));
        const TMapped flat(grey.Record, palette, options);
        // Grey 128 is matched exactly by entries 5, 10 and 200. An exact match leaves no error to
        // diffuse and gives ordered dithering no second entry, so each mode must give 10, the
        // lowest of the three still allowed.
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(flat.At(x, 0), 10);
    }
}

// A narrow picture, and one wide enough for rows to run side by side a chunk at a time.
TEST(DitherModes, TransparentPixelsAndOnlyThoseGetTheIndexAndOpaqueOnesIgnoreTheirColours) {
    std::mt19937 rng(28);
    TZvPaletteColors palette = RandomPalette(rng);
    const int n = 247;
    const int height = 23;
    for (const int width : {61, 300}) {
        TZvTransparencyMask mask(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (rng() % 4 == 0) mask.SetTransparent(x, y);
        TSource source(width, height, 24, rng);
        TSource recoloured(width, height, 24, rng);  // the same opaque pixels, other transparent ones
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const TRgb c = source.Colour(x, y);
                // Only opaque pixels are copied, so the two sources differ just where the mask is
                // set. Equal results then show that a transparent pixel's colour reaches no
                // neighbour.
                if (!mask.IsTransparent(x, y)) recoloured.SetPixel(x, y, c.Blue | c.Green << 8 | c.Red << 16);
            }
        for (const TZvDitherModeRow& row : DitherModes())
            for (const bool serpentine : {false, true}) {
                SCOPED_TRACE(std::string(row.Word) + (serpentine ? ", serpentine" : "") + ", width " +
                             std::to_string(width));
                TZvMapOptions options = OptionsOf(row.Mode, serpentine);
                options.TransparentIndex = n;
                options.Transparency = &mask;
                const TMapped mapped(source.Record, palette, options);
                const TMapped other(recoloured.Record, palette, options);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        // Tested in both directions: each transparent pixel gets n, and no opaque
                        // pixel does even where entry n would be its nearest colour.
                        ASSERT_EQ(mapped.At(x, y) == n, mask.IsTransparent(x, y)) << x << ", " << y;
                        ASSERT_EQ(other.At(x, y), mapped.At(x, y)) << x << ", " << y;
                    }
                if (row.Kernel == nullptr) continue;
                // The model's rows are placed at the line size of the 8-bit result. The buffer
                // starts as zeros, so the padding at the end of each row has to be zero in the
                // mapped picture too.
                EXPECT_EQ(mapped.All(), [&] {
                    const std::vector<Bytes> model = DiffusionModel(source, palette, *row.Kernel, options);
                    Bytes all(mapped.All().size());
                    for (int y = 0; y < height; ++y)
                        std::copy(model[y].begin(), model[y].end(), all.begin() + LineSize(width, 8) * y);
                    return all;
                }());
            }
    }
}

TEST(DitherModes, AKeyColourMakesItsPixelsTransparentAndAnIndexAloneOnlyReservesIt) {
    std::mt19937 rng(29);
    TZvPaletteColors palette = RandomPalette(rng);
    // Entry 0 has exactly the key colour, so it would be the nearest entry for those pixels if
    // reserving the index did not take it out of the choice.
    palette[0] = Quad(255, 0, 255);
    TSource source(30, 9, 8, rng);
    source.Record.Colors[17] = Quad(255, 0, 255);
    // Sure to put key-coloured pixels into row 4. Random pixels may also hold index 17, so the
    // check below goes by each pixel's colour and not by its place.
    for (int x = 0; x < 30; x += 3)
        source.SetPixel(x, 4, 17);
    for (const TZvDitherModeRow& row : DitherModes()) {
        SCOPED_TRACE(row.Word);
        TZvMapOptions options = OptionsOf(row.Mode);
        options.TransparentIndex = 0;
        const TMapped reserved(source.Record, palette, options);
        // Set only after the first mapping, so the two runs differ in nothing but the key colour.
        // In the first the index is used by no pixel; in the second by the key-coloured ones
        // alone.
        options.KeyColor = RGB(255, 0, 255);
        const TMapped keyed(source.Record, palette, options);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 30; ++x) {
                const TRgb c = source.Colour(x, y);
                const bool key = c.Red == 255 && c.Green == 0 && c.Blue == 255;
                ASSERT_NE(reserved.At(x, y), 0);
                ASSERT_EQ(keyed.At(x, y) == 0, key) << x << ", " << y;
            }
    }
}

TEST(ConvertToPalette, RefusesOptionsNoMappingCanFollowBeforeObtainingAnything) {
    std::mt19937 rng(30);
    const TZvPaletteColors palette = RandomPalette(rng);
    const TSource source(4, 3, 24, rng);
    const TZvTransparencyMask wrongSize(4, 2);
    const struct {
        const char* name;
        // Lambdas that capture nothing convert to a plain function pointer, which is why the mask
        // comes in as an argument.
        void (*change)(TZvMapOptions&, const TZvTransparencyMask&);
    } cases[] = {
        {"no entries", [](TZvMapOptions& o, const TZvTransparencyMask&) { o.EntryCount = 0; }},
        {"257 entries", [](TZvMapOptions& o, const TZvTransparencyMask&) { o.EntryCount = 257; }},
        {"every entry excluded", [](TZvMapOptions& o, const TZvTransparencyMask&) { o.Excluded.set(); }},
        {"the only entry transparent",
         [](TZvMapOptions& o, const TZvTransparencyMask&) { o.EntryCount = 1, o.TransparentIndex = 0; }},
        {"a transparent index past the entries",
         [](TZvMapOptions& o, const TZvTransparencyMask&) { o.EntryCount = 16, o.TransparentIndex = 16; }},
        {"strength 101", [](TZvMapOptions& o, const TZvTransparencyMask&) { o.Strength = 101; }},
        {"no such metric", [](TZvMapOptions& o, const TZvTransparencyMask&) { o.Metric = zvcmMetricCount; }},
        {"a mask of another size",
         [](TZvMapOptions& o, const TZvTransparencyMask& m) { o.TransparentIndex = 3, o.Transparency = &m; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options for each case, so only the change under test can cause the refusal. With
        // one entry that is also the transparent index, for example, no entry is left for opaque
        // pixels.
        TZvMapOptions options;
        c.change(options, wrongSize);
        const TLiveObjects before;
        TZvDIBRecord dest;
        EXPECT_THROW(ConvertToPalette(source.Record, dest, palette, options, [] {}), EZvDIBAssert);
        EXPECT_EQ(dest.Bits, nullptr);
        EXPECT_EQ(TLiveObjects(), before);
    }
}

}  // namespace
}  // namespace zv
