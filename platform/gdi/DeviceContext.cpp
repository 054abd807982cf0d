/*
 * A device context holds its selected objects in slots, and each object counts how many slots it
 * sits in. All changes to the slots go through one helper, from the defaults put in at creation to
 * the emptying before destruction, so the counts stay true. That count decides whether a bitmap is
 * free to be selected. The public calls check the handle first and report a bad one through their
 * return value.
 */
#include "platform/gdi/DeviceContext.h"

#include <algorithm>
#include <utility>

#include "platform/system/FailureInjection.h"

namespace zv {

namespace {

// What a memory device context draws into until a bitmap is selected.
HBITMAP StockBitmap() {
    // Built once, on first use, and shared by all memory contexts. The stride is 4 because a row
    // of one 1-bit pixel is padded to four bytes.
    static HBITMAP bitmap = [] {
        auto* stock = new TBitmapObject;
        stock->Width = 1;
        stock->Height = 1;
        stock->BitCount = 1;
        stock->Stride = 4;
        stock->Bits = new std::uint8_t[4]{};
        stock->Colors = DefaultColorTable(1);
        RegisterStockObject(stock);
        return stock;
    }();
    return bitmap;
}

bool IsDeviceContext(HDC DC) {
    return IsLiveObject(DC) && DC->Kind() == TGdiObjectKind::DeviceContext;
}

// Puts Object in Slot, keeping the selection counts; returns what was there.
template <class T>
T* Replace(T*& Slot, T* Object) {
    // The old object's count drops before the new one's rises, so putting the same object back
    // leaves its count as it was.
    T* previous = Slot;
    if (previous != nullptr) --previous->Selections;
    Slot = Object;
    if (Object != nullptr) ++Object->Selections;
    return previous;
}

HDC NewDeviceContext(bool Screen) {
    // The failure test comes before anything is allocated or selected, so a refused call leaves no
    // count changed.
    if (FailureInjection::ShouldFail(TResourceKind::DeviceContext)) return nullptr;
    auto* dc = new TDeviceContextObject;
    dc->Screen = Screen;
    // A screen context keeps a null bitmap slot, which SelectObject and GetClipBox rely on.
    if (!Screen) Replace(dc->Bitmap, StockBitmap());
    Replace(dc->Palette, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)));
    Replace(dc->Pen, static_cast<HPEN>(GetStockObject(BLACK_PEN)));
    Replace(dc->Brush, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RegisterGdiObject(dc);
    return dc;
}

// Emptying the slots first lowers the selection counts; without that, a bitmap selected here would
// still count as held and no other context could take it.
void FreeDeviceContext(HDC DC) {
    Replace(DC->Bitmap, static_cast<HBITMAP>(nullptr));
    Replace(DC->Palette, static_cast<HPALETTE>(nullptr));
    Replace(DC->Pen, static_cast<HPEN>(nullptr));
    Replace(DC->Brush, static_cast<HBRUSH>(nullptr));
    DestroyGdiObject(DC);
}

}  // namespace

HDC GetDC(HWND Window) {
    if (Window != nullptr) return nullptr;
    return NewDeviceContext(true);
}

int ReleaseDC(HWND, HDC DC) {
    // Screen tells which call made the context, so ReleaseDC and DeleteDC each refuse the other's
    // kind.
    if (!IsDeviceContext(DC) || !DC->Screen) return 0;
    FreeDeviceContext(DC);
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    return NewDeviceContext(false);
}

bool DeleteDC(HDC DC) {
    if (!IsDeviceContext(DC) || DC->Screen) return false;
    FreeDeviceContext(DC);
    return true;
}

HGDIOBJ SelectObject(HDC DC, HGDIOBJ Object) {
    if (!IsDeviceContext(DC) || !IsLiveObject(Object)) return nullptr;
    switch (Object->Kind()) {
        case TGdiObjectKind::Bitmap: {
            auto* bitmap = static_cast<HBITMAP>(Object);
            if (DC->Screen) return nullptr;
            // This must precede the next test: the context's own bitmap already has a count of 1
            // and would be refused as held elsewhere.
            if (bitmap == DC->Bitmap) return bitmap;
            // Stock bitmaps are exempt, since every new memory context starts with the same one.
            if (!bitmap->Stock && bitmap->Selections > 0) return nullptr;  // held by another context
            return Replace(DC->Bitmap, bitmap);
        }
        case TGdiObjectKind::Pen:
            return Replace(DC->Pen, static_cast<HPEN>(Object));
        case TGdiObjectKind::Brush:
            return Replace(DC->Brush, static_cast<HBRUSH>(Object));
        // Palettes end here too; they are selected with SelectPalette, which also records the
        // background flag.
        default:
            return nullptr;
    }
}

HPALETTE SelectPalette(HDC DC, HPALETTE Palette, bool ForceBackground) {
    if (!IsDeviceContext(DC) || !IsLiveObject(Palette)) return nullptr;
    DC->BackgroundPalette = ForceBackground;
    return Replace(DC->Palette, Palette);
}

UINT RealizePalette(HDC DC) {
    if (!IsDeviceContext(DC)) return GDI_ERROR;
    return UINT(DC->Palette->Entries.size());
}

HGDIOBJ GetCurrentObject(HDC DC, UINT Type) {
    if (!IsDeviceContext(DC)) return nullptr;
    switch (Type) {
        case OBJ_PEN:
            return DC->Pen;
        case OBJ_BRUSH:
            return DC->Brush;
        case OBJ_PAL:
            return DC->Palette;
        case OBJ_BITMAP:
            return DC->Bitmap;
        default:
            return nullptr;
    }
}

int SetStretchBltMode(HDC DC, int Mode) {
    // Valid modes start at 1, so a return of 0 can only mean failure.
    if (!IsDeviceContext(DC) || Mode < BLACKONWHITE || Mode > HALFTONE) return 0;
    return std::exchange(DC->StretchMode, Mode);
}

int GetStretchBltMode(HDC DC) {
    return IsDeviceContext(DC) ? DC->StretchMode : 0;
}

bool SetClipRect(HDC DC, const TRect& Rect) {
    if (!IsDeviceContext(DC)) return false;
    DC->Clipped = true;
    // The rectangle is kept as given and cut to the surface only in GetClipBox, so it still
    // applies after another bitmap is selected.
    DC->Clip = Rect;
    return true;
}

bool ResetClipRect(HDC DC) {
    if (!IsDeviceContext(DC)) return false;
    DC->Clipped = false;
    return true;
}

bool GetClipBox(HDC DC, TRect* Rect) {
    if (!IsDeviceContext(DC) || Rect == nullptr) return false;
    TRect box{};
    if (DC->Bitmap != nullptr) box = TRect{0, 0, DC->Bitmap->Width, DC->Bitmap->Height};
    if (DC->Clipped) {
        box.Left = std::max(box.Left, DC->Clip.Left);
        box.Top = std::max(box.Top, DC->Clip.Top);
        box.Right = std::min(box.Right, DC->Clip.Right);
        box.Bottom = std::min(box.Bottom, DC->Clip.Bottom);
    }
    // Rectangles that do not meet give crossed edges: a surface 100 wide with a clip from 120 to
    // 200 yields Left 120 and Right 100. They become all zeros, and the call still returns true.
    if (box.Left >= box.Right || box.Top >= box.Bottom) box = TRect{};
    *Rect = box;
    return true;
}

}  // namespace zv
