// Drawing a TZvDIB on a canvas, directly or through a halftoned copy, and the exchange with TBitmap.
#include <cstdlib>
#include <memory>

#include "image/ZvDIB.h"
#include "image/ZvDIBCanvas.h"
#include "image/storage/DIBErrors.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/GdiBitmap.h"
#include "platform/graphics/Bitmap.h"

namespace zv {

namespace {

// Deletes a palette handle unless it was handed on.
struct TPaletteDeleter {
    void operator()(TPaletteObject* Palette) const { DeleteObject(Palette); }
};
using TOwnedPalette = std::unique_ptr<TPaletteObject, TPaletteDeleter>;

// A new palette with the entries of Palette, owned by the caller; nullptr for none. A palette that exists
// but cannot be copied is a shortage of system resources: without it the copy would show other colours.
HPALETTE CopyOwnPalette(HPALETTE Palette) {
    HPALETTE copy = CopyPalette(Palette);
    if (Palette != nullptr && copy == nullptr) throw EOutOfResources("Out of system resources");
    return copy;
}

// The screen's device context, given back on every path.
class TScreenDC {
  public:
    TScreenDC() : FDC(GetDC(nullptr)) {
        if (FDC == nullptr) throw EOutOfResources("Out of system resources");
    }
    ~TScreenDC() { ReleaseDC(nullptr, FDC); }
    TScreenDC(const TScreenDC&) = delete;
    TScreenDC& operator=(const TScreenDC&) = delete;
    HDC Handle() const { return FDC; }

  private:
    HDC FDC;
};

}  // namespace

void TZvDIB::Draw(TCanvas* ACanvas, const TRect& Rect) {
    if (FInternalDIB == nullptr) return;
    switch (FHalfToneMode) {
        case zvhmNone:
            return DrawDirect(ACanvas, Rect);
        case zvhmHalfTone:
        case zvhmHalfToneBW:
            return DrawHalfTone(ACanvas, Rect);
        default:
            return;  // an unknown mode draws nothing
    }
}

// One StretchDIBits of the whole image into Rect, the image's palette selected as a background palette and
// the stretch mode COLORONCOLOR meanwhile; both are put back also when drawing raises (no memory for the
// rows of a run-length image).
void TZvDIB::DrawDirect(TCanvas* ACanvas, const TRect& Rect) {
    struct TRestore {
        HDC DC;
        int Mode = 0;
        HPALETTE Replaced = nullptr;
        ~TRestore() {
            SetStretchBltMode(DC, Mode);
            if (Replaced != nullptr) SelectPalette(DC, Replaced, true);
        }
    };
    HDC dc = ACanvas->GetHandle();
    HPALETTE palette = GetPalette();
    HPALETTE replaced = nullptr;
    if (palette != nullptr) {
        replaced = SelectPalette(dc, palette, true);
        RealizePalette(dc);
    }
    const TRestore restore{dc, SetStretchBltMode(dc, COLORONCOLOR), replaced};
    TZvInternalDIB& storage = *FInternalDIB;
    StretchDIBits(dc, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, 0, 0,
                  storage.FWidth, storage.FHeight, storage.FDIB.Bits, storage.FDIB.Info(), DIB_RGB_COLORS,
                  ACanvas->GetCopyMode());
}

// Scales the image into a temporary DIB of the rectangle's size at its own depth and colours, halftones
// that copy and draws it one to one. A mirrored rectangle is mirrored while scaling, so the halftone is
// made of what the rectangle shows.
void TZvDIB::DrawHalfTone(TCanvas* ACanvas, const TRect& Rect) {
    if (Rect.Right == Rect.Left || Rect.Top == Rect.Bottom) return;
    TZvDIB temporary;
    const TZvHalfToneMode mode = FHalfToneMode;
    const int width = std::abs(Rect.Right - Rect.Left);
    const int height = std::abs(Rect.Bottom - Rect.Top);
    {
        TZvHalfToneModeScope own(*this, zvhmNone);
        temporary.SetWidth(width);
        temporary.SetHeight(height);
        temporary.SetBitCount(GetBitCount());
        TOwnedPalette copy(CopyOwnPalette(GetPalette()));
        temporary.SetPalette(copy.get());
        copy.release();  // the temporary DIB owns it now
        const bool mirrorX = Rect.Right < Rect.Left, mirrorY = Rect.Bottom < Rect.Top;
        TZvDIBCanvas canvas(&temporary);
        canvas.StretchDraw(
            zv::Rect(mirrorX ? width : 0, mirrorY ? height : 0, mirrorX ? 0 : width, mirrorY ? 0 : height),
            this);
    }
    temporary.SetPixelFormat(mode == zvhmHalfTone ? zvpfHalfTone : zvpfHalfToneBW);
    const TRect target = zv::Rect(std::min(Rect.Left, Rect.Right), std::min(Rect.Top, Rect.Bottom),
                                  std::max(Rect.Left, Rect.Right), std::max(Rect.Top, Rect.Bottom));
    temporary.DrawDirect(ACanvas, target);
}

// A new uncompressed, bottom-up storage filled from the bitmap by GetDIBits; the old one stays until the new
// one is complete.
void TZvDIB::AssignBitmap(TBitmap* Source) {
    BITMAP record{};
    GetObject(Source->GetHandle(), sizeof(record), &record);
    int bitCount = record.bmPlanes * record.bmBitsPixel;
    if (bitCount == 16 || bitCount == 32) bitCount = 24;
    auto fresh = std::make_unique<TZvInternalDIB>();
    fresh->ReleaseDIB();
    fresh->CreateDIB(record.bmWidth, record.bmHeight, bitCount, 0);
    {
        TScreenDC screen;
        HPALETTE replaced = nullptr;
        if (HPALETTE palette = Source->GetPalette()) {
            replaced = SelectPalette(screen.Handle(), palette, true);
            RealizePalette(screen.Handle());
        }
        GetDIBits(screen.Handle(), Source->GetHandle(), 0, UINT(record.bmHeight), fresh->FDIB.Bits,
                  fresh->FDIB.Info(), DIB_RGB_COLORS);
        if (replaced != nullptr) SelectPalette(screen.Handle(), replaced, true);
    }
    BITMAPINFOHEADER& h = fresh->FDIB.Header;
    if (h.biClrUsed == 0) h.biClrUsed = static_cast<DWORD>(ColorCountOf(h.biBitCount));
    ReleaseInternalDIB();
    FInternalDIB = fresh.release();
    FInternalDIB->UpdatePalette();
    UpdatePaletteModified();
    Changed(this);
}

// The bitmap takes this image's size, the depth of its pixel format and a copy of its palette, and its
// pixels through one StretchDIBits (which decodes run-length images).
void TZvDIB::AssignToBitmap(TBitmap* Dest) {
    Dest->SetHeight(GetHeight());
    Dest->SetWidth(GetWidth());
    switch (GetPixelFormat()) {
        case zvpf1Bit:
            Dest->SetPixelFormat(pf1bit);
            break;
        case zvpf4Bit:
        case zvpf4BitRLE:
            Dest->SetPixelFormat(pf4bit);
            break;
        case zvpf8Bit:
        case zvpf8BitRLE:
            Dest->SetPixelFormat(pf8bit);
            break;
        case zvpf24Bit:
            Dest->SetPixelFormat(pf24bit);
            break;
        default:
            throw EZvDIBAssert("TZvDIB.AssignTo: Illegal PixelFormat");
    }
    {
        TZvHalfToneModeScope own(*this, zvhmNone);
        Dest->SetPalette(CopyOwnPalette(GetPalette()));
    }
    TZvInternalDIB& storage = *FInternalDIB;
    StretchDIBits(Dest->GetCanvas()->GetHandle(), 0, 0, storage.FWidth, storage.FHeight, 0, 0, storage.FWidth,
                  storage.FHeight, storage.FDIB.Bits, storage.FDIB.Info(), DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace zv
