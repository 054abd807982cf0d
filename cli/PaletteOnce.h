// A palette file read once for every image of a run, the first time its colours are asked for.
#pragma once

#include <mutex>
#include <string>

#include "image/ZvDIB.h"
#include "image/storage/PaletteColors.h"

namespace zv::cli {

class TPaletteOnce {
  public:
    explicit TPaletteOnce(std::string FileName) : FFileName(std::move(FileName)) {}
    TPaletteOnce(const TPaletteOnce&) = delete;
    TPaletteOnce& operator=(const TPaletteOnce&) = delete;

    const std::string& FileName() const { return FFileName; }
    // The colours, read on the first call; a failure to read them is a TFailure naming the file, and the
    // next call tries again.
    const TZvPaletteColors& Colors();
    // The palette's real entries, 0 .. EntryCount() - 1.
    int EntryCount();
    // Gives Dib the palette's 256 colours as its colour table, its pixels untouched.
    void ApplyTo(TZvDIB& Dib);

  private:
    void Read();

    std::string FFileName;
    std::mutex FGuard;
    bool FRead = false;
    TZvPaletteColors FColors{};
    int FEntryCount = MaxColorTableEntries;
};

}  // namespace zv::cli
