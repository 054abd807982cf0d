// Device contexts: what they hold, what selecting gives back, what cannot be deleted, the failure seam.
#include <gtest/gtest.h>

#include "platform/gdi/DeviceContext.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

// Checks what a device context holds from its creation to its deletion, mostly by selecting an
// object and looking at which one comes back. A selected object is refused deletion, so the tests
// keep to an order: put the old object back or delete the context, and only then delete the
// object. Comparing live counts at the end shows whether that order left anything over. The last
// test makes chosen acquisitions fail and expects the ones around them to succeed.
TEST(DeviceContext, AMemoryContextStartsWithTheStockObjectsAndCountsAsLive) {
    const test::TLiveObjects before;
    const int contexts = LiveDeviceContextCount();
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(LiveDeviceContextCount(), contexts + 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    // With no bitmap chosen, a memory context holds a stock one of 1 by 1 pixel and 1 bit.
    auto* stock = static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP));
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(stock->Width, 1);
    EXPECT_EQ(stock->BitCount, 1);
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    EXPECT_FALSE(DeleteObject(dc)) << "DeleteDC frees device contexts";
    EXPECT_TRUE(DeleteDC(dc));
    // The handle is dead after the first call, so a second one reports failure.
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_EQ(test::TLiveObjects(), before);
}

TEST(DeviceContext, TheScreenIsReleasedNotDeletedAndHasNoSurface) {
    const test::TLiveObjects before;
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    // Any non-null pointer serves as a window here; only the screen, asked for with null, has a
    // context.
    int window = 0;
    EXPECT_EQ(GetDC(&window), nullptr);
    EXPECT_EQ(GetCurrentObject(screen, OBJ_BITMAP), nullptr);
    // Starts away from the empty rectangle, so the comparison shows that GetClipBox wrote to it.
    TRect box{1, 1, 1, 1};
    EXPECT_TRUE(GetClipBox(screen, &box));
    EXPECT_EQ(box, TRect{});
    HBITMAP bitmap = CreateBitmap(2, 2, 24);
    // The screen has no surface to replace, so a bitmap cannot be selected into it.
    EXPECT_EQ(SelectObject(screen, bitmap), nullptr);
    EXPECT_FALSE(DeleteDC(screen));
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
    DeleteObject(bitmap);
    EXPECT_EQ(test::TLiveObjects(), before);
}

TEST(DeviceContext, SelectingReturnsTheReplacedObjectAndASelectedObjectCannotBeDeleted) {
    const test::TLiveObjects before;
    HDC dc = CreateCompatibleDC(nullptr);
    HDC other = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(4, 3, 8);
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(1, 2, 3));
    HBRUSH brush = CreateSolidBrush(RGB(4, 5, 6));
    // Kept so that it can be selected again later, which is what sets the bitmap free.
    HGDIOBJ stockBitmap = GetCurrentObject(dc, OBJ_BITMAP);

    EXPECT_EQ(SelectObject(dc, bitmap), stockBitmap);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr) << "a bitmap is held by one device context";
    EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_EQ(SelectObject(dc, stockBitmap), bitmap);
    // The object given back equals the one now in dc, so both contexts started with the same stock
    // bitmap.
    EXPECT_EQ(SelectObject(other, bitmap), GetCurrentObject(dc, OBJ_BITMAP)) << "free again";
    // The bitmap is still selected in this context, and deleting the context releases it for the
    // DeleteObject that follows.
    EXPECT_TRUE(DeleteDC(other)) << "deleting a context leaves its objects to their owners";
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(dc));
    // Pen and brush were never deselected, so they can be deleted only now that dc is gone.
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects are left alone";
    EXPECT_TRUE(IsLiveObject(GetStockObject(WHITE_BRUSH)));
    EXPECT_EQ(test::TLiveObjects(), before);
}

TEST(DeviceContext, SelectPaletteReturnsTheReplacedPaletteAndRealizeCountsItsEntries) {
    const test::TLiveObjects before;
    const PALETTEENTRY entries[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    HPALETTE palette = CreatePalette(entries, 3);
    HDC dc = CreateCompatibleDC(nullptr);
    // The third argument ends up in BackgroundPalette, and the later call with false clears it
    // again.
    HPALETTE original = SelectPalette(dc, palette, true);
    EXPECT_EQ(original, GetStockObject(DEFAULT_PALETTE));
    EXPECT_TRUE(dc->BackgroundPalette);
    EXPECT_EQ(RealizePalette(dc), 3u);
    EXPECT_FALSE(DeleteObject(palette));
    EXPECT_EQ(SelectPalette(dc, nullptr, true), nullptr) << "no palette: nothing changes";
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), palette);
    // Putting the first palette back frees the other one for deletion, which was refused while it
    // was selected.
    EXPECT_EQ(SelectPalette(dc, original, false), palette);
    EXPECT_FALSE(dc->BackgroundPalette);
    EXPECT_EQ(RealizePalette(nullptr), GDI_ERROR);
    EXPECT_TRUE(DeleteObject(palette));
    DeleteDC(dc);
    EXPECT_EQ(test::TLiveObjects(), before);
}

TEST(DeviceContext, StretchModeAndClipRectangle) {
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
    // An unknown mode gives 0 and changes nothing: the next call still returns COLORONCOLOR as the
    // mode it replaced.
    EXPECT_EQ(SetStretchBltMode(dc, 9), 0);
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), COLORONCOLOR);
    EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);
    EXPECT_EQ(SetStretchBltMode(nullptr, COLORONCOLOR), 0);

    HBITMAP bitmap = CreateDrawingSurface(10, 8);
    HGDIOBJ old = SelectObject(dc, bitmap);
    TRect box;
    GetClipBox(dc, &box);
    EXPECT_EQ(box, (TRect{0, 0, 10, 8}));
    // Cut to the 10 by 8 surface, (-3, 2, 6, 20) becomes (0, 2, 6, 8).
    SetClipRect(dc, TRect{-3, 2, 6, 20});
    GetClipBox(dc, &box);
    EXPECT_EQ(box, (TRect{0, 2, 6, 8})) << "the clip rectangle within the surface";
    // Begins at column 12, past the width of 10, so nothing is left and the box is empty.
    SetClipRect(dc, TRect{12, 0, 14, 3});
    GetClipBox(dc, &box);
    EXPECT_EQ(box, TRect{});
    ResetClipRect(dc);
    GetClipBox(dc, &box);
    EXPECT_EQ(box, (TRect{0, 0, 10, 8}));
    // The bitmap has to leave the context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST(DeviceContext, TheFailureSeamFailsContextsAndBitmapsWithNothingLeftBehind) {
    const test::TLiveObjects before;
    {
        // Only the second context asked for fails, here the one from GetDC. The third succeeds, so
        // a failure strikes once and is then used up.
        TScopedFailure failure(2, static_cast<unsigned>(TResourceKind::DeviceContext));
        HDC first = CreateCompatibleDC(nullptr);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(GetDC(nullptr), nullptr);
        HDC third = CreateCompatibleDC(nullptr);
        EXPECT_NE(third, nullptr);
        DeleteDC(first);
        DeleteDC(third);
    }
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{40, 3, 3, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    for (int n = 1; n <= 3; ++n) {
        TScopedFailure failure(n, static_cast<unsigned>(TResourceKind::Bitmap));
        void* bits = &info;
        // The elements of a braced list are evaluated from left to right, so the nth acquisition
        // is made[n - 1]. Arguments of an ordinary call would not promise that order.
        HBITMAP made[3] = {CreateBitmap(3, 3, 4), CreateDrawingSurface(3, 3),
                           CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)};
        // With n = 2, for example, only made[1], the drawing surface, is null.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(made[i] == nullptr, i == n - 1) << "acquisition " << n << ", bitmap " << i;
        if (n == 3) {
            // Only the third bitmap is a DIB section, so only its failure has to reset the
            // pointer.
            EXPECT_EQ(bits, nullptr);
        }
        for (HBITMAP bitmap : made)
            if (bitmap != nullptr) DeleteObject(bitmap);
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

}  // namespace
}  // namespace zv
