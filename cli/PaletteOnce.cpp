#include "cli/PaletteOnce.h"

#include "app/Commands.h"
#include "cli/Files.h"

namespace zv::cli {

void TPaletteOnce::Read() {
    const std::lock_guard<std::mutex> lock(FGuard);
    if (FRead) return;
    FColors = OnFile(FFileName, [&] { return ReadPaletteColors(FFileName); });
    FRead = true;
}

const TZvPaletteColors& TPaletteOnce::Colors() {
    Read();
    return FColors;
}

int TPaletteOnce::EntryCount() {
    Read();
    return FEntryCount;
}

void TPaletteOnce::ApplyTo(TZvDIB& Dib) {
    const TZvPaletteColors& colors = Colors();
    OnFile(FFileName, [&] {
        Dib.SetPaletteSize(MaxColorTableEntries);
        for (int i = 0; i < MaxColorTableEntries; ++i) {
            const RGBQUAD& c = colors[std::size_t(i)];
            Dib.SetColors(i, static_cast<TColor>(RGB(c.rgbRed, c.rgbGreen, c.rgbBlue)));
        }
    });
}

}  // namespace zv::cli
