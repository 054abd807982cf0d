// Device contexts: where drawing goes. A memory device context draws into the bitmap selected into it
// (its drawing surface); the screen's device context is a true-colour device without pixels of its own.
// A device context holds one bitmap, palette, pen and brush at a time, a stretch mode, a pen position and
// an optional clip rectangle; drawing changes only pixels inside the clip rectangle and the surface.
// Coordinates are pixels of the surface, (0, 0) its top-left pixel.
// The calls are defined by group:
//   DeviceContext.cpp  the device contexts, selection, palettes, stretch mode and clipping
//   StretchDIBits.cpp  StretchDIBits
//   Drawing.cpp        FillRect, Rectangle, MoveToEx, LineTo, SetPixel and GetPixel
// The raster operations and the pixel work behind all of them are PixelTransfer.h's.
#pragma once

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiBitmap.h"
#include "platform/gdi/PixelTransfer.h"
#include "platform/system/WinTypes.h"

namespace zv {

inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

struct TDeviceContextObject : TGdiObject {
    TGdiObjectKind Kind() const override { return TGdiObjectKind::DeviceContext; }

    bool Screen = false;
    HBITMAP Bitmap = nullptr;  // a memory device context's surface; nullptr for the screen
    HPALETTE Palette = nullptr;
    bool BackgroundPalette = false;  // how the palette was selected
    HPEN Pen = nullptr;
    HBRUSH Brush = nullptr;
    int StretchMode = BLACKONWHITE;
    bool Clipped = false;
    TRect Clip{};
    TPoint PenPosition{};
};
using HDC = TDeviceContextObject*;

using HWND = void*;

// The screen's device context for Window nullptr (another window gives nullptr), or nullptr when none can
// be had. Each call gives a device context of its own that ReleaseDC gives back.
HDC GetDC(HWND Window);
// 1 when DC was the screen's device context and is released, else 0.
int ReleaseDC(HWND Window, HDC DC);
// A memory device context with a stock 1 x 1 one-bit bitmap, the default palette, the black pen and the
// white brush selected, or nullptr. The reference context is not used.
HDC CreateCompatibleDC(HDC DC);
// Frees a device context made by CreateCompatibleDC; the objects selected into it stay their owners'.
bool DeleteDC(HDC DC);

// Selects a bitmap (memory device contexts only; a bitmap is selected into one device context at a time),
// a pen or a brush. Returns the object it replaces, or nullptr when it cannot be selected.
HGDIOBJ SelectObject(HDC DC, HGDIOBJ Object);
// Selects a palette; returns the palette it replaces, or nullptr (and nothing changes) for a bad device
// context or palette.
HPALETTE SelectPalette(HDC DC, HPALETTE Palette, bool ForceBackground);
inline constexpr UINT GDI_ERROR = 0xFFFFFFFFu;
// The number of entries of the selected palette, GDI_ERROR for a bad device context. Drawing matches
// colours to the surface's colour table, so realising changes no pixel.
UINT RealizePalette(HDC DC);

inline constexpr UINT OBJ_PEN = 1;
inline constexpr UINT OBJ_BRUSH = 2;
inline constexpr UINT OBJ_PAL = 5;
inline constexpr UINT OBJ_BITMAP = 7;
// The selected object of the type, or nullptr.
HGDIOBJ GetCurrentObject(HDC DC, UINT Type);

// Returns the previous mode, or 0 for a bad device context or mode. Stretching is nearest neighbour in
// every mode: rows and columns are dropped or repeated, as COLORONCOLOR asks.
int SetStretchBltMode(HDC DC, int Mode);
int GetStretchBltMode(HDC DC);

// Limits drawing to Rect (in surface pixels) until it is set again or reset; false for a bad context.
bool SetClipRect(HDC DC, const TRect& Rect);
bool ResetClipRect(HDC DC);
// The pixels drawing may change: the clip rectangle within the surface (empty for the screen).
bool GetClipBox(HDC DC, TRect* Rect);

// Copies the source rectangle of a DIB into the destination rectangle of the device context's surface,
// stretched nearest neighbour; a negative width or height of either rectangle (but not both) mirrors that
// axis. The destination covers the pixels from min(x, x + width) to max(x, x + width) - 1, and the same
// for y. The source origin is the DIB's bottom-left pixel for a bottom-up DIB and its top-left pixel for a
// top-down one, as the DIB's own rows count. The DIB is 1, 4, 8, 16 (5-5-5), 24 or 32 bits uncompressed,
// or RLE8 / RLE4; colours come through its colour table (biClrUsed entries, or all for 0; an index past
// them shows black). A run-length stream is read no further than its data: the rest of the mapping view
// it lies in, or biSizeImage bytes elsewhere; the pixels it leaves unset show colour-table entry 0.
// Only pixels inside the clip rectangle and the surface are converted and written. Returns the number of
// destination rows written: 0 when nothing was drawn, which includes every failure (a bad device context,
// header or raster operation, a surfaceless device context, uncompressed pixels shorter than their view).
// No memory for the transfer or for the decoded rows of a run-length stream raises std::bad_alloc.
int StretchDIBits(HDC DC, int XDest, int YDest, int DestWidth, int DestHeight, int XSrc, int YSrc,
                  int SrcWidth, int SrcHeight, const void* Bits, const BITMAPINFO* Info, UINT Usage,
                  DWORD Rop);

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// Fills Rect (right and bottom edges excluded) with the brush; a null brush draws nothing.
bool FillRect(HDC DC, const TRect& Rect, HBRUSH Brush);
// The selected pen outlines the rectangle from (Left, Top) to (Right - 1, Bottom - 1) and the selected
// brush fills the inside. With the null pen the brush fills the rectangle up to Right - 1 and Bottom - 1,
// excluded. Left/Right and Top/Bottom may come in either order.
bool Rectangle(HDC DC, int Left, int Top, int Right, int Bottom);
// Moves the pen; the previous position goes to Previous when it is not nullptr.
bool MoveToEx(HDC DC, int X, int Y, TPoint* Previous);
// A line with the selected pen from the pen position to (X, Y), that last pixel excluded; the pen moves
// there. A pen wider than one pixel draws a square of its width around every point of the line.
bool LineTo(HDC DC, int X, int Y);
// Sets the pixel to the colour the surface can store nearest to Color and returns that colour, or
// CLR_INVALID outside the clip rectangle or the surface.
COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color);
COLORREF GetPixel(HDC DC, int X, int Y);

}  // namespace zv
