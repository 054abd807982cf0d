// The palette search of the last mapping, kept for the next image mapped alike: a run over many images
// builds it once instead of once an image.
#pragma once

#include <bitset>
#include <memory>
#include <thread>

#include "image/convert/PaletteSearch.h"
#include "image/storage/PaletteColors.h"

namespace zv {

// The search of Palette's Allowed entries under Metric (only red, green and blue of an entry count): the
// one kept when it was made for the same, else a new one, which is then kept instead. Safe from any
// thread; a mapping of another kind meanwhile only replaces what is kept.
std::shared_ptr<const TZvPaletteSearch> PaletteSearchFor(const TZvPaletteColors& Palette,
                                                         const std::bitset<MaxColorTableEntries>& Allowed,
                                                         TZvColorMetric Metric);

// Makes the search of Palette's Allowed entries under Metric on a thread of its own, meanwhile the caller
// reads the image or gets its files ready, for the PaletteSearchFor asked the same later, which waits for
// it rather than making it again; so does a fork, so that a child process has it whole. Destroying the
// handle waits for the thread; a failure to make the search is left for PaletteSearchFor to meet again.
class TZvPaletteSearchAhead {
  public:
    TZvPaletteSearchAhead(const TZvPaletteColors& Palette, const std::bitset<MaxColorTableEntries>& Allowed,
                          TZvColorMetric Metric);
    ~TZvPaletteSearchAhead();
    TZvPaletteSearchAhead(const TZvPaletteSearchAhead&) = delete;
    TZvPaletteSearchAhead& operator=(const TZvPaletteSearchAhead&) = delete;

  private:
    std::thread FThread;
};

}  // namespace zv
