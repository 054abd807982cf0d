// The sequences of drawing calls a DIB graphic makes: drawing itself through a canvas, a canvas whose DIB
// section lies over the image's pixel memory, and giving its image to a bitmap and taking one from it.
// Pixel memory is a mapping with its view, as the image storage holds it.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/system/FileMapping.h"
#include "tests/platform/DibFixture.h"
#include "tests/platform/SurfaceFixture.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::ColorOf;
using test::Quad;

// An 8-bit image as the storage holds it: header and 256 colour slots, pixels in a mapping.
struct TStoredImage {
    TStoredImage(int Width, int Height, int BitCount, int Colors) {
        Header = BITMAPINFOHEADER{40, Width, Height, 1, WORD(BitCount), BI_RGB, 0, 0, 0, DWORD(Colors), 0};
        for (int i = 0; i < Colors; ++i)
            Table[i] = Quad(BYTE(i * 40), BYTE(200 - i * 30), BYTE(i * 17 + 3));
        Size = std::uint32_t(test::RowBytes(Width, BitCount) * std::size_t(Height));
        Mapping = CreateFileMapping(Size);
        Bits = static_cast<std::uint8_t*>(MapViewOfFile(Mapping, 0, 0));
    }
    ~TStoredImage() {
        UnmapViewOfFile(Bits);
        CloseHandle(Mapping);
        if (Palette != nullptr) DeleteObject(Palette);
    }
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(&Header); }
    HPALETTE GetPalette() {
        if (Palette == nullptr && Header.biClrUsed != 0) {
            std::vector<PALETTEENTRY> entries;
            for (DWORD i = 0; i < Header.biClrUsed; ++i)
                entries.push_back(PALETTEENTRY{Table[i].rgbRed, Table[i].rgbGreen, Table[i].rgbBlue, 0});
            Palette = CreatePalette(entries.data(), int(entries.size()));
        }
        return Palette;
    }

    BITMAPINFOHEADER Header{};
    RGBQUAD Table[256]{};
    std::uint32_t Size = 0;
    HANDLE Mapping = nullptr;
    std::uint8_t* Bits = nullptr;
    HPALETTE Palette = nullptr;
};

// Draw's direct path: the image's palette as a background palette, COLORONCOLOR, one StretchDIBits with
// the canvas's CopyMode, then both restored.
void DrawDirect(TStoredImage& Image, TCanvas& Canvas, const TRect& Rect) {
    HDC dc = Canvas.GetHandle();
    HPALETTE replaced = nullptr;
    HPALETTE palette = Image.GetPalette();
    if (palette != nullptr) {
        replaced = SelectPalette(dc, palette, true);
        RealizePalette(dc);
    }
    const int mode = SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, 0, 0,
                  Image.Header.biWidth, std::abs(Image.Header.biHeight), Image.Bits, Image.Info(),
                  DIB_RGB_COLORS, Canvas.GetCopyMode());
    SetStretchBltMode(dc, mode);
    if (palette != nullptr) SelectPalette(dc, replaced, true);
}

TEST(CallSequences, DrawingAnImageLeavesTheCanvasAsItFoundIt) {
    const test::TLiveObjects before;
    {
        TStoredImage image(3, 2, 8, 4);
        const std::uint8_t rows[8] = {0, 1, 2, 0, 3, 2, 1, 0};  // bottom row first
        std::memcpy(image.Bits, rows, 8);
        test::TSurfaceDC window(CreateDrawingSurface(6, 2));
        TCanvas canvas;
        canvas.SetHandle(window.DC());
        SetClipRect(window.DC(), TRect{0, 0, 4, 2});  // the part being repainted
        DrawDirect(image, canvas, TRect{0, 0, 6, 2});
        const COLORREF c[4] = {ColorOf(image.Table[0]), ColorOf(image.Table[1]), ColorOf(image.Table[2]),
                               ColorOf(image.Table[3])};
        EXPECT_EQ(window.Colors(),
                  (std::vector<COLORREF>{c[3], c[3], c[2], c[2], 0, 0, c[0], c[0], c[1], c[1], 0, 0}));
        EXPECT_EQ(GetCurrentObject(window.DC(), OBJ_PAL), GetStockObject(DEFAULT_PALETTE));
        EXPECT_EQ(GetStretchBltMode(window.DC()), BLACKONWHITE);
        canvas.SetHandle(nullptr);
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

TEST(CallSequences, ADIBCanvasDrawsStraightIntoTheImagesPixelMemory) {
    const test::TLiveObjects before;
    {
        TStoredImage image(5, 3, 8, 4);
        // Creation: memory context, the image's own palette, a DIB section over the mapping at offset 0.
        HDC memDC = CreateCompatibleDC(nullptr);
        ASSERT_NE(memDC, nullptr);
        HPALETTE oldPalette = SelectPalette(memDC, image.GetPalette(), true);
        RealizePalette(memDC);
        void* bits = nullptr;
        HBITMAP section = CreateDIBSection(memDC, image.Info(), DIB_RGB_COLORS, &bits, image.Mapping, 0);
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(bits, image.Bits) << "no copy: the same pixels";
        HGDIOBJ oldBitmap = SelectObject(memDC, section);
        TCanvas canvas;
        canvas.SetHandle(memDC);

        canvas.GetBrush()->SetColor(TColor(ColorOf(image.Table[2])));
        canvas.FillRect(TRect{1, 0, 4, 1});  // the top row: stored last
        EXPECT_EQ(std::memcmp(image.Bits + 16, "\0\2\2\2\0", 5), 0) << "the storage's bytes change at once";
        canvas.SetPixels(0, 2, TColor(ColorOf(image.Table[3]) + 0x010101));
        EXPECT_EQ(image.Bits[0], 3) << "nearest colour-table entry";

        // Destruction: the section out and deleted, the canvas's objects out, the palette back, the context
        // gone.
        SelectObject(memDC, oldBitmap);
        EXPECT_TRUE(DeleteObject(section));
        canvas.SetHandle(nullptr);
        SelectPalette(memDC, oldPalette, true);
        EXPECT_TRUE(DeleteDC(memDC));
        EXPECT_EQ(image.Bits[16 + 1], 2) << "the drawing stays in the pixel memory";
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

TEST(CallSequences, AnImageGoesIntoABitmapAndComesBackWithItsIndices) {
    const test::TLiveObjects before;
    {
        TStoredImage image(4, 3, 8, 4);
        for (std::uint32_t i = 0; i < image.Size; ++i)
            image.Bits[i] = std::uint8_t(i % 4);
        // AssignTo a bitmap: height, width, pixel format, a copy of the palette, one StretchDIBits.
        TBitmap bitmap;
        bitmap.SetHeight(3);
        bitmap.SetWidth(4);
        bitmap.SetPixelFormat(pf8bit);
        bitmap.SetPalette(CopyPalette(image.GetPalette()));
        EXPECT_EQ(StretchDIBits(bitmap.GetCanvas()->GetHandle(), 0, 0, 4, 3, 0, 0, 4, 3, image.Bits,
                                image.Info(), DIB_RGB_COLORS, SRCCOPY),
                  3);

        // Assign from the bitmap: its BITMAP record, then GetDIBits on the screen's context with the
        // bitmap's palette selected, into a new image of the same depth and no colour table yet.
        BITMAP record{};
        ASSERT_EQ(GetObject(bitmap.GetHandle(), sizeof record, &record), int(sizeof record));
        EXPECT_EQ(record.bmPlanes * record.bmBitsPixel, 8);
        TStoredImage copy(record.bmWidth, record.bmHeight, 8, 0);
        HDC screen = GetDC(nullptr);
        HPALETTE replaced = SelectPalette(screen, bitmap.GetPalette(), true);
        RealizePalette(screen);
        EXPECT_EQ(
            GetDIBits(screen, bitmap.GetHandle(), 0, record.bmHeight, copy.Bits, copy.Info(), DIB_RGB_COLORS),
            3);
        SelectPalette(screen, replaced, true);
        ReleaseDC(nullptr, screen);
        EXPECT_EQ(copy.Header.biClrUsed, 0u) << "the library sets 256 itself";
        EXPECT_EQ(std::memcmp(copy.Bits, image.Bits, image.Size), 0);
        EXPECT_EQ(std::memcmp(copy.Table, image.Table, 4 * 4), 0);
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

}  // namespace
}  // namespace zv
