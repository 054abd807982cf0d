// Drawing objects of the system: every object is created by a function here, owned by its creator and
// freed with DeleteObject. Live counts let tests prove that nothing leaks.
//
// The objects of the drawing layer (palettes, pens, brushes, bitmaps and device contexts) share one list
// of live objects. Stock objects (GetStockObject) are live but never counted and never freed. An object
// that is selected into a device context cannot be deleted: DeleteObject refuses it, as it refuses a
// device context (DeleteDC frees those).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/system/WinTypes.h"

namespace zv {

using UINT = std::uint32_t;

enum class TGdiObjectKind { Palette, Pen, Brush, Bitmap, DeviceContext };

struct TGdiObject {
    virtual ~TGdiObject() = default;
    virtual TGdiObjectKind Kind() const = 0;
    int Selections = 0;  // device contexts that hold the object selected
    bool Stock = false;
};
using HGDIOBJ = TGdiObject*;

struct TPaletteObject : TGdiObject {
    TGdiObjectKind Kind() const override { return TGdiObjectKind::Palette; }
    std::vector<PALETTEENTRY> Entries;
};
using HPALETTE = TPaletteObject*;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

struct TPenObject : TGdiObject {
    TGdiObjectKind Kind() const override { return TGdiObjectKind::Pen; }
    int Style = PS_SOLID;
    int Width = 1;
    COLORREF Color = 0;
};
using HPEN = TPenObject*;

inline constexpr int BS_SOLID = 0;
inline constexpr int BS_NULL = 1;

struct TBrushObject : TGdiObject {
    TGdiObjectKind Kind() const override { return TGdiObjectKind::Brush; }
    int Style = BS_SOLID;
    COLORREF Color = 0;
};
using HBRUSH = TBrushObject*;

// A logical palette of the given entries (1 to 65535 of them), or nullptr.
HPALETTE CreatePalette(const PALETTEENTRY* Entries, int Count);
// Copies up to Count entries from Start into Entries; returns how many were copied (0 for a bad handle).
int GetPaletteEntries(HPALETTE Palette, int Start, int Count, PALETTEENTRY* Entries);
// A new palette with the entries of Palette; nullptr for nullptr (or when none can be made).
HPALETTE CopyPalette(HPALETTE Palette);

// A pen of the given style (PS_SOLID, PS_NULL), width in pixels (at least 1) and colour, or nullptr.
HPEN CreatePen(int Style, int Width, COLORREF Color);
// A solid brush of the colour, or nullptr.
HBRUSH CreateSolidBrush(COLORREF Color);

inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int DEFAULT_PALETTE = 15;
// The shared objects every device context starts with; nullptr for another number. DEFAULT_PALETTE has
// the 20 static colours of a palette device.
HGDIOBJ GetStockObject(int Object);

// False when Object is not a live object, is a device context or is selected into a device context.
// A stock object is left alone and gives true.
bool DeleteObject(HGDIOBJ Object);
bool IsLiveObject(HGDIOBJ Object);

int LivePaletteCount();
int LiveBitmapCount();
int LiveDeviceContextCount();
// Every live object but the stock objects: palettes, pens, brushes, bitmaps and device contexts.
int LiveGdiObjectCount();

// For the creators of drawing objects: adds a new object to the live objects, or frees one for good; a
// stock object is live for the rest of the run and never counted.
void RegisterGdiObject(HGDIOBJ Object);
void RegisterStockObject(HGDIOBJ Object);
void DestroyGdiObject(HGDIOBJ Object);

}  // namespace zv
