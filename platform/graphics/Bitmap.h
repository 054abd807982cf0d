// The class library's bitmap graphic: pixels of one of six depths in a bitmap of the drawing layer, with
// a colour table for 8 bits and fewer, a palette it owns and a canvas that draws into its pixels.
#pragma once

#include <memory>

#include "platform/gdi/GdiBitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Graphics.h"

namespace zv {

enum TPixelFormat { pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit };

// Bits per pixel of a pixel format (16 bits hold 5-5-5 pixels).
int BitCountOf(TPixelFormat Format);

class TBitmap : public TGraphic {
  public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    const char* ClassName() const override { return "TBitmap"; }
    TGraphicClass GetClass() const override;
    static const TGraphicClassInfo ClassInfo;

    // From another TBitmap: a copy of its pixels, colour table and palette; nil empties the bitmap; any
    // other source gives its image through its AssignTo.
    void Assign(TPersistent* Source) override;
    // Copies the whole bitmap into Rect of the canvas with the canvas's CopyMode, stretched nearest
    // neighbour (mirrored for a reversed Rect), its palette selected as a background palette meanwhile.
    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool GetEmpty() const override { return FHandle == nullptr; }
    int GetWidth() const override { return FWidth; }
    int GetHeight() const override { return FHeight; }
    // A new size keeps the pixels the two sizes share; new pixels are 0 (colour-table entry 0, black).
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    void SetSize(int Width, int Height);

    // pf32bit, as the screen, until set. A new format converts the pixels, each to the nearest colour
    // the new format can hold. A palette format takes its colour table from the palette set by SetPalette
    // if there is one, otherwise the default table of its depth.
    TPixelFormat GetPixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat Value);

    // The bitmap's palette; for 8 bits and fewer one is made from the colour table when none was set.
    // The bitmap owns it.
    HPALETTE GetPalette() override;
    // Takes ownership of Value (nullptr for none) and frees the old palette. For 8 bits and fewer the
    // palette's entries become the colour table's first entries; the pixels keep their indices.
    void SetPalette(HPALETTE Value) override;

    TCanvas* GetCanvas();
    // The bitmap of the drawing layer (GetObject, GetDIBits, SelectObject), nullptr while empty.
    HBITMAP GetHandle() const { return FHandle; }
    // The first byte of picture row Row (0 is the top row); EInvalidGraphic outside the bitmap.
    void* GetScanLine(int Row) const;

    // Bitmap files and the clipboard's bitmap are not needed: these raise EInvalidGraphic.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(WORD AFormat, HGLOBAL AData, HPALETTE APalette) override;
    void SaveToClipboardFormat(WORD& AFormat, HGLOBAL& AData, HPALETTE& APalette) override;

  private:
    class TBitmapCanvas;

    // Replaces the bitmap by one of the given size and format holding the old pixels; keeps the old one
    // when the new one cannot be made. Width or Height 0 empties it.
    void Recreate(int Width, int Height, TPixelFormat Format);
    std::vector<RGBQUAD> ColorTableFor(TPixelFormat Format) const;
    void ReleaseCanvasHandle();
    void DropPalette();

    HBITMAP FHandle = nullptr;
    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pf32bit;
    HPALETTE FPalette = nullptr;
    bool FPaletteFromColorTable = false;  // made by GetPalette rather than set
    std::unique_ptr<TBitmapCanvas> FCanvas;
};

}  // namespace zv
