/*
 * The four file and clipboard commands differ in where the image comes from and in the step that
 * applies the palette. Each one fills a fresh TZvDIB on the heap and hands it to ApplyDisplaySave
 * with a function made by RecolorStep or MapStep. That shared routine applies the palette, shows
 * the image and saves it, in this order, so an exception at one stage keeps the later ones from
 * running. Both steps get their colours through ReadPaletteFile.
 */
#include "app/Commands.h"

#include <algorithm>
#include <memory>

#include "app/PaletteFile.h"
#include "app/PaletteKinds.h"
#include "platform/graphics/Clipboard.h"
#include "platform/graphics/Colors.h"

namespace zv {

TPaletteRead ReadPaletteFile(const std::string& PaletteFileName, const TPaletteReadOptions& Options) {
    // The file object is local, so its handle is closed on return and also when ReadPalette
    // throws.
    TPaletteTextFile file(PaletteFileName);
    return ReadPalette(file, Options);
}

void ApplyPaletteColors(TZvDIB& Dib, const TZvPaletteColors& Colors) {
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& c = Colors[std::size_t(i)];
        // RGB packs the three channels into a TColor, so the reserved byte of the RGBQUAD is not
        // passed on.
        Dib.SetColors(i, static_cast<TColor>(RGB(c.rgbRed, c.rgbGreen, c.rgbBlue)));
    }
}

TPaletteRead ApplyPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName,
                              const TPaletteReadOptions& Options) {
    // The table is made 256 long first because ApplyPaletteColors sets indices 0 to 255 whatever
    // the palette's own count is.
    Dib.SetPaletteSize(256);
    TPaletteRead palette = ReadPaletteFile(PaletteFileName, Options);
    ApplyPaletteColors(Dib, palette.Colors);
    return palette;
}

TPaletteRead MapPaletteFile(TZvDIB& Dib, const std::string& PaletteFileName, TZvMapOptions Options,
                            const TPaletteReadOptions& Palette) {
    const TPaletteRead palette = ReadPaletteFile(PaletteFileName, Palette);
    // Options came by value, so the count read from the file replaces EntryCount here without
    // changing the caller's options.
    Options.EntryCount = palette.Count;
    Dib.MapToPalette(palette.Colors, Options);
    return palette;
}

namespace {

using TPaletteStep = std::function<void(TZvDIB& Dib, const std::string& PaletteFileName)>;

void ApplyDisplaySave(TZvDIB& Dib, const std::string& PaletteFileName, const std::string& OutputFileName,
                      const TDisplayStep& Display, const TPaletteStep& Apply) {
    Apply(Dib, PaletteFileName);
    // An empty TDisplayStep is allowed and means that nothing is shown; calling it unchecked would
    // throw std::bad_function_call.
    if (Display) Display(Dib);
    Dib.SaveToFile(OutputFileName);
}

TPaletteStep RecolorStep(const TPaletteReadOptions& Palette) {
    // The options are captured by copy, so the step does not depend on the lifetime of the
    // argument it was made from.
    return [Palette](TZvDIB& Dib, const std::string& PaletteFileName) {
        ApplyPaletteFile(Dib, PaletteFileName, Palette);
    };
}

TPaletteStep MapStep(const TZvMapOptions& Options, const TPaletteReadOptions& Palette) {
    return [Options, Palette](TZvDIB& Dib, const std::string& PaletteFileName) {
        MapPaletteFile(Dib, PaletteFileName, Options, Palette);
    };
}

}  // namespace

void RecolorBitmapFile(const std::string& BitmapFileName, const std::string& PaletteFileName,
                       const std::string& OutputFileName, const TDisplayStep& Display,
                       const TPaletteReadOptions& Palette) {
    auto dib = std::make_unique<TZvDIB>();
    dib->LoadFromFile(BitmapFileName);
    ApplyDisplaySave(*dib, PaletteFileName, OutputFileName, Display, RecolorStep(Palette));
}

void RecolorClipboard(const std::string& PaletteFileName, const std::string& OutputFileName,
                      const TDisplayStep& Display, const TPaletteReadOptions& Palette) {
    auto dib = std::make_unique<TZvDIB>();
    dib->Assign(&Clipboard());
    ApplyDisplaySave(*dib, PaletteFileName, OutputFileName, Display, RecolorStep(Palette));
}

void MapBitmapFile(const std::string& BitmapFileName, const std::string& PaletteFileName,
                   const std::string& OutputFileName, const TZvMapOptions& Options,
                   const TDisplayStep& Display, const TPaletteReadOptions& Palette) {
    auto dib = std::make_unique<TZvDIB>();
    dib->LoadFromFile(BitmapFileName);
    ApplyDisplaySave(*dib, PaletteFileName, OutputFileName, Display, MapStep(Options, Palette));
}

void MapClipboard(const std::string& PaletteFileName, const std::string& OutputFileName,
                  const TZvMapOptions& Options, const TDisplayStep& Display,
                  const TPaletteReadOptions& Palette) {
    auto dib = std::make_unique<TZvDIB>();
    dib->Assign(&Clipboard());
    ApplyDisplaySave(*dib, PaletteFileName, OutputFileName, Display, MapStep(Options, Palette));
}

}  // namespace zv
