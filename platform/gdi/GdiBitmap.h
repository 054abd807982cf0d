// Bitmaps of the drawing layer: device bitmaps, DIB sections (pixels in a second view of a mapping, no
// copy), and the true-colour drawing surface a window paints from. Every bitmap keeps its rows padded to
// four bytes; one of 8 bits or fewer carries a colour table, a 16-bit one holds 5-5-5 pixels, a 24-bit one
// B, G, R and a 32-bit one B, G, R, X.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/PixelTransfer.h"
#include "platform/system/FileMapping.h"
#include "platform/system/WinTypes.h"

namespace zv {

struct TDeviceContextObject;
using HDC = TDeviceContextObject*;

struct TBitmapObject : TGdiObject {
    TBitmapObject() = default;
    TBitmapObject(const TBitmapObject&) = delete;
    TBitmapObject& operator=(const TBitmapObject&) = delete;
    ~TBitmapObject() override;
    TGdiObjectKind Kind() const override { return TGdiObjectKind::Bitmap; }

    // The first byte of picture row Row (row 0 is the top row).
    std::uint8_t* Row(int Row) const {
        return Bits + std::ptrdiff_t(TopDown ? Row : Height - 1 - Row) * Stride;
    }

    LONG Width = 0;
    LONG Height = 0;
    WORD BitCount = 0;
    bool TopDown = false;          // rows stored top row first
    std::ptrdiff_t Stride = 0;     // bytes per row
    std::uint8_t* Bits = nullptr;  // the first stored row
    std::vector<RGBQUAD> Colors;   // 8 bits and fewer: the colour table
    BYTE Reserved = 0;             // what 32-bit drawing writes into the fourth byte of a pixel
    void* View = nullptr;          // DIB section over a mapping: the view to unmap
    bool OwnsMemory = false;       // the pixels were allocated for the bitmap
};
using HBITMAP = TBitmapObject*;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

inline constexpr UINT DIB_RGB_COLORS = 0;

// A device bitmap of Width x Height (both at least 1) of 1, 4, 8, 16, 24 or 32 bits, zero-filled. For 8
// bits and fewer, Colors gives its colour table (ColorCount entries, at most 2^BitCount); without one it
// gets the default table of its depth. nullptr for bad arguments or when no memory can be had.
HBITMAP CreateBitmap(int Width, int Height, int BitCount, const RGBQUAD* Colors = nullptr,
                     int ColorCount = 0);

// The surface a window paints from: 32 bits per pixel, top row first, bytes B, G, R, X with X 255, rows
// of exactly 4 * Width bytes, so that the pixels read as opaque 0xFFRRGGBB words. It starts opaque black.
HBITMAP CreateDrawingSurface(int Width, int Height);

// A DIB section for the BITMAPINFO: uncompressed, 1, 4, 8, 16, 24 or 32 bits, bottom-up (biHeight > 0) or
// top-down (biHeight < 0), its colour table copied from Info (biClrUsed entries, or 2^biBitCount for 0).
// With a mapping, the pixels are a second view of it from Offset (a multiple of 4) which must hold all
// rows; without one (nullptr) they are zero-filled memory of the bitmap's own. *Bits receives the pixel
// address. nullptr (and *Bits nullptr) for a run-length header, bad sizes, a short mapping, or when no
// view or memory can be had; nothing is left behind then. DeleteObject unmaps the view.
HBITMAP CreateDIBSection(HDC DC, const BITMAPINFO* Info, UINT Usage, void** Bits, HANDLE Section,
                         DWORD Offset);

// A bitmap gives its BITMAP record (bmType 0, the height as a positive count, bmPlanes 1, bmBits the first
// stored row), a palette the number of its entries as a WORD. Returns the bytes written, or the bytes it
// would write when Buffer is nullptr; 0 for an object without a record or a buffer too small.
int GetObject(HGDIOBJ Object, int Size, void* Buffer);

// Copies rows of Bitmap into a DIB of the width and height of the bitmap and the bit count that Info asks
// for (1, 4, 8, 16, 24 or 32, uncompressed; biHeight > 0 bottom-up, < 0 top-down). FirstRow and the rows
// count in the DIB's row order. For 8 bits and fewer the colour table is written whole (2^biBitCount
// entries): the bitmap's own table, index for index, when the depths match, and otherwise the default
// table of that depth, each pixel taking the nearest colour; row padding is 0. The header gets biSizeImage
// (bytes of all rows), biClrUsed 0 (the whole table) and biClrImportant 0. With Bits nullptr only the header
// and table are filled. A biBitCount of 0 asks for the bitmap's own header (its width, height and bit count)
// and nothing else. Returns the rows copied (or the bitmap's height), 0 on failure. DC is not used.
int GetDIBits(HDC DC, HBITMAP Bitmap, UINT FirstRow, UINT Rows, void* Bits, BITMAPINFO* Info, UINT Usage);

// The pixels of a bitmap, to read or to write.
TSourcePixels SourceOf(const TBitmapObject& Bitmap);
TTargetPixels TargetOf(const TBitmapObject& Bitmap);

// The default colour table of a depth: 1 bit black and white; 4 bits the 16 colours of a VGA display;
// 8 bits a 6 x 6 x 6 colour cube (entry 36 r + 6 g + b has the levels 51 r, 51 g, 51 b) followed by 40
// greys. Other depths have none.
std::vector<RGBQUAD> DefaultColorTable(int BitCount);

}  // namespace zv
