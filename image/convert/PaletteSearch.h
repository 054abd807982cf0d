// The nearest allowed palette entry to a colour under a metric. Squared RGB searches the candidate lists
// of TZvNearestColor; every other metric searches the allowed entries sorted by their first coordinate,
// outwards from the colour's, until the metric's bound passes the best distance found, and remembers the
// answer for each colour it was asked (16 MiB of answers and 2 MiB of bits saying which are known), so
// that every distinct colour of an image is searched once. Both give the entry of least distance, the
// lowest index of equals, as a search of every allowed entry does.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "image/convert/ColorMetrics.h"
#include "image/convert/NearestColor.h"
#include "image/convert/NearestColorMemo.h"
#include "image/storage/PaletteColors.h"

namespace zv {

class TZvPaletteSearch {
  public:
    // Allowed holds at least one entry.
    TZvPaletteSearch(const TZvPaletteColors& Palette, const std::bitset<MaxColorTableEntries>& Allowed,
                     TZvColorMetric Metric);

    // Any number of threads may ask at once.
    std::uint8_t IndexOf(int Red, int Green, int Blue) const {
        return FRgb ? FRgb->IndexOf(Red, Green, Blue) : RememberedIndexOf(Red, Green, Blue);
    }
    TZvNearestEntry EntryOf(int Index) const {
        const RGBQUAD& c = FPalette[std::size_t(Index)];
        return {Index, c.rgbRed, c.rgbGreen, c.rgbBlue};
    }
    // The search of squared RGB, or nullptr for another metric.
    const TZvNearestColor* Rgb() const { return FRgb ? &*FRgb : nullptr; }

    // The answer searched afresh, without the memory of earlier answers.
    std::uint8_t SearchedIndexOf(int Red, int Green, int Blue) const;

    // A memo of the squared RGB search's answers for one thread: one kept from an earlier mapping, else a
    // new one when Create says (nullptr otherwise, and for another metric). Given back with KeepMemo, it
    // serves the next image mapped alike, warm and without clearing a table again; at most MaxWorkers
    // memos are kept, and they go with the search.
    std::unique_ptr<TZvNearestColorMemo> LendMemo(bool Create) const;
    void KeepMemo(std::unique_ptr<TZvNearestColorMemo> Memo) const noexcept;

  private:
    std::uint8_t RememberedIndexOf(int Red, int Green, int Blue) const;

    TZvPaletteColors FPalette;
    std::optional<TZvNearestColor> FRgb;
    const TZvColorMetricRow* FMetric = nullptr;
    struct TEntry {
        TZvMetricColor Colour;
        int Index;
    };
    std::vector<TEntry> FSorted;  // the allowed entries, repeats left out, by C[0] then index
    // Both are cleared by the constructor, so that the mapping's threads take no first-touch faults.
    struct TFree {
        void operator()(void* Block) const { std::free(Block); }
    };
    std::unique_ptr<std::uint8_t[], TFree> FAnswers;
    std::unique_ptr<std::uint64_t[], TFree> FKnown;
    mutable std::mutex FMemoGuard;
    mutable std::vector<std::unique_ptr<TZvNearestColorMemo>> FMemos;
};

}  // namespace zv
