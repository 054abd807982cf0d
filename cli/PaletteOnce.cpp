/*
 * Keeps the palette after the first successful read and hands out references to that one copy,
 * which the one-time step and the colour table of each image then use.
 */
#include "cli/PaletteOnce.h"

#include "app/Commands.h"
#include "cli/Files.h"

namespace zv::cli {

const TPaletteRead& TPaletteOnce::Read() {
    const std::lock_guard<std::mutex> lock(FGuard);
    if (!FRead) {
        FPalette = OnFile(FFileName, [&] { return ReadPaletteFile(FFileName, FOptions); });
        FRead = true;
    }
    return FPalette;
}

void TPaletteOnce::Once(const std::function<void(const TPaletteRead& Palette)>& Step) {
    const TPaletteRead& palette = Read();
    if (FStepped) return;
    // Set before Step runs, so a Step that throws is not run again.
    FStepped = true;
    Step(palette);
}

void TPaletteOnce::ApplyTo(TZvDIB& Dib) {
    const TZvPaletteColors& colors = Colors();
    OnFile(FFileName, [&] {
        Dib.SetPaletteSize(MaxColorTableEntries);
        ApplyPaletteColors(Dib, colors);
    });
}

}  // namespace zv::cli
