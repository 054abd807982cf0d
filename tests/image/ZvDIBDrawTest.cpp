// Drawing a TZvDIB, the canvas that draws into one, and the exchange with TBitmap.
#include <gtest/gtest.h>

#include <functional>

#include "image/ZvDIB.h"
#include "image/ZvDIBCanvas.h"
#include "image/storage/DIBErrors.h"
#include "platform/graphics/Bitmap.h"
#include "platform/system/FailureInjection.h"
#include "tests/platform/SurfaceFixture.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::TLiveObjects;
using test::TSurfaceDC;

// Rows read 0 1 2 3 0 and 2 3 0 1 2: neighbours across differ by 1 and neighbours down by 2,
// modulo 4, so a pixel drawn one place off shows a wrong colour.
int CheckerIndex(int x, int y) {
    return (x + 2 * y) % 4;
}
int RunIndex(int x, int y) {
    return (x / 8 + y) % 4;
}  // runs of eight, which encode at 4 and 8 bits

// Must stay in step with the palette that MakeIndexed sets, since the tests take it as the
// expected colour. Entry 3, for example, is (30, 60, 252).
COLORREF EntryColor(int i) {
    return RGB(BYTE(10 * i), BYTE(20 * i), BYTE(255 - i));
}
COLORREF IndexedColor(int x, int y) {
    return EntryColor(CheckerIndex(x, y));
}

// An 8-bit image of W x H whose pixel (x, y from the top) is Index(x, y), entry i of its four colours
// (10i, 20i, 255 - i).
void MakeIndexed(TZvDIB& dib, int w, int h, int (*Index)(int, int) = CheckerIndex) {
    // The order matters: a new width or height gives a zero-filled image with a cleared palette,
    // so colours and pixels can be written only once the size stands. The depth is left at the 8
    // bits a new image has.
    dib.SetWidth(w);
    dib.SetHeight(h);
    dib.SetPaletteSize(4);
    for (int i = 0; i < 4; ++i)
        dib.SetColors(i, static_cast<TColor>(RGB(BYTE(10 * i), BYTE(20 * i), BYTE(255 - i))));
    // Taken after the setters, because they can replace the storage and would leave an earlier
    // reference dangling.
    TZvDIBRecord& r = dib.InternalDIB()->FDIB;
    // The height is positive, so rows are stored bottom-up: in an image of 4 x 2, pixel (0, 0)
    // goes to stored row 1, which is byte 4.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            r.Bits[(h - 1 - y) * LineSize(w, 8) + x] = BYTE(Index(x, y));
}

// Draws onto a fresh surface of W x H and returns its pixels row by row from the top, so pixel (x,
// y) is element y * w + x. Pixels that nothing is drawn on come back black.
std::vector<COLORREF> Draw(TZvDIB& dib, int w, int h, const TRect& rect) {
    TSurfaceDC surface(CreateDrawingSurface(w, h));
    TCanvas canvas;
    canvas.SetHandle(surface.DC());
    dib.Draw(&canvas, rect);
    canvas.SetHandle(nullptr);
    return surface.Colors();
}

TEST(ZvDIBDraw, DrawsTheWholeImageAndRestoresPaletteAndStretchMode) {
    TZvDIB dib;
    MakeIndexed(dib, 5, 3);
    TSurfaceDC surface(CreateDrawingSurface(5, 3));
    // HALFTONE is not the mode a DC starts with, so finding it afterwards shows that the caller's
    // own setting is there again and not a default.
    SetStretchBltMode(surface.DC(), HALFTONE);
    HGDIOBJ palette = GetCurrentObject(surface.DC(), OBJ_PAL);
    TCanvas canvas;
    canvas.SetHandle(surface.DC());
    dib.Draw(&canvas, Rect(0, 0, 5, 3));
    EXPECT_EQ(GetStretchBltMode(surface.DC()), HALFTONE);
    EXPECT_EQ(GetCurrentObject(surface.DC(), OBJ_PAL), palette);
    canvas.SetHandle(nullptr);
    const auto colors = surface.Colors();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(colors[std::size_t(y * 5 + x)], IndexedColor(x, y)) << x << "," << y;
}

TEST(ZvDIBDraw, ScalesWithColourOnColourAndMirrors) {
    TZvDIB dib;
    MakeIndexed(dib, 2, 2);
    // Each source pixel covers 2 x 2 target pixels. Element 8 is x = 0, y = 2 and so shows source
    // pixel (0, 1). The expected values are exact palette colours, which a mode that blends
    // neighbours need not give.
    const auto doubled = Draw(dib, 4, 4, Rect(0, 0, 4, 4));
    EXPECT_EQ(doubled[0], IndexedColor(0, 0));
    EXPECT_EQ(doubled[1], IndexedColor(0, 0));
    EXPECT_EQ(doubled[2], IndexedColor(1, 0));
    EXPECT_EQ(doubled[8], IndexedColor(0, 1));
    // The left edge 2 lies right of the right edge 0, so the width is -2 and target column 0 shows
    // source column 1.
    const auto mirrored = Draw(dib, 2, 2, Rect(2, 0, 0, 2));
    EXPECT_EQ(mirrored[0], IndexedColor(1, 0));
    EXPECT_EQ(mirrored[1], IndexedColor(0, 0));
}

TEST(ZvDIBDraw, ATrueColourImageDrawsWithoutAPaletteAndAnUnknownModeDrawsNothing) {
    TZvDIB dib;
    dib.SetBitCount(24);
    std::fill_n(dib.InternalDIB()->FDIB.Bits, dib.InternalDIB()->FDIB.Size, 0x80);
    const int palettes = LivePaletteCount();
    EXPECT_EQ(Draw(dib, 1, 1, Rect(0, 0, 1, 1))[0], RGB(128, 128, 128));
    EXPECT_EQ(LivePaletteCount(), palettes);
    // The image is still grey, so a black pixel can only be the untouched surface.
    dib.SetHalfToneMode(static_cast<TZvHalfToneMode>(3));
    EXPECT_EQ(Draw(dib, 1, 1, Rect(0, 0, 1, 1))[0], RGB(0, 0, 0));
}

TEST(ZvDIBDraw, AnEmptyRectangleInAHalfToneModeDrawsAndCreatesNothing) {
    InitializeZvDIB();
    TZvDIB dib;
    MakeIndexed(dib, 3, 3);
    dib.SetHalfToneMode(zvhmHalfTone);
    TSurfaceDC surface(CreateDrawingSurface(3, 3));
    TCanvas canvas;
    canvas.SetHandle(surface.DC());
    const TLiveObjects before;
    // Set to fail at the thousandth acquisition, which two draws that should make none do not
    // reach; its use here is to have acquisitions counted.
    TScopedFailure counting(1000);
    dib.Draw(&canvas, Rect(1, 0, 1, 3));
    dib.Draw(&canvas, Rect(0, 2, 3, 2));
    EXPECT_EQ(FailureInjection::Acquisitions(), 0);
    EXPECT_EQ(TLiveObjects(), before);
    canvas.SetHandle(nullptr);
    FinalizeZvDIB();
}

// The halftone modes draw what halftoning the image scaled to the rectangle gives.
TEST(ZvDIBDraw, HalfToneModesDrawTheHalftoneOfTheScaledImage) {
    InitializeZvDIB();
    for (TZvHalfToneMode mode : {zvhmHalfTone, zvhmHalfToneBW}) {
        SCOPED_TRACE(int(mode));
        TZvDIB dib;
        dib.SetBitCount(24);
        dib.SetWidth(6);
        dib.SetHeight(4);
        for (int i = 0; i < dib.InternalDIB()->FDIB.Size; ++i)
            dib.InternalDIB()->FDIB.Bits[i] = BYTE(i * 29);
        const TLiveObjects before;
        for (const TRect& rect : {Rect(0, 0, 6, 4), Rect(0, 0, 9, 7), Rect(9, 7, 0, 0)}) {
            // What the mode must show: the image scaled (and mirrored) directly, halftoned, drawn one to one.
            const int w = std::abs(rect.Right - rect.Left), h = std::abs(rect.Bottom - rect.Top);
            TZvDIB scaled;
            scaled.SetBitCount(24);
            scaled.SetWidth(w);
            scaled.SetHeight(h);
            {
                // The canvas works directly in the storage of scaled, so it must be gone before
                // SetPixelFormat below replaces that image.
                TZvDIBCanvas canvas(&scaled);
                canvas.StretchDraw(Rect(rect.Right < rect.Left ? w : 0, rect.Bottom < rect.Top ? h : 0,
                                        rect.Right < rect.Left ? 0 : w, rect.Bottom < rect.Top ? 0 : h),
                                   &dib);
            }
            scaled.SetPixelFormat(mode == zvhmHalfTone ? zvpfHalfTone : zvpfHalfToneBW);
            const auto expected = Draw(scaled, w, h, Rect(0, 0, w, h));

            dib.SetHalfToneMode(mode);
            EXPECT_EQ(Draw(dib, w, h, rect), expected);
            EXPECT_EQ(dib.GetHalfToneMode(), mode);
            // The next round draws dib into its reference image, which has to come from the plain
            // picture and not from one already halftoned.
            dib.SetHalfToneMode(zvhmNone);
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
    FinalizeZvDIB();
}

TEST(ZvDIBDraw, AHalfToneDrawThatFailsLeavesTheImageAndItsMode) {
    InitializeZvDIB();
    TZvDIB dib;
    MakeIndexed(dib, 4, 4);
    dib.GetPalette();  // the image's own palette and the shared one exist before the objects are counted
    dib.SetHalfToneMode(zvhmHalfToneBW);
    dib.GetPalette();
    TSurfaceDC surface(CreateDrawingSurface(4, 4));
    TCanvas canvas;
    canvas.SetHandle(surface.DC());
    const TLiveObjects before;
    // A copy of the record keeps the address of the pixel memory, so the check in the loop is for
    // the same block, not for equal pixels.
    const TZvDIBRecord old = dib.InternalDIB()->FDIB;
    // Round n makes the n-th acquisition fail. The number needed is not written down: the loop
    // ends with the first round whose draw finishes before reaching n, after every earlier
    // acquisition has failed once.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        TScopedFailure failure(n);
        try {
            dib.Draw(&canvas, Rect(0, 0, 4, 4));
        } catch (const EOutOfResources&) {
        }
        if (!FailureInjection::Fired()) break;
        EXPECT_EQ(dib.GetHalfToneMode(), zvhmHalfToneBW);
        EXPECT_EQ(dib.InternalDIB()->FDIB.Bits, old.Bits);
        EXPECT_EQ(TLiveObjects(), before);
    }
    canvas.SetHandle(nullptr);
    FinalizeZvDIB();
}

TEST(ZvDIBCanvas, DrawsIntoTheStorageAtOnceAndNotifiesOnceAtTheEnd) {
    const TLiveObjects before;
    {
        TZvDIB dib;
        MakeIndexed(dib, 4, 2);
        TZvDIB sharer;
        sharer.Assign(&dib);
        int changes = 0;
        dib.OnChange = [&](TObject*) { ++changes; };
        {
            TZvDIBCanvas canvas(&dib);
            EXPECT_NE(dib.InternalDIB(), sharer.InternalDIB()) << "the canvas draws into a private copy";
            canvas.SetPixels(0, 0, static_cast<TColor>(IndexedColor(3, 0)));  // the colour of entry 3
            EXPECT_EQ(dib.InternalDIB()->FDIB.Bits[LineSize(4, 8)], 3)
                << "the top row is the last stored row";
            EXPECT_EQ(changes, 0);
        }
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(sharer.InternalDIB()->FDIB.Bits[LineSize(4, 8)], 0) << "the other holder keeps its pixels";
    }
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(ZvDIBCanvas, FailuresReleaseWhatWasMadeAndStillNotify) {
    TZvDIB rle;
    rle.InternalDIB()->FDIB.Header.biCompression = BI_RLE8;
    TZvDIB plain;
    // The kinds limit which acquisitions failAt counts, so 1 with the bitmap kinds passes the
    // device context and hits the DIB section. The image plain serves twice, which also shows that
    // it is usable after a failure.
    struct Case {
        const char* name;
        TZvDIB* dib;
        int failAt;  // 0: no injected failure
        unsigned kinds;
    } cases[] = {
        {"an RLE image", &rle, 0, 0},
        {"no memory device context", &plain, 1, unsigned(TResourceKind::DeviceContext)},
        {"no DIB section", &plain, 1, unsigned(TResourceKind::Bitmap) | unsigned(TResourceKind::MapView)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int changes = 0;
        c.dib->OnChange = [&](TObject*) { ++changes; };
        c.dib->GetPalette();  // its palette is cached in the storage, not made for the canvas
        const TLiveObjects before;
        {
            TScopedFailure failure(c.failAt, c.kinds);
            // The constructor raises, so the caller gets no canvas to close: releasing what was
            // made and the single notification have to happen on the way out.
            EXPECT_EQ(test::MessageOf<EOutOfResources>([&] { TZvDIBCanvas canvas(c.dib); }),
                      "TZvDIBCanvas.Create: Cannot Create Memory DC");
        }
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(TLiveObjects(), before);
    }
}

// The storage has no 16 or 32 bits, so both become 24. White at 16 bits keeps five bits a channel,
// 31 * 8 = 248 or 0xF8, and widening does not fill the low bits.
TEST(ZvDIBBitmap, AssignFromABitmapTakesItsPixelsAtTheNearestHeldDepth) {
    struct Case {
        TPixelFormat format;
        int bitCount;
        DWORD clrUsed;
        COLORREF white;  // what the bitmap's depth keeps of white
    } cases[] = {{pf1bit, 1, 2, 0xFFFFFF},   {pf4bit, 4, 16, 0xFFFFFF},  {pf8bit, 8, 256, 0xFFFFFF},
                 {pf16bit, 24, 0, 0xF8F8F8}, {pf24bit, 24, 0, 0xFFFFFF}, {pf32bit, 24, 0, 0xFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitCount);
        const TLiveObjects before;
        {
            TBitmap bitmap;
            bitmap.SetPixelFormat(c.format);
            bitmap.SetSize(3, 2);
            // One white pixel in a corner of a black bitmap: a flipped or mirrored copy would put
            // it elsewhere among the six expected values.
            bitmap.GetCanvas()->SetPixels(0, 0, clWhite);
            TZvDIB dib;
            int changes = 0;
            dib.OnChange = [&](TObject*) { ++changes; };
            dib.Assign(&bitmap);
            EXPECT_EQ(changes, 1);
            EXPECT_EQ(dib.GetBitCount(), c.bitCount);
            EXPECT_EQ(dib.InternalDIB()->FDIB.Header.biClrUsed, c.clrUsed);
            EXPECT_EQ(dib.GetWidth(), 3);
            EXPECT_EQ(dib.InternalDIB()->FDIB.Header.biHeight, 2) << "bottom-up";
            EXPECT_EQ(Draw(dib, 3, 2, Rect(0, 0, 3, 2)), (std::vector<COLORREF>{c.white, 0, 0, 0, 0, 0}));
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(ZvDIBBitmap, AssignToABitmapGivesItTheDepthPaletteAndDecodedPixels) {
    struct Case {
        TZvPixelFormat format;
        TPixelFormat expected;
    } cases[] = {{zvpf8Bit, pf8bit},
                 {zvpf8BitRLE, pf8bit},
                 {zvpf4Bit, pf4bit},
                 {zvpf4BitRLE, pf4bit},
                 {zvpf24Bit, pf24bit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        const TLiveObjects before;
        {
            TZvDIB dib;
            MakeIndexed(dib, 32, 3, RunIndex);
            // The image is built with 8 bits, so that case needs no conversion. Its four colours
            // fit in 4 bits too, which is why the same exact colours are expected at every depth.
            if (c.format != zvpf8Bit) dib.SetPixelFormat(c.format);
            TBitmap bitmap;
            dib.AssignTo(&bitmap);
            EXPECT_EQ(bitmap.GetPixelFormat(), c.expected);
            EXPECT_EQ(bitmap.GetWidth(), 32);
            EXPECT_EQ(bitmap.GetHeight(), 3);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 32; ++x)
                    EXPECT_EQ(ColorToRGB(bitmap.GetCanvas()->GetPixels(x, y)), EntryColor(RunIndex(x, y)))
                        << x << "," << y;
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
    TZvDIB invalid;
    // The header now names 4-bit run lengths while the image still has 8 bits, a pair that cannot
    // be decoded.
    invalid.InternalDIB()->FDIB.Header.biCompression = BI_RLE4;
    TBitmap bitmap;
    EXPECT_THROW(invalid.AssignTo(&bitmap), EZvDIBInvalidDIB);
}

}  // namespace
}  // namespace zv
