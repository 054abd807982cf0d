/*
 * Keeps the one set of live drawing objects and a count for each kind, and makes palettes, pens,
 * brushes and the stock objects. A new object enters through RegisterGdiObject, is checked by
 * IsLiveObject when its handle comes back, and leaves through DeleteObject, which hands it to
 * DestroyGdiObject. Stock objects join the set but not the counts, so the two differ by them.
 */
#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "platform/system/FailureInjection.h"

namespace zv {

namespace {

// The set is built on first use, so an object registered during static initialisation finds it
// ready.
std::unordered_set<HGDIOBJ>& Objects() {
    static std::unordered_set<HGDIOBJ> live;
    return live;
}

// Must equal the number of values in TGdiObjectKind, because the kind is the index into gCounts.
constexpr int KindCount = 5;
std::array<int, KindCount> gCounts{};  // live objects of each kind, stock objects left out

int& CountOf(TGdiObjectKind Kind) {
    return gCounts[static_cast<int>(Kind)];
}

// The static colours of a palette device: the first ten and the last ten entries of its palette.
constexpr PALETTEENTRY StaticColors[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

template <class T>
T* MakeStock(T* Object) {
    RegisterStockObject(Object);
    return Object;
}

// The pen is not live yet: the caller registers it either as a counted object or as a stock
// object.
HPEN MakePen(int Style, int Width, COLORREF Color) {
    auto* pen = new TPenObject;
    pen->Style = Style;
    pen->Width = Width;
    pen->Color = Color;
    return pen;
}

HBRUSH MakeBrush(int Style, COLORREF Color) {
    auto* brush = new TBrushObject;
    brush->Style = Style;
    brush->Color = Color;
    return brush;
}

}  // namespace

void RegisterGdiObject(HGDIOBJ Object) {
    Objects().insert(Object);
    ++CountOf(Object->Kind());
}

void RegisterStockObject(HGDIOBJ Object) {
    Object->Stock = true;
    Objects().insert(Object);
}

// Makes no checks of its own: the object must be live and counted, or the count of its kind goes
// wrong. Kind() is virtual and so has to be asked before the delete.
void DestroyGdiObject(HGDIOBJ Object) {
    Objects().erase(Object);
    --CountOf(Object->Kind());
    delete Object;
}

HPALETTE CreatePalette(const PALETTEENTRY* Entries, int Count) {
    if (FailureInjection::ShouldFail(TResourceKind::Palette)) return nullptr;
    // The upper limit lets GetObject report the number of entries in a WORD.
    if (Entries == nullptr || Count <= 0 || Count > 0xFFFF) return nullptr;
    auto* palette = new TPaletteObject;
    palette->Entries.assign(Entries, Entries + Count);
    RegisterGdiObject(palette);
    return palette;
}

int GetPaletteEntries(HPALETTE Palette, int Start, int Count, PALETTEENTRY* Entries) {
    if (!IsLiveObject(Palette) || Start < 0 || Count <= 0) return 0;
    const int size = static_cast<int>(Palette->Entries.size());
    if (Start >= size) return 0;
    // Subtracting from the size cannot overflow as Start + Count could. With 20 entries, Start 15
    // and Count 10, five are copied.
    const int n = std::min(Count, size - Start);
    std::copy_n(Palette->Entries.begin() + Start, n, Entries);
    return n;
}

HPALETTE CopyPalette(HPALETTE Palette) {
    if (!IsLiveObject(Palette)) return nullptr;
    return CreatePalette(Palette->Entries.data(), static_cast<int>(Palette->Entries.size()));
}

HPEN CreatePen(int Style, int Width, COLORREF Color) {
    if (Style != PS_SOLID && Style != PS_NULL) return nullptr;
    // A width of 0 or less becomes 1, which keeps the reach that drawing derives from it from
    // going negative. The mask drops the top byte of the colour.
    HPEN pen = MakePen(Style, std::max(Width, 1), Color & 0xFFFFFF);
    RegisterGdiObject(pen);
    return pen;
}

HBRUSH CreateSolidBrush(COLORREF Color) {
    HBRUSH brush = MakeBrush(BS_SOLID, Color & 0xFFFFFF);
    RegisterGdiObject(brush);
    return brush;
}

// The first call makes all the stock objects, whichever is asked for; later calls give the same
// pointers. They come back as the base type, so the caller casts to the kind it asked for.
HGDIOBJ GetStockObject(int Object) {
    static HBRUSH whiteBrush = MakeStock(MakeBrush(BS_SOLID, RGB(255, 255, 255)));
    static HBRUSH blackBrush = MakeStock(MakeBrush(BS_SOLID, RGB(0, 0, 0)));
    static HBRUSH nullBrush = MakeStock(MakeBrush(BS_NULL, 0));
    static HPEN whitePen = MakeStock(MakePen(PS_SOLID, 1, RGB(255, 255, 255)));
    static HPEN blackPen = MakeStock(MakePen(PS_SOLID, 1, RGB(0, 0, 0)));
    static HPEN nullPen = MakeStock(MakePen(PS_NULL, 1, 0));
    static HPALETTE defaultPalette = [] {
        auto* palette = new TPaletteObject;
        palette->Entries.assign(std::begin(StaticColors), std::end(StaticColors));
        return MakeStock(palette);
    }();
    switch (Object) {
        case WHITE_BRUSH:
            return whiteBrush;
        case BLACK_BRUSH:
            return blackBrush;
        case NULL_BRUSH:
            return nullBrush;
        case WHITE_PEN:
            return whitePen;
        case BLACK_PEN:
            return blackPen;
        case NULL_PEN:
            return nullPen;
        case DEFAULT_PALETTE:
            return defaultPalette;
        default:
            return nullptr;
    }
}

// Only the pointer's value is looked up and the object is not read, so a handle already deleted
// can be asked about.
bool IsLiveObject(HGDIOBJ Object) {
    return Object != nullptr && Objects().count(Object) != 0;
}

bool DeleteObject(HGDIOBJ Object) {
    if (!IsLiveObject(Object)) return false;
    // Stock comes first, so a stock object gives true even while it is selected. Any other
    // selected object is refused, because a device context still points to it.
    if (Object->Stock) return true;
    if (Object->Kind() == TGdiObjectKind::DeviceContext || Object->Selections > 0) return false;
    DestroyGdiObject(Object);
    return true;
}

int LivePaletteCount() {
    return CountOf(TGdiObjectKind::Palette);
}
int LiveBitmapCount() {
    return CountOf(TGdiObjectKind::Bitmap);
}
int LiveDeviceContextCount() {
    return CountOf(TGdiObjectKind::DeviceContext);
}
int LiveGdiObjectCount() {
    int total = 0;
    for (int count : gCounts)
        total += count;
    return total;
}

}  // namespace zv
