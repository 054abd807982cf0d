// A bitmap selected into a memory device context for the length of a test, and its pixels as colours.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi/DeviceContext.h"
#include "tests/platform/DibFixture.h"

namespace zv::test {

class TSurfaceDC {
  public:
    explicit TSurfaceDC(HBITMAP Bitmap) : FBitmap(Bitmap) {
        FDC = CreateCompatibleDC(nullptr);
        FOld = SelectObject(FDC, FBitmap);
    }
    ~TSurfaceDC() {
        SelectObject(FDC, FOld);
        DeleteDC(FDC);
        DeleteObject(FBitmap);
    }
    TSurfaceDC(const TSurfaceDC&) = delete;
    TSurfaceDC& operator=(const TSurfaceDC&) = delete;

    HDC DC() const { return FDC; }
    HBITMAP Bitmap() const { return FBitmap; }

    // Every pixel's colour, row by row from the top.
    std::vector<COLORREF> Colors() const {
        std::vector<COLORREF> colors;
        for (int y = 0; y < FBitmap->Height; ++y)
            for (int x = 0; x < FBitmap->Width; ++x)
                colors.push_back(ShownColor(FBitmap, x, y));
        return colors;
    }
    // Sets every pixel of a 24- or 32-bit surface to one colour, straight into its bytes.
    void Paint(COLORREF Color) {
        for (int y = 0; y < FBitmap->Height; ++y)
            for (int x = 0; x < FBitmap->Width; ++x) {
                std::uint8_t* p = FBitmap->Row(y) + x * (FBitmap->BitCount / 8);
                p[0] = GetBValue(Color);
                p[1] = GetGValue(Color);
                p[2] = GetRValue(Color);
            }
    }

  private:
    HBITMAP FBitmap;
    HDC FDC;
    HGDIOBJ FOld;
};

}  // namespace zv::test
