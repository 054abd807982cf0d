// Every colour metric: the search of the allowed entries is the brute-force answer under the metric's
// own arithmetic, and the mapping follows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "image/convert/ColorMetrics.h"
#include "image/convert/PaletteSearch.h"
#include "tests/image/convert/MappingFixtures.h"

namespace zv {
namespace {

using namespace test;
using Allowed = std::bitset<MaxColorTableEntries>;

// The reference answer walks the 256 entries in ascending order through the metric's own Convert
// and Distance, without Bound or Screen. At least one entry must be allowed: with none, best stays
// -1 and comes back as 255.
std::uint8_t BruteNearestUnder(const TZvColorMetricRow& Metric, const TZvPaletteColors& Palette,
                               const Allowed& Entries, TRgb C) {
    const TZvMetricColor colour = Metric.Convert(C.Red, C.Green, C.Blue);
    int best = -1;
    double bestDistance = 0;
    for (int e = 0; e < 256; ++e) {
        if (!Entries[std::size_t(e)]) continue;
        const double d = Metric.Distance(
            colour, Metric.Convert(Palette[e].rgbRed, Palette[e].rgbGreen, Palette[e].rgbBlue));
        // The strict comparison keeps the lowest index among equal distances, so the searches
        // checked against this must break ties the same way. Testing best < 0 first takes the
        // first allowed entry whatever its distance.
        if (best < 0 || d < bestDistance) best = e, bestDistance = d;
    }
    return std::uint8_t(best);
}

TEST(ColorMetrics, EveryRowIsFoundByItsWordAndRgbComesFirst) {
    EXPECT_EQ(ColorMetrics()[0].Metric, zvcmRgb);
    for (const TZvColorMetricRow& row : ColorMetrics()) {
        // Pointers are compared, so a lookup must return the table's own row. Two rows sharing a
        // word or a metric value would fail here, since one lookup can give back just one of them.
        EXPECT_EQ(FindColorMetric(row.Word), &row);
        EXPECT_EQ(FindColorMetric(row.Metric), &row);
    }
    // An unknown word gives null, not a default row.
    EXPECT_EQ(FindColorMetric("lab"), nullptr);
}

TEST(ColorMetrics, TheConversionsGiveTheKnownValues) {
    const TZvMetricColor white = SrgbToCielab(255, 255, 255);
    EXPECT_NEAR(white.C[0], 100, 1e-3);
    EXPECT_NEAR(white.C[1], 0, 1e-3);
    EXPECT_NEAR(white.C[2], 0, 1e-3);
    const TZvMetricColor red = SrgbToCielab(255, 0, 0);
    EXPECT_NEAR(red.C[0], 53.24, 0.01);
    EXPECT_NEAR(red.C[1], 80.09, 0.01);
    EXPECT_NEAR(red.C[2], 67.20, 0.01);
    const TZvMetricColor okRed = SrgbToOklab(255, 0, 0);
    EXPECT_NEAR(okRed.C[0], 0.6279, 1e-4);
    EXPECT_NEAR(okRed.C[1], 0.2249, 1e-4);
    EXPECT_NEAR(okRed.C[2], 0.1258, 1e-4);
    // Sharma, Wu and Dalal's test pairs 1, 7 and 17.
    EXPECT_NEAR(std::sqrt(Ciede2000Squared({{50, 2.6772, -79.7751}}, {{50, 0, -82.7485}})), 2.0425, 1e-4);
    // The function returns the squared difference, hence the root. The first colour of this pair
    // is a pure grey, whose hue is undefined.
    EXPECT_NEAR(std::sqrt(Ciede2000Squared({{50, 0, 0}}, {{50, -1, 2}})), 2.3669, 1e-4);
    EXPECT_NEAR(std::sqrt(Ciede2000Squared({{50, 2.5, 0}}, {{73, 25, -18}})), 27.1492, 1e-4);
}

TEST(ColorMetrics, EverySearchIsTheBruteForceAnswerOnRandomAndGridColours) {
    std::mt19937 rng(31);
    std::vector<std::pair<std::string, TZvPaletteColors>> palettes;
    for (const auto& p : TestPalettes())
        if (p.first != "grey ramp" && p.first != "two colours") palettes.push_back(p);
    std::vector<TRgb> colours;
    // Steps of 34 give 0, 34, ... 238, eight values a channel and 512 colours in all.
    for (int r = 0; r < 256; r += 34)
        for (int g = 0; g < 256; g += 34)
            for (int b = 0; b < 256; b += 34)
                colours.push_back({r, g, b});
    for (int i = 0; i < 2000; ++i)
        colours.push_back({int(rng() % 256), int(rng() % 256), int(rng() % 256)});
    Allowed some;
    some.set();
    // Takes out 0, 3, ... 255, which is 86 entries, and leaves 170. Entry 0 is among those
    // excluded, so a search that began with it unchecked would show.
    for (int i = 0; i < 256; i += 3)
        some[std::size_t(i)] = false;
    for (const TZvColorMetricRow& metric : ColorMetrics())
        for (const auto& [name, palette] : palettes)
            for (const Allowed& allowed : {Allowed().set(), some}) {
                SCOPED_TRACE(std::string(metric.Word) + ", " + name +
                             (allowed.all() ? "" : ", some excluded"));
                // One search answers all 2512 colours, so anything it keeps between calls is
                // carried from colour to colour.
                const TZvPaletteSearch search(palette, allowed, metric.Metric);
                for (const TRgb& c : colours) {
                    const std::uint8_t expected = BruteNearestUnder(metric, palette, allowed, c);
                    ASSERT_EQ(search.IndexOf(c.Red, c.Green, c.Blue), expected)
                        << c.Red << ", " << c.Green << ", " << c.Blue;
                    // The second call must agree with the first, also when the answer comes from
                    // what the search kept.
                    ASSERT_EQ(search.IndexOf(c.Red, c.Green, c.Blue), expected) << "remembered";
                }
            }
}

// A search skips an entry whose bound or screen passes the best distance found, so neither may ever be
// more than the distance, on random pairs and on pairs of near colours.
TEST(ColorMetrics, TheBoundsAreNeverMoreThanTheDistance) {
    std::mt19937 rng(32);
    auto random = [&] { return TRgb{int(rng() % 256), int(rng() % 256), int(rng() % 256)}; };
    for (const TZvColorMetricRow& metric : ColorMetrics()) {
        SCOPED_TRACE(metric.Word);
        for (int i = 0; i < 200000; ++i) {
            const TRgb a = random();
            TRgb b = random();
            // Odd rounds move each channel by -3 to 3 and clamp it, so 1 becomes 0 to 4. Between
            // such close colours the distance is small, and a bound slightly too large shows up.
            if (i % 2) {
                auto near = [&](int V) { return std::clamp(V + int(rng() % 7) - 3, 0, 255); };
                b = {near(a.Red), near(a.Green), near(a.Blue)};
            }
            const TZvMetricColor ca = metric.Convert(a.Red, a.Green, a.Blue);
            const TZvMetricColor cb = metric.Convert(b.Red, b.Green, b.Blue);
            const double d = metric.Distance(ca, cb);
            // No tolerance is given: a bound that passes the distance by mere rounding could
            // already make a search skip the right entry.
            ASSERT_LE(metric.Bound(ca, cb), d) << i;
            // A metric may have no Screen, but each has a Bound.
            if (metric.Screen != nullptr) {
                ASSERT_LE(metric.Screen(ca, cb), d) << i;
            }
        }
    }
}

TEST(ColorMetrics, TheMappingChoosesTheNearestUnderEachMetric) {
    std::mt19937 rng(32);
    const TZvPaletteColors palette = RandomPalette(rng);
    // Rows of 37 pixels need padding at both depths: 111 bytes become 112 and 37 become 40. The
    // palette and both sources draw from one generator, so their order decides the test data.
    const TSource source(37, 19, 24, rng);
    const TSource eightBit(37, 19, 8, rng);
    Allowed all;
    all.set();
    for (const TZvColorMetricRow& metric : ColorMetrics())
        for (const TSource* s : {&source, &eightBit}) {
            SCOPED_TRACE(metric.Word);
            TZvMapOptions options;
            options.Metric = metric.Metric;
            const TMapped mapped(s->Record, palette, options, 3);
            for (int y = 0; y < 19; ++y)
                for (int x = 0; x < 37; ++x)
                    ASSERT_EQ(mapped.At(x, y), BruteNearestUnder(metric, palette, all, s->Colour(x, y)));
        }
}

}  // namespace
}  // namespace zv
