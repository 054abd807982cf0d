// The system's fixed-layout records and constants that the image library exchanges with the drawing
// layer and stores in files. All of them are little-endian on disk and in memory.
#pragma once

#include <cstdint>

namespace zv {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using COLORREF = std::uint32_t;  // red in bits 0-7, green 8-15, blue 16-23

// A global memory block, as the clipboard holds its data (defined with the block functions).
struct TGlobalMemoryBlock;
using HGLOBAL = TGlobalMemoryBlock*;  // nullptr: none

inline constexpr WORD CF_DIB = 8;
inline constexpr WORD CF_PALETTE = 9;

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;

inline constexpr WORD BitmapFileType = 0x4D42;  // "BM"

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
    friend bool operator==(const RGBQUAD&, const RGBQUAD&) = default;
};

struct RGBTRIPLE {
    BYTE rgbtBlue;
    BYTE rgbtGreen;
    BYTE rgbtRed;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
    friend bool operator==(const BITMAPINFOHEADER&, const BITMAPINFOHEADER&) = default;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// A header followed by its colour table; the table's real length is given by the header.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
    friend bool operator==(const PALETTEENTRY&, const PALETTEENTRY&) = default;
};

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return DWORD(r) | (DWORD(g) << 8) | (DWORD(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
    return BYTE(c);
}
constexpr BYTE GetGValue(COLORREF c) {
    return BYTE(c >> 8);
}
constexpr BYTE GetBValue(COLORREF c) {
    return BYTE(c >> 16);
}

}  // namespace zv

namespace zv {

struct TPoint {
    LONG X = 0;
    LONG Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
    LONG Left = 0;
    LONG Top = 0;
    LONG Right = 0;
    LONG Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

constexpr TRect Rect(LONG Left, LONG Top, LONG Right, LONG Bottom) {
    return TRect{Left, Top, Right, Bottom};
}

}  // namespace zv
