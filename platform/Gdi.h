// Drawing objects of the system: every object is created by a function here, owned by its creator and
// freed with DeleteObject. Live counts let tests prove that nothing leaks.
#pragma once

#include <cstdint>
#include <vector>

#include "WinTypes.h"

namespace zv {

struct TGdiObject {
    virtual ~TGdiObject() = default;
};
using HGDIOBJ = TGdiObject*;

struct TPaletteObject : TGdiObject {
    std::vector<PALETTEENTRY> Entries;
};
using HPALETTE = TPaletteObject*;

// A logical palette of the given entries (1 to 65535 of them), or nullptr.
HPALETTE CreatePalette(const PALETTEENTRY* Entries, int Count);
// Copies up to Count entries from Start into Entries; returns how many were copied (0 for a bad handle).
int GetPaletteEntries(HPALETTE Palette, int Start, int Count, PALETTEENTRY* Entries);
// False when Object is not a live object.
bool DeleteObject(HGDIOBJ Object);
bool IsLiveObject(HGDIOBJ Object);

int LivePaletteCount();
int LiveGdiObjectCount();

}  // namespace zv
