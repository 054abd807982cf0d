// The search kept for the next image mapped alike: handed out again for the same palette, entries and
// metric, made anew for others, one for all threads that ask at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "image/convert/PaletteSearchCache.h"

namespace zv {
namespace {

TZvPaletteColors Palette(int Seed) {
    TZvPaletteColors colors{};
    for (int i = 0; i < 256; ++i)
        colors[std::size_t(i)] = RGBQUAD{BYTE(i * Seed), BYTE(255 - i), BYTE(i * 7 + Seed), BYTE(i)};
    return colors;
}

const std::bitset<MaxColorTableEntries> Every = std::bitset<MaxColorTableEntries>().set();

TEST(PaletteSearchCache, TheSameMappingGetsTheSameSearchAndOthersTheirOwn) {
    TZvPaletteColors a = Palette(3);
    const auto first = PaletteSearchFor(a, Every, zvcmRgb);
    // rgbReserved is no part of a colour.
    for (RGBQUAD& c : a)
        c.rgbReserved = 0;
    EXPECT_EQ(PaletteSearchFor(a, Every, zvcmRgb), first);

    std::bitset<MaxColorTableEntries> some = Every;
    some[0] = false;
    EXPECT_NE(PaletteSearchFor(a, some, zvcmRgb), first);
    EXPECT_NE(PaletteSearchFor(a, Every, zvcmOklab), first);

    const TZvPaletteColors b = Palette(5);
    const auto other = PaletteSearchFor(b, Every, zvcmRgb);
    EXPECT_NE(other, first);
    const TZvPaletteSearch fresh(b, Every, zvcmRgb);
    for (int v = 0; v < 256; v += 5)
        EXPECT_EQ(other->IndexOf(v, 255 - v, v / 2), fresh.IndexOf(v, 255 - v, v / 2));
    // What was handed out stays whole when another mapping takes its place.
    EXPECT_EQ(first->IndexOf(10, 20, 30), TZvPaletteSearch(a, Every, zvcmRgb).IndexOf(10, 20, 30));
}

TEST(PaletteSearchCache, ThreadsAskingAtOnceShareOneSearch) {
    const TZvPaletteColors colors = Palette(11);
    std::vector<std::shared_ptr<const TZvPaletteSearch>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = PaletteSearchFor(colors, Every, zvcmRgb); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& search : got)
        EXPECT_EQ(search, got[0]);
}

// The search begun ahead is the one kept: the mapping asking meanwhile waits for it, and asking again
// after the handle has gone gets it too.
TEST(PaletteSearchCache, ASearchBegunAheadIsTheOneTheMappingGets) {
    const TZvPaletteColors colors = Palette(13);
    std::shared_ptr<const TZvPaletteSearch> meanwhile;
    {
        const TZvPaletteSearchAhead ahead(colors, Every, zvcmRgb);
        meanwhile = PaletteSearchFor(colors, Every, zvcmRgb);
    }
    EXPECT_EQ(PaletteSearchFor(colors, Every, zvcmRgb), meanwhile);
    const TZvPaletteSearch fresh(colors, Every, zvcmRgb);
    for (int v = 0; v < 256; v += 3)
        EXPECT_EQ(meanwhile->IndexOf(v, v / 3, 255 - v), fresh.IndexOf(v, v / 3, 255 - v));
}

}  // namespace
}  // namespace zv
