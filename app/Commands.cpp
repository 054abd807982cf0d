#include "app/Commands.h"

#include <algorithm>
#include <memory>

#include "app/PaletteFile.h"
#include "app/PaletteKinds.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Colors.h"

namespace zv {

void ApplyPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName) {
    Dib.SetPaletteSize(256);
    TPaletteTextFile file(PaletteFileName);
    ReadPalette(file, [&](int Index, COLORREF Color) { Dib.SetColors(Index, static_cast<TColor>(Color)); });
}

TZvPaletteColors ReadPaletteColors(const std::string& PaletteFileName) {
    // Through a 1 x 1 image, so that every kind of palette file the recolouring reads is read alike.
    TZvDIB holder;
    ApplyPaletteFile(holder, PaletteFileName);
    TZvPaletteColors colors;
    std::copy_n(holder.InternalDIB()->FDIB.Colors, colors.size(), colors.begin());
    return colors;
}

void MapPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName, const TZvMapOptions& Options) {
    Dib.MapToPalette(ReadPaletteColors(PaletteFileName), Options);
}

namespace {

using TPaletteStep = std::function<void(TZvDIB& Dib, const std::string& PaletteFileName)>;

void ApplyDisplaySave(TZvDIB& Dib, const std::string& PaletteFileName, const std::string& OutputFileName,
                      const TDisplayStep& Display, const TPaletteStep& Apply = ApplyPaletteFile) {
    Apply(Dib, PaletteFileName);
    if (Display) Display(Dib);
    Dib.SaveToFile(OutputFileName);
}

TPaletteStep MapStep(const TZvMapOptions& Options) {
    return [Options](TZvDIB& Dib, const std::string& PaletteFileName) {
        MapPaletteFile(Dib, PaletteFileName, Options);
    };
}

}  // namespace

void RecolorBitmapFile(const std::string& BitmapFileName, const std::string& PaletteFileName,
                       const std::string& OutputFileName, const TDisplayStep& Display) {
    auto dib = std::make_unique<TZvDIB>();
    dib->LoadFromFile(BitmapFileName);
    ApplyDisplaySave(*dib, PaletteFileName, OutputFileName, Display);
}

void RecolorClipboard(const std::string& PaletteFileName, const std::string& OutputFileName,
                      const TDisplayStep& Display) {
    auto dib = std::make_unique<TZvDIB>();
    dib->Assign(&Clipboard());
    ApplyDisplaySave(*dib, PaletteFileName, OutputFileName, Display);
}

void MapBitmapFile(const std::string& BitmapFileName, const std::string& PaletteFileName,
                   const std::string& OutputFileName, const TZvMapOptions& Options,
                   const TDisplayStep& Display) {
    auto dib = std::make_unique<TZvDIB>();
    dib->LoadFromFile(BitmapFileName);
    ApplyDisplaySave(*dib, PaletteFileName, OutputFileName, Display, MapStep(Options));
}

void MapClipboard(const std::string& PaletteFileName, const std::string& OutputFileName,
                  const TZvMapOptions& Options, const TDisplayStep& Display) {
    auto dib = std::make_unique<TZvDIB>();
    dib->Assign(&Clipboard());
    ApplyDisplaySave(*dib, PaletteFileName, OutputFileName, Display, MapStep(Options));
}

}  // namespace zv
