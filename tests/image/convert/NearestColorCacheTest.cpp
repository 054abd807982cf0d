// The search kept for the next image on the same palette: handed out again for the same colours, made
// anew for others, one for all threads that ask at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "image/convert/NearestColorCache.h"

namespace zv {
namespace {

std::vector<RGBQUAD> Palette(int Seed) {
    std::vector<RGBQUAD> colors(256);
    for (int i = 0; i < 256; ++i)
        colors[std::size_t(i)] = RGBQUAD{BYTE(i * Seed), BYTE(255 - i), BYTE(i * 7 + Seed), BYTE(i)};
    return colors;
}

TEST(NearestColorCache, TheSameColoursGetTheSameSearchAndOthersTheirOwn) {
    std::vector<RGBQUAD> a = Palette(3);
    const auto first = NearestColorFor(a.data());
    // rgbReserved is no part of a colour.
    for (RGBQUAD& c : a)
        c.rgbReserved = 0;
    EXPECT_EQ(NearestColorFor(a.data()), first);

    const std::vector<RGBQUAD> b = Palette(5);
    const auto other = NearestColorFor(b.data());
    EXPECT_NE(other, first);
    const TZvNearestColor fresh(b.data());
    for (int v = 0; v < 256; v += 5)
        EXPECT_EQ(other->IndexOf(v, 255 - v, v / 2), fresh.IndexOf(v, 255 - v, v / 2));
    // What was handed out stays whole when another palette takes its place.
    EXPECT_EQ(first->IndexOf(10, 20, 30), TZvNearestColor(a.data()).IndexOf(10, 20, 30));
}

TEST(NearestColorCache, ThreadsAskingAtOnceShareOneSearch) {
    const std::vector<RGBQUAD> colors = Palette(11);
    std::vector<std::shared_ptr<const TZvNearestColor>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = NearestColorFor(colors.data()); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& search : got)
        EXPECT_EQ(search, got[0]);
}

}  // namespace
}  // namespace zv
