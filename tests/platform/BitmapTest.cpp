// TBitmap: size, pixel formats, the palette it owns, its canvas and handle, drawing itself, assignment.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/graphics/Bitmap.h"
#include "platform/system/Exceptions.h"
#include "platform/system/FailureInjection.h"
#include "tests/platform/DibFixture.h"
#include "tests/platform/SurfaceFixture.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::ColorOf;
using test::Quad;

// The caller owns the result; the tests hand it to SetPalette, after which the bitmap deletes it.
HPALETTE PaletteOf(std::vector<PALETTEENTRY> Entries) {
    return CreatePalette(Entries.data(), int(Entries.size()));
}

TEST(Bitmap, StartsEmptyAndIsARegisteredGraphicClass) {
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.GetEmpty());
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
    EXPECT_EQ(bitmap.GetPixelFormat(), pf32bit);
    EXPECT_EQ(bitmap.GetPalette(), nullptr);
    ASSERT_EQ(bitmap.GetClass(), &TBitmap::ClassInfo);
    EXPECT_STREQ(bitmap.GetClass()->Name, "TBitmap");
    // Creation through the class record must give a real TBitmap, so the cast checks the object's
    // type and not just the name it reports.
    std::unique_ptr<TGraphic> made = bitmap.GetClass()->Create();
    EXPECT_STREQ(made->ClassName(), "TBitmap");
    EXPECT_NE(dynamic_cast<TBitmap*>(made.get()), nullptr);
}

TEST(Bitmap, EveryPixelFormatGivesAHandleOfItsDepth) {
    const std::pair<TPixelFormat, int> formats[] = {{pf1bit, 1},   {pf4bit, 4},   {pf8bit, 8},
                                                    {pf16bit, 16}, {pf24bit, 24}, {pf32bit, 32}};
    const test::TLiveObjects before;
    for (auto [format, bits] : formats) {
        TBitmap bitmap;
        bitmap.SetHeight(5);
        bitmap.SetWidth(9);
        bitmap.SetPixelFormat(format);
        BITMAP record{};
        ASSERT_EQ(GetObject(bitmap.GetHandle(), sizeof record, &record), int(sizeof record));
        EXPECT_EQ(record.bmWidth, 9);
        EXPECT_EQ(record.bmHeight, 5);
        EXPECT_EQ(record.bmBitsPixel, bits);
        // Rows are padded to 4 bytes: 9 pixels take 4 bytes at 1 bit, 8 at 4 bits and 28 at 24
        // bits.
        EXPECT_EQ(record.bmWidthBytes, LONG(test::RowBytes(9, bits)));
        // Only depths up to 8 bits have a colour table, with 2, 16 or 256 entries; the deeper
        // formats must have none.
        EXPECT_EQ(bitmap.GetHandle()->Colors.size(), bits <= 8 ? std::size_t(1) << bits : 0u);
        EXPECT_EQ(bitmap.GetScanLine(4), record.bmBits) << "rows are stored bottom-up";
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

TEST(Bitmap, ItsCanvasDrawsIntoItsPixelsAndNotifiesTheBitmap) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetSize(6, 4);
    int changes = 0;
    // Set after the format and size, so that their changes are not counted. The count of 1 below
    // also means that changing the brush colour does not notify the bitmap, only the fill does.
    bitmap.OnChange = [&](TObject*) { ++changes; };
    TCanvas* canvas = bitmap.GetCanvas();
    canvas->GetBrush()->SetColor(TColor(RGB(250, 0, 0)));  // the default table's nearest is (255, 0, 0)
    // Right and bottom are exclusive: the fill covers columns 1 to 3 of rows 1 and 2, which is why
    // row 1 reads 0, then three times 180, then 0, 0.
    canvas->FillRect(TRect{1, 1, 4, 3});
    EXPECT_EQ(changes, 1);
    const auto* row = static_cast<const std::uint8_t*>(bitmap.GetScanLine(1));
    EXPECT_EQ(std::vector<std::uint8_t>(row, row + 6), (std::vector<std::uint8_t>{0, 180, 180, 180, 0, 0}));
    EXPECT_EQ(GetCurrentObject(canvas->GetHandle(), OBJ_BITMAP), bitmap.GetHandle());
    EXPECT_EQ(GetCurrentObject(canvas->GetHandle(), OBJ_PAL), bitmap.GetPalette());
    // Four rows are numbered 0 to 3, so 4 is the first index out of range.
    EXPECT_THROW(bitmap.GetScanLine(4), EInvalidGraphic);
}

// Follows one bitmap through three palettes: one derived on demand from the colour table, then two
// that are set. Each replacement must delete the palette before it, and the inner block destroys
// the bitmap before the live objects are compared.
TEST(Bitmap, OwnsItsPaletteWhoseEntriesBecomeTheColourTable) {
    const test::TLiveObjects before;
    {
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf4bit);
        bitmap.SetSize(3, 1);
        *static_cast<std::uint8_t*>(bitmap.GetScanLine(0)) = 0x12;
        HPALETTE derived = bitmap.GetPalette();
        ASSERT_NE(derived, nullptr) << "made from the colour table";
        EXPECT_EQ(derived->Entries.size(), 16u);
        EXPECT_EQ(bitmap.GetPalette(), derived);

        HPALETTE first = PaletteOf({{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}});
        // Only the table changes. The byte 0x12 holds indices 1 and 2, so the first two pixels now
        // show (40, 50, 60) and (70, 80, 90) without being rewritten.
        bitmap.SetPalette(first);
        EXPECT_FALSE(IsLiveObject(derived));
        EXPECT_EQ(bitmap.GetPalette(), first);
        EXPECT_EQ(bitmap.GetHandle()->Colors[2], Quad(70, 80, 90));
        EXPECT_EQ(bitmap.GetHandle()->Colors[3], DefaultColorTable(4)[3]) << "entries past the palette stay";
        EXPECT_EQ(*static_cast<std::uint8_t*>(bitmap.GetScanLine(0)), 0x12)
            << "the pixels keep their indices";

        HPALETTE second = PaletteOf({{1, 1, 1, 0}});
        bitmap.GetCanvas()->GetHandle();  // the palette is selected there too
        // The first palette is still selected in the canvas's context at this point, and replacing
        // it must delete it all the same.
        bitmap.SetPalette(second);
        EXPECT_FALSE(IsLiveObject(first));
        bitmap.SetPixelFormat(pf8bit);
        EXPECT_EQ(bitmap.GetPalette(), second) << "a palette that was set survives a new format";
        EXPECT_EQ(bitmap.GetHandle()->Colors[0], Quad(1, 1, 1));
        bitmap.SetPalette(nullptr);
        EXPECT_FALSE(IsLiveObject(second));
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

// Growing from 3 to 5 pixels at 24 bits changes the row size from 12 to 16 bytes, and rows are
// stored bottom-up, so the old pixels keep their place only if they are carried over row by row
// from the top. Row pointers are fetched again after each change, because the old ones belong to
// the replaced image.
TEST(Bitmap, ResizingKeepsTheSharedPixelsAndANewFormatTakesTheNearestColours) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(3, 2);
    auto* top = static_cast<std::uint8_t*>(bitmap.GetScanLine(0));
    const std::uint8_t pixels[9] = {10, 20, 30, 0, 0, 250, 200, 100, 0};  // B, G, R
    std::memcpy(top, pixels, 9);
    bitmap.SetSize(5, 3);
    EXPECT_EQ(std::memcmp(bitmap.GetScanLine(0), pixels, 9), 0);
    const auto* grown = static_cast<const std::uint8_t*>(bitmap.GetScanLine(0));
    EXPECT_EQ(std::vector<std::uint8_t>(grown + 9, grown + 15), std::vector<std::uint8_t>(6, 0));

    bitmap.SetPixelFormat(pf4bit);  // the VGA colours: nearest are black, red, dark cyan
    const auto* row = static_cast<const std::uint8_t*>(bitmap.GetScanLine(0));
    // The left pixel is in the high nibble: black is index 0 and red index 9, giving 0x09. The
    // third pixel opens the next byte, with index 6 for dark cyan.
    EXPECT_EQ(row[0], 0x09);
    EXPECT_EQ(row[1] >> 4, 6);
    // The byte was 0x09; the 9 belongs to the pixel cut off and has to be cleared, not just
    // ignored.
    bitmap.SetWidth(1);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(bitmap.GetScanLine(0)), 0x00)
        << "the nibble past the width is 0";
    // One zero dimension is enough to make the bitmap empty, though the width is still 1.
    bitmap.SetHeight(0);
    EXPECT_TRUE(bitmap.GetEmpty());
}

TEST(Bitmap, DrawsItselfStretchedWithTheCanvasCopyMode) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf1bit);
    bitmap.SetSize(2, 1);
    *static_cast<std::uint8_t*>(bitmap.GetScanLine(0)) = 0x40;  // black, white
    test::TSurfaceDC surface(CreateDrawingSurface(5, 1));
    TCanvas canvas;
    canvas.SetHandle(surface.DC());
    // Left 4 and right 0 make a width of -4. White, the right source pixel, lands on columns 0 and
    // 1 and black on 2 and 3; column 4 keeps the surface's black.
    canvas.StretchDraw(TRect{4, 0, 0, 1}, &bitmap);  // mirrored, doubled
    const COLORREF w = RGB(255, 255, 255), b = RGB(0, 0, 0);
    EXPECT_EQ(surface.Colors(), (std::vector<COLORREF>{w, w, b, b, b}));
    EXPECT_EQ(GetCurrentObject(surface.DC(), OBJ_PAL), GetStockObject(DEFAULT_PALETTE)) << "palette restored";
    canvas.SetCopyMode(cmNotSrcCopy);
    // Inverted, black becomes white at column 3 and white becomes black at column 4; the other
    // columns stay as they were.
    canvas.Draw(3, 0, &bitmap);
    EXPECT_EQ(surface.Colors(), (std::vector<COLORREF>{w, w, b, w, b}));
    canvas.SetHandle(nullptr);
}

TEST(Bitmap, AssignCopiesAnotherBitmapEmptiesForNilAndHandsOtherSourcesOn) {
    const test::TLiveObjects before;
    {
        TBitmap source;
        source.SetPixelFormat(pf8bit);
        source.SetSize(4, 2);
        source.SetPalette(PaletteOf({{9, 8, 7, 0}, {6, 5, 4, 0}}));
        *static_cast<std::uint8_t*>(source.GetScanLine(1)) = 1;
        TBitmap copy;
        copy.Assign(&source);
        EXPECT_EQ(copy.GetWidth(), 4);
        EXPECT_EQ(copy.GetPixelFormat(), pf8bit);
        EXPECT_NE(copy.GetHandle(), source.GetHandle());
        EXPECT_EQ(*static_cast<std::uint8_t*>(copy.GetScanLine(1)), 1);
        // Each bitmap deletes the palette it owns, so the copy needs a palette of its own with
        // equal entries; a shared one would be deleted twice.
        ASSERT_NE(copy.GetPalette(), source.GetPalette());
        EXPECT_EQ(copy.GetPalette()->Entries, source.GetPalette()->Entries);
        EXPECT_EQ(copy.GetHandle()->Colors, source.GetHandle()->Colors);

        copy.Assign(nullptr);
        EXPECT_TRUE(copy.GetEmpty());
        TPen pen;
        // A pen is not a bitmap and has no conversion to one, so the assignment ends in an error.
        EXPECT_THROW(copy.Assign(&pen), EConvertError);
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

// A replacement image has to be created before the old one is given up, and size and format may
// change only once that has succeeded; otherwise a failure would leave them out of step with the
// handle.
TEST(Bitmap, FailuresKeepTheOldImageAndLeaveNothingBehind) {
    const test::TLiveObjects before;
    {
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf8bit);
        bitmap.SetSize(4, 4);
        HBITMAP old = bitmap.GetHandle();
        {
            // The 1 makes the next bitmap creation fail. The block ends the injection before the
            // following step sets up its own.
            TScopedFailure failure(1, static_cast<unsigned>(TResourceKind::Bitmap));
            EXPECT_THROW(bitmap.SetSize(8, 8), EOutOfResources);
        }
        {
            TScopedFailure failure(1, static_cast<unsigned>(TResourceKind::Bitmap));
            EXPECT_THROW(bitmap.SetPixelFormat(pf24bit), EOutOfResources);
        }
        EXPECT_EQ(bitmap.GetHandle(), old);
        EXPECT_EQ(bitmap.GetWidth(), 4);
        EXPECT_EQ(bitmap.GetPixelFormat(), pf8bit);
        // Declared after the bitmap, so the injection ends before the bitmap is destroyed.
        TScopedFailure failure(1, static_cast<unsigned>(TResourceKind::DeviceContext));
        EXPECT_THROW(bitmap.GetCanvas()->GetHandle(), EOutOfResources);
        EXPECT_FALSE(bitmap.GetCanvas()->HandleAllocated());
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

// The calls are refused outright: an empty stream or null clipboard data gives the same error, not
// a failure to read.
TEST(Bitmap, FilesAndTheClipboardAreNotSupported) {
    TBitmap bitmap;
    TMemoryStream stream;
    EXPECT_THROW(bitmap.LoadFromStream(stream), EInvalidGraphic);
    EXPECT_THROW(bitmap.SaveToStream(stream), EInvalidGraphic);
    WORD format = 0;
    HGLOBAL data = nullptr;
    HPALETTE palette = nullptr;
    EXPECT_THROW(bitmap.SaveToClipboardFormat(format, data, palette), EInvalidGraphic);
    EXPECT_THROW(bitmap.LoadFromClipboardFormat(CF_DIB, nullptr, nullptr), EInvalidGraphic);
}

}  // namespace
}  // namespace zv
