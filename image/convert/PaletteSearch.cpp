/*
 * Answers which allowed palette entry is nearest to a colour, by one of two ways fixed in the
 * constructor. Squared RGB builds FRgb and returns early, leaving the sorted list and the tables
 * empty; another metric fills FSorted and clears the tables. RememberedIndexOf then answers from
 * the tables, or runs SearchedIndexOf and stores its result. After construction only the tables
 * and the stock of memos change, the first through atomics and the second under a mutex.
 */
#include "image/convert/PaletteSearch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "image/convert/Workers.h"

namespace zv {

namespace {

constexpr std::size_t ColourCount = std::size_t(1) << 24;

}  // namespace

TZvPaletteSearch::TZvPaletteSearch(const TZvPaletteColors& Palette,
                                   const std::bitset<MaxColorTableEntries>& Allowed, TZvColorMetric Metric)
    : FPalette(Palette) {
    if (Metric == zvcmRgb) {
        FRgb.emplace(Palette.data(), Allowed);
        return;
    }
    FMetric = FindColorMetric(Metric);
    for (int i = 0; i < MaxColorTableEntries; ++i) {
        if (!Allowed[std::size_t(i)]) continue;
        const RGBQUAD& c = Palette[std::size_t(i)];
        bool repeat = false;
        for (const TEntry& e : FSorted) {
            const RGBQUAD& d = Palette[std::size_t(e.Index)];
            repeat = repeat || (d.rgbRed == c.rgbRed && d.rgbGreen == c.rgbGreen && d.rgbBlue == c.rgbBlue);
        }
        // Indexes are visited in ascending order, so of equal colours the lowest index is the one
        // kept.
        if (!repeat) FSorted.push_back({FMetric->Convert(c.rgbRed, c.rgbGreen, c.rgbBlue), i});
    }
    std::stable_sort(FSorted.begin(), FSorted.end(),
                     [](const TEntry& a, const TEntry& b) { return a.Colour.C[0] < b.Colour.C[0]; });
    FAnswers.reset(static_cast<std::uint8_t*>(std::malloc(ColourCount)));
    FKnown.reset(static_cast<std::uint64_t*>(std::malloc(ColourCount / 8)));
    if (FAnswers == nullptr || FKnown == nullptr) throw std::bad_alloc();
    // Both are written through here, by one thread: the mapping's threads would otherwise take the
    // tables' first-touch faults at once and wait on one another for the page-table lock.
    std::memset(FAnswers.get(), 0, ColourCount);
    std::memset(FKnown.get(), 0, ColourCount / 8);
}

// Needs FMetric and FSorted, which the constructor leaves unset for squared RGB.
std::uint8_t TZvPaletteSearch::SearchedIndexOf(int Red, int Green, int Blue) const {
    const TZvMetricColor colour = FMetric->Convert(Red, Green, Blue);
    const auto start = std::lower_bound(FSorted.begin(), FSorted.end(), colour.C[0],
                                        [](const TEntry& e, double v) { return e.Colour.C[0] < v; });
    double best = 0;
    int bestIndex = MaxColorTableEntries;
    auto consider = [&](const TEntry& e) {
        // The comparison is strict: an entry whose screen equals the best is still measured, since
        // it may tie and win by a lower index.
        if (FMetric->Screen != nullptr && bestIndex != MaxColorTableEntries &&
            FMetric->Screen(colour, e.Colour) > best)
            return;
        const double d = FMetric->Distance(colour, e.Colour);
        if (bestIndex == MaxColorTableEntries || d < best || (d == best && e.Index < bestIndex)) {
            best = d;
            bestIndex = e.Index;
        }
    };
    // Outwards from the colour's place in both directions; a side ends where the bound passes the best.
    auto up = start;
    // With first coordinates 10, 20 and 30 and a colour at 22, start is the entry at 30: up takes
    // 30 first, then down takes 20.
    auto down = start;
    while (up != FSorted.end() || down != FSorted.begin()) {
        if (up != FSorted.end()) {
            if (bestIndex != MaxColorTableEntries && FMetric->Bound(colour, up->Colour) > best)
                up = FSorted.end();
            else
                consider(*up++);
        }
        if (down != FSorted.begin()) {
            if (bestIndex != MaxColorTableEntries && FMetric->Bound(colour, (down - 1)->Colour) > best)
                down = FSorted.begin();
            else
                consider(*--down);
        }
    }
    return std::uint8_t(bestIndex);
}

std::unique_ptr<TZvNearestColorMemo> TZvPaletteSearch::LendMemo(bool Create) const {
    if (!FRgb) return nullptr;
    {
        // The lock ends before a new memo is made, so threads that find the stock empty build
        // theirs side by side.
        const std::lock_guard<std::mutex> lock(FMemoGuard);
        if (!FMemos.empty()) {
            std::unique_ptr<TZvNearestColorMemo> memo = std::move(FMemos.back());
            FMemos.pop_back();
            return memo;
        }
    }
    return Create ? std::make_unique<TZvNearestColorMemo>(*FRgb) : nullptr;
}

void TZvPaletteSearch::KeepMemo(std::unique_ptr<TZvNearestColorMemo> Memo) const noexcept {
    if (Memo == nullptr) return;
    try {
        const std::lock_guard<std::mutex> lock(FMemoGuard);
        // With the stock full, Memo is not moved from and is freed on return.
        if (FMemos.size() < std::size_t(MaxWorkers)) FMemos.push_back(std::move(Memo));
    } catch (...) {  // no room to keep it: it goes
    }
}

std::uint8_t TZvPaletteSearch::RememberedIndexOf(int Red, int Green, int Blue) const {
    // Colour (1, 2, 3) gives key 66051: byte 66051 of the answers, and bit 3 of word 1032 of the
    // known bits.
    const std::size_t key = std::size_t(Red) << 16 | std::size_t(Green) << 8 | std::size_t(Blue);
    const std::uint64_t bit = std::uint64_t(1) << (key % 64);
    std::atomic_ref<std::uint64_t> known(FKnown[key / 64]);
    std::atomic_ref<std::uint8_t> answer(FAnswers[key]);
    if (known.load(std::memory_order_acquire) & bit) return answer.load(std::memory_order_relaxed);
    // Threads that ask at once find the same answer; the answer is stored before the bit says it is.
    const std::uint8_t index = SearchedIndexOf(Red, Green, Blue);
    answer.store(index, std::memory_order_relaxed);
    // Sixty-four colours share a word, so the bit is ORed in atomically to keep bits other threads
    // set. The release pairs with the acquire above: whoever sees the bit also sees the answer.
    known.fetch_or(bit, std::memory_order_release);
    return index;
}

}  // namespace zv
