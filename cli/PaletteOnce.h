// A palette file read once for every image of a run, the first time its colours are asked for.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/PaletteKinds.h"
#include "image/ZvDIB.h"
#include "image/storage/PaletteColors.h"

namespace zv::cli {

class TPaletteOnce {
  public:
    TPaletteOnce(std::string FileName, const TPaletteReadOptions& Options)
        : FFileName(std::move(FileName)), FOptions(Options) {}
    TPaletteOnce(const TPaletteOnce&) = delete;
    TPaletteOnce& operator=(const TPaletteOnce&) = delete;

    const std::string& FileName() const { return FFileName; }
    // What the file gave, read on the first call; a failure to read it is a TFailure naming the file,
    // and the next call tries again.
    const TPaletteRead& Read();
    // Reads the palette and runs Step on it, the first time only (warnings, checks against the palette).
    void Once(const std::function<void(const TPaletteRead& Palette)>& Step);
    // Its 256 colours.
    const TZvPaletteColors& Colors() { return Read().Colors; }
    // The palette's real entries, 0 .. EntryCount() - 1.
    int EntryCount() { return Read().Count; }
    // Gives Dib the palette's 256 colours as its colour table, its pixels untouched.
    void ApplyTo(TZvDIB& Dib);

  private:
    std::string FFileName;
    TPaletteReadOptions FOptions;
    std::mutex FGuard;
    bool FRead = false;
    bool FStepped = false;
    TPaletteRead FPalette;
};

}  // namespace zv::cli
