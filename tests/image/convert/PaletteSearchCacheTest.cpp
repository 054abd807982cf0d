// The search kept for the next image mapped alike: handed out again for the same palette, entries and
// metric, made anew for others, one for all threads that ask at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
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

// A process forked while the search begun ahead is being made (a grey ramp's takes several
// milliseconds) gets it whole, the one its parent then has, instead of a guard held by no thread.
TEST(PaletteSearchCache, AForkWaitsForTheSearchBegunAhead) {
    TZvPaletteColors ramp{};
    for (int i = 0; i < 256; ++i)
        ramp[std::size_t(i)] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    const TZvPaletteSearchAhead ahead(ramp, Every, zvcmRgb);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);  // a child locked out ends instead of hanging the test
        const auto search = PaletteSearchFor(ramp, Every, zvcmRgb);
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(search.get());
        const bool written = ::write(ends[1], &address, sizeof(address)) == sizeof(address);
        ::_exit(written && search->IndexOf(100, 104, 109) == 104 ? 0 : 1);
    }
    ::close(ends[1]);
    std::uintptr_t childs = 0;
    EXPECT_EQ(::read(ends[0], &childs, sizeof(childs)), ssize_t(sizeof(childs)));
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(childs, reinterpret_cast<std::uintptr_t>(PaletteSearchFor(ramp, Every, zvcmRgb).get()));
}

}  // namespace
}  // namespace zv
