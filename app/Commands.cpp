#include "app/Commands.h"

#include <memory>

#include "app/PaletteFile.h"
#include "platform/Clipboard.h"
#include "platform/Colors.h"

namespace zv {

void ApplyPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName) {
    Dib.SetPaletteSize(256);
    TPaletteTextFile file(PaletteFileName);
    ReadPalette(file, [&](int Index, COLORREF Color) { Dib.SetColors(Index, static_cast<TColor>(Color)); });
}

namespace {

void ApplyDisplaySave(TZvDIB& Dib, const std::string& PaletteFileName, const std::string& OutputFileName,
                      const TDisplayStep& Display) {
    ApplyPaletteFile(Dib, PaletteFileName);
    if (Display) Display(Dib);
    Dib.SaveToFile(OutputFileName);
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

}  // namespace zv
