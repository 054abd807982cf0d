// Small pictures for the drawing tests, written out as DIBs of any depth (RLE included) by a plain encoder
// of the tests' own, and read back from bitmaps byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/GdiBitmap.h"
#include "platform/system/WinTypes.h"

namespace zv::test {

inline RGBQUAD Quad(BYTE Red, BYTE Green, BYTE Blue) {
    return RGBQUAD{Blue, Green, Red, 0};
}

inline COLORREF ColorOf(const RGBQUAD& q) {
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// A picture: for an indexed one the colour-table index of every pixel, otherwise its colour.
struct TTestImage {
    int Width = 0;
    int Height = 0;
    std::vector<RGBQUAD> Colors;        // empty: true colour
    std::vector<std::uint32_t> Pixels;  // row 0 is the top row; an index or a COLORREF

    std::uint32_t At(int X, int Y) const { return Pixels[std::size_t(Y) * Width + X]; }
    COLORREF ColorAt(int X, int Y) const { return Colors.empty() ? At(X, Y) : ColorOf(Colors[At(X, Y)]); }
};

// Indices (X * 7 + Y * 3 + Y / 2) mod Count over a table of Count distinct colours.
inline TTestImage IndexedImage(int Width, int Height, int Count) {
    TTestImage image{Width, Height, {}, {}};
    for (int i = 0; i < Count; ++i)
        image.Colors.push_back(Quad(BYTE(i * 37 + 11), BYTE(255 - i * 23), BYTE(i * 61 + 5)));
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.Pixels.push_back(std::uint32_t((x * 7 + y * 3 + y / 2) % Count));
    return image;
}

inline TTestImage TrueColorImage(int Width, int Height) {
    TTestImage image{Width, Height, {}, {}};
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.Pixels.push_back(RGB(BYTE(x * 40 + 3), BYTE(y * 50 + 7), BYTE((x ^ y) * 30 + 1)));
    return image;
}

// A DIB: the BITMAPINFO (header and colour table) and the pixel bytes.
struct TTestDIB {
    std::vector<std::uint8_t> InfoBytes;
    std::vector<std::uint8_t> Bits;

    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(InfoBytes.data()); }
    BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(InfoBytes.data()); }
};

inline std::size_t RowBytes(int Width, int BitCount) {
    return std::size_t((Width * BitCount + 31) / 32 * 4);
}

// Sets pixel X of a stored row of BitCount bits to Value (an index, or a COLORREF for 16, 24 and 32).
inline void PutPixel(std::uint8_t* Row, int X, int BitCount, std::uint32_t Value) {
    switch (BitCount) {
        case 1:
            Row[X / 8] = std::uint8_t(Row[X / 8] | (Value & 1) << (7 - X % 8));
            break;
        case 4:
            Row[X / 2] = std::uint8_t(Row[X / 2] | (Value & 15) << (X % 2 ? 0 : 4));
            break;
        case 8:
            Row[X] = std::uint8_t(Value);
            break;
        case 16: {
            const unsigned v =
                ((GetRValue(Value) >> 3) << 10) | ((GetGValue(Value) >> 3) << 5) | (GetBValue(Value) >> 3);
            Row[2 * X] = std::uint8_t(v);
            Row[2 * X + 1] = std::uint8_t(v >> 8);
            break;
        }
        default: {
            std::uint8_t* p = Row + X * (BitCount / 8);
            p[0] = GetBValue(Value);
            p[1] = GetGValue(Value);
            p[2] = GetRValue(Value);
            break;
        }
    }
}

// The run-length stream of the picture's stored rows: equal neighbours become encoded runs, other
// stretches absolute runs of 3 or more pixels (shorter ones runs of one), every row closed by an end of
// line and the stream by an end of bitmap. RLE4 runs here always repeat one colour.
inline std::vector<std::uint8_t> EncodeRunLength(const TTestImage& Image, bool Rle4, bool TopDown) {
    std::vector<std::uint8_t> out;
    for (int k = 0; k < Image.Height; ++k) {
        const int y = TopDown ? k : Image.Height - 1 - k;
        int x = 0;
        while (x < Image.Width) {
            int run = 1;
            while (x + run < Image.Width && run < 200 && Image.At(x + run, y) == Image.At(x, y))
                ++run;
            if (run >= 2) {
                const std::uint32_t v = Image.At(x, y);
                out.push_back(std::uint8_t(run));
                out.push_back(std::uint8_t(Rle4 ? v << 4 | v : v));
                x += run;
                continue;
            }
            int literal = 1;
            while (
                x + literal < Image.Width && literal < 100 &&
                !(x + literal + 1 < Image.Width && Image.At(x + literal, y) == Image.At(x + literal + 1, y)))
                ++literal;
            if (literal < 3) {
                for (int i = 0; i < literal; ++i) {
                    out.push_back(1);
                    out.push_back(std::uint8_t(Rle4 ? Image.At(x + i, y) << 4 : Image.At(x + i, y)));
                }
            } else {
                out.push_back(0);
                out.push_back(std::uint8_t(literal));
                std::vector<std::uint8_t> data;
                for (int i = 0; i < literal; ++i) {
                    if (!Rle4)
                        data.push_back(std::uint8_t(Image.At(x + i, y)));
                    else if (i % 2 == 0)
                        data.push_back(std::uint8_t(Image.At(x + i, y) << 4));
                    else
                        data.back() = std::uint8_t(data.back() | Image.At(x + i, y));
                }
                if (data.size() % 2) data.push_back(0);
                out.insert(out.end(), data.begin(), data.end());
            }
            x += literal;
        }
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

inline TTestDIB EncodeDIB(const TTestImage& Image, int BitCount, DWORD Compression = BI_RGB,
                          bool TopDown = false) {
    TTestDIB dib;
    dib.InfoBytes.resize(sizeof(BITMAPINFOHEADER) + 4 * Image.Colors.size());
    BITMAPINFOHEADER& h = dib.Header();
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = Image.Width;
    h.biHeight = TopDown ? -Image.Height : Image.Height;
    h.biPlanes = 1;
    h.biBitCount = WORD(BitCount);
    h.biCompression = Compression;
    h.biClrUsed = DWORD(Image.Colors.size());
    if (!Image.Colors.empty())
        std::memcpy(dib.InfoBytes.data() + sizeof(BITMAPINFOHEADER), Image.Colors.data(),
                    4 * Image.Colors.size());
    if (Compression != BI_RGB) {
        dib.Bits = EncodeRunLength(Image, Compression == BI_RLE4, TopDown);
        dib.Header().biSizeImage = DWORD(dib.Bits.size());
        return dib;
    }
    const std::size_t stride = RowBytes(Image.Width, BitCount);
    dib.Bits.assign(stride * Image.Height, 0);
    for (int y = 0; y < Image.Height; ++y) {
        std::uint8_t* row = dib.Bits.data() + stride * std::size_t(TopDown ? y : Image.Height - 1 - y);
        for (int x = 0; x < Image.Width; ++x)
            PutPixel(row, x, BitCount, Image.At(x, y));
    }
    dib.Header().biSizeImage = DWORD(dib.Bits.size());
    return dib;
}

// The stored value of a bitmap's pixel: an index, the 5-5-5 word, or the colour as a COLORREF.
inline std::uint32_t RawPixel(HBITMAP Bitmap, int X, int Y) {
    const std::uint8_t* row =
        Bitmap->Bits + std::ptrdiff_t(Bitmap->TopDown ? Y : Bitmap->Height - 1 - Y) * Bitmap->Stride;
    switch (Bitmap->BitCount) {
        case 1:
            return (row[X / 8] >> (7 - X % 8)) & 1;
        case 4:
            return (row[X / 2] >> (X % 2 ? 0 : 4)) & 15;
        case 8:
            return row[X];
        case 16:
            return std::uint32_t(row[2 * X] | row[2 * X + 1] << 8);
        default: {
            const std::uint8_t* p = row + X * (Bitmap->BitCount / 8);
            return RGB(p[2], p[1], p[0]);
        }
    }
}

// The colour a bitmap's pixel shows.
inline COLORREF ShownColor(HBITMAP Bitmap, int X, int Y) {
    const std::uint32_t v = RawPixel(Bitmap, X, Y);
    switch (Bitmap->BitCount) {
        case 1:
        case 4:
        case 8:
            return ColorOf(Bitmap->Colors.at(v));
        case 16:
            return RGB(BYTE((v >> 10 & 31) << 3), BYTE((v >> 5 & 31) << 3), BYTE((v & 31) << 3));
        default:
            return v;
    }
}

}  // namespace zv::test
