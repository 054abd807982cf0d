// The canvas: drawing into surfaces with and without a colour table, its pen and brush objects, and the
// graphic drawing calls with their notifications.
#include <gtest/gtest.h>

#include <string>

#include "platform/graphics/Canvas.h"
#include "platform/system/Exceptions.h"
#include "tests/platform/DibFixture.h"
#include "tests/platform/SurfaceFixture.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::ColorOf;
using test::TSurfaceDC;

// Draws through a canvas into 12 by 10 surfaces and compares the whole picture with one filled in
// by hand, so a stray pixel counts as much as a missing one. The expected colours pass through the
// surface's own colour table first, which lets one drawing serve the shallow and the deep
// surfaces. Later tests follow the pen and brush as they enter and leave device contexts, using
// counts of live objects, and a probe graphic that logs its calls in among the canvas
// notifications.
constexpr int W = 12;
constexpr int H = 10;

// What a surface of the depth shows for a colour: the nearest table entry, or the colour itself.
COLORREF Shown(HBITMAP Surface, COLORREF Color) {
    // Above 8 bits the pixel holds the colour itself, so there is no table to search.
    if (Surface->BitCount > 8) return Color;
    int best = 0;
    // The start value lies above the largest possible distance, 3 * 255 * 255 = 195075, so the
    // first entry is always taken. The table must hold at least one entry.
    long bestDistance = 1L << 30;
    for (std::size_t i = 0; i < Surface->Colors.size(); ++i) {
        const RGBQUAD& q = Surface->Colors[i];
        const long d = (q.rgbRed - GetRValue(Color)) * (q.rgbRed - GetRValue(Color)) +
                       (q.rgbGreen - GetGValue(Color)) * (q.rgbGreen - GetGValue(Color)) +
                       (q.rgbBlue - GetBValue(Color)) * (q.rgbBlue - GetBValue(Color));
        // The strict comparison keeps the lower index on a tie. Red (250, 10, 5) is 62625 from a
        // black entry and 122550 from a white one, so between those two it shows as black.
        if (d < bestDistance) bestDistance = d, best = int(i);
    }
    return ColorOf(Surface->Colors[best]);
}

// The colours a drawing leaves, filled in by hand.
class TExpected {
  public:
    // Starts with the whole picture in one colour, so pixels no step touches are checked too.
    explicit TExpected(COLORREF Background) : FPixels(W * H, Background) {}
    // Right and bottom are left out, as in the canvas calls: Fill(10, 4, 11, 9) colours column 10
    // in rows 4 to 8.
    void Fill(int L, int T, int R, int B, COLORREF C) {
        // The bounds are cut to the surface, so a rectangle that reaches outside it cannot write
        // past the vector.
        for (int y = std::max(T, 0); y < std::min(B, H); ++y)
            for (int x = std::max(L, 0); x < std::min(R, W); ++x)
                FPixels[std::size_t(y) * W + x] = C;
    }
    // Goes through Fill, so a point off the surface changes nothing.
    void Set(int X, int Y, COLORREF C) { Fill(X, Y, X + 1, Y + 1, C); }
    const std::vector<COLORREF>& Pixels() const { return FPixels; }

  private:
    // Row by row from the top, W entries to a row: (11, 9) is entry 9 * 12 + 11 = 119, the last
    // one.
    std::vector<COLORREF> FPixels;
};

// The parameter is the surface's bits per pixel.
class CanvasDrawing : public ::testing::TestWithParam<int> {};

// Runs once for each depth. The shapes do not overlap, so each can be checked in the final picture
// whatever came after it.
TEST_P(CanvasDrawing, FillsOutlinesLinesAndPixelsWithTheNearestColours) {
    const int bits = GetParam();
    // Counted before the surface exists, so the comparison after the inner block also covers what
    // the surface and canvas made.
    const test::TLiveObjects before;
    {
        TSurfaceDC surface(bits == 32 ? CreateDrawingSurface(W, H) : CreateBitmap(W, H, bits));
        const COLORREF background = Shown(surface.Bitmap(), RGB(0, 0, 0));
        TCanvas canvas;
        canvas.SetHandle(surface.DC());
        const COLORREF red = RGB(250, 10, 5), green = RGB(0, 200, 40), blue = RGB(20, 30, 230),
                       grey = RGB(120, 130, 125);
        TExpected expected(background);

        canvas.GetBrush()->SetColor(TColor(red));
        // Covers columns 2 to 6 and rows 1 to 3 without an outline. GetPixels(3, 2) further down
        // reads from inside it.
        canvas.FillRect(TRect{2, 1, 7, 4});
        expected.Fill(2, 1, 7, 4, Shown(surface.Bitmap(), red));

        canvas.GetPen()->SetColor(TColor(blue));
        canvas.GetBrush()->SetColor(TColor(green));
        // The outline takes columns 1 and 5 and rows 5 and 8; the brush gets columns 2 to 4 and
        // rows 6 to 7. The expectation fills the full box first and then lays the inside over it.
        canvas.Rectangle(1, 5, 6, 9);
        expected.Fill(1, 5, 6, 9, Shown(surface.Bitmap(), blue));
        expected.Fill(2, 6, 5, 8, Shown(surface.Bitmap(), green));

        canvas.GetPen()->SetColor(TColor(grey));
        canvas.MoveTo(6, 0);
        canvas.LineTo(10, 4);  // the diagonal, its end left out
        // The four pixels are (6, 0), (7, 1), (8, 2) and (9, 3).
        for (int i = 0; i < 4; ++i)
            expected.Set(6 + i, i, Shown(surface.Bitmap(), grey));
        canvas.LineTo(10, 9);  // on down, from where the pen is
        // The pixel (10, 4) that the diagonal left out is painted now, as the start of the second
        // line; (10, 9) is left out in turn.
        expected.Fill(10, 4, 11, 9, Shown(surface.Bitmap(), grey));
        // The pen stands on the end point even though that pixel was not painted.
        EXPECT_EQ(canvas.GetPenPos(), (TPoint{10, 9}));

        canvas.SetPixels(11, 9, TColor(red));
        expected.Set(11, 9, Shown(surface.Bitmap(), red));
        canvas.SetPixels(0, 0, clBtnFace);  // a system colour: its RGB value
        expected.Set(0, 0, Shown(surface.Bitmap(), ColorToRGB(clBtnFace)));

        EXPECT_EQ(surface.Colors(), expected.Pixels());
        EXPECT_EQ(COLORREF(canvas.GetPixels(3, 2)), Shown(surface.Bitmap(), red));
        // Column W is the first one past the right edge, and reading there gives -1 and no colour.
        EXPECT_EQ(canvas.GetPixels(W, 0), -1);
        canvas.SetHandle(nullptr);
    }
    EXPECT_EQ(test::TLiveObjects(), before);
}

// Depths 1, 4 and 8 go through the table search in Shown; 24 and 32 take its early return.
INSTANTIATE_TEST_SUITE_P(SurfaceDepths, CanvasDrawing, ::testing::Values(1, 4, 8, 24, 32),
                         [](const ::testing::TestParamInfo<int>& Info) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores, so depth 24 becomes Depth24.
                             return "Depth" + std::to_string(Info.param);
                         });

// One surface carries all the steps, so each step's area must stay clear of the earlier ones.
TEST(Canvas, WidePensClearStylesAndTheClipRectangle) {
    TSurfaceDC surface(CreateBitmap(W, H, 24));
    TCanvas canvas;
    canvas.SetHandle(surface.DC());
    TExpected expected(RGB(0, 0, 0));
    const COLORREF white = RGB(255, 255, 255), pen = RGB(9, 8, 7);

    canvas.GetPen()->SetColor(TColor(pen));
    canvas.GetPen()->SetWidth(3);
    canvas.MoveTo(1, 1);
    canvas.LineTo(5, 1);  // squares of 3 around (1, 1) .. (4, 1)
    // With the end point left out the pen visits x = 1 to 4. One more pixel on each side gives
    // columns 0 to 5 and rows 0 to 2.
    expected.Fill(0, 0, 6, 3, pen);

    canvas.GetPen()->SetWidth(1);
    canvas.GetBrush()->SetStyle(bsClear);
    canvas.Rectangle(7, 0, 11, 4);  // outline only
    expected.Fill(7, 0, 11, 4, pen);
    // The clear brush must leave the inside, columns 8 to 9 and rows 1 to 2, in the background
    // colour.
    expected.Fill(8, 1, 10, 3, RGB(0, 0, 0));

    // The brush was never given a colour here, so the next fill also checks that it starts out
    // white.
    canvas.GetBrush()->SetStyle(bsSolid);
    canvas.GetPen()->SetStyle(psClear);
    canvas.Rectangle(0, 5, 4, 9);  // no outline: the brush fills up to Right - 1 and Bottom - 1
    expected.Fill(0, 5, 3, 8, white);

    // Set on the device context and not through the canvas, which must still report it and obey
    // it.
    SetClipRect(surface.DC(), TRect{6, 6, 9, 8});
    EXPECT_EQ(canvas.GetClipRect(), (TRect{6, 6, 9, 8}));
    canvas.FillRect(TRect{5, 5, 12, 10});
    // Only the part of the fill that lies inside the clip rectangle may appear.
    expected.Fill(6, 6, 9, 8, white);
    // The point is on the surface but outside the clip rectangle, and that alone makes it
    // unreadable.
    EXPECT_EQ(canvas.GetPixels(5, 5), -1);

    EXPECT_EQ(surface.Colors(), expected.Pixels());
}

TEST(Canvas, SelectsItsOwnPenAndBrushAndTakesThemOutWhenTheHandleChanges) {
    const test::TLiveObjects before;
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    {
        TCanvas canvas;
        canvas.SetHandle(first);
        // A rectangle needs both pen and brush, so this call makes the canvas create and select
        // the two.
        canvas.Rectangle(0, 0, 1, 1);
        auto* pen = static_cast<HPEN>(GetCurrentObject(first, OBJ_PEN));
        auto* brush = static_cast<HBRUSH>(GetCurrentObject(first, OBJ_BRUSH));
        EXPECT_NE(pen, GetStockObject(BLACK_PEN));
        EXPECT_NE(brush, GetStockObject(WHITE_BRUSH));
        // Two device contexts, one pen and one brush.
        EXPECT_EQ(LiveGdiObjectCount(), before.GdiObjects + 4);

        canvas.GetPen()->SetColor(clRed);  // the old pen goes at once; the new one comes when needed
        EXPECT_FALSE(IsLiveObject(pen));
        EXPECT_EQ(GetCurrentObject(first, OBJ_PEN), GetStockObject(BLACK_PEN));

        // Brings a new pen into the first context, so the change of handle has both a pen and a
        // brush to take out.
        canvas.LineTo(1, 1);
        canvas.SetHandle(second);
        EXPECT_EQ(GetCurrentObject(first, OBJ_PEN), GetStockObject(BLACK_PEN));
        EXPECT_EQ(GetCurrentObject(first, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
        // Only the two contexts are left: the pen and brush were freed along with the change, not
        // just deselected.
        EXPECT_EQ(LiveGdiObjectCount(), before.GdiObjects + 2);
        canvas.FillRect(TRect{0, 0, 1, 1});
        // A fill needs only the brush, so no pen is created for the second context.
        EXPECT_EQ(LiveGdiObjectCount(), before.GdiObjects + 3);
        EXPECT_EQ(canvas.GetCopyMode(), SRCCOPY);
    }
    EXPECT_EQ(GetCurrentObject(second, OBJ_BRUSH), GetStockObject(WHITE_BRUSH))
        << "taken out when the canvas goes";
    DeleteDC(first);
    DeleteDC(second);
    EXPECT_EQ(test::TLiveObjects(), before);
}

// Both the drawing call and the plain request for the handle must raise when no handle was set.
TEST(Canvas, WithoutAHandleRaisesInvalidOperation) {
    TCanvas canvas;
    EXPECT_EQ(test::MessageOf<EInvalidOperation>([&] {
                  canvas.FillRect(TRect{0, 0, 1, 1});
              }),
              "Canvas does not allow drawing");
    EXPECT_THROW(canvas.GetHandle(), EInvalidOperation);
}

// A graphic that notes how it is asked to draw.
class TProbeGraphic : public TGraphic {
  public:
    TGraphicClass GetClass() const override { return nullptr; }
    void Draw(TCanvas* ACanvas, const TRect& Rect) override {
        Log->push_back("draw " + std::to_string(Rect.Left) + "," + std::to_string(Rect.Top) + "," +
                       std::to_string(Rect.Right) + "," + std::to_string(Rect.Bottom));
        // Asking for the handle must not select anything by itself, or the check after Draw would
        // find a pen.
        HDC dc = ACanvas->GetHandle();
        // Anything but the stock pen means the canvas had selected its own before calling the
        // graphic.
        PenSelected = GetCurrentObject(dc, OBJ_PEN) != GetStockObject(BLACK_PEN);
        BrushSelected = GetCurrentObject(dc, OBJ_BRUSH) != GetStockObject(WHITE_BRUSH);
    }
    bool GetEmpty() const override { return Empty; }
    int GetWidth() const override { return 5; }
    void SetWidth(int) override {}
    int GetHeight() const override { return 3; }
    void SetHeight(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    void LoadFromClipboardFormat(WORD, HGLOBAL, HPALETTE) override {}
    void SaveToClipboardFormat(WORD&, HGLOBAL&, HPALETTE&) override {}

    // Borrowed, and to be set before the first Draw, which writes through it unchecked.
    std::vector<std::string>* Log = nullptr;
    bool Empty = false;
    bool PenSelected = false;
    bool BrushSelected = false;
};

TEST(Canvas, DrawAndStretchDrawCallTheGraphicBetweenTheNotifications) {
    HDC dc = CreateCompatibleDC(nullptr);
    std::vector<std::string> log;
    TCanvas canvas;
    canvas.SetHandle(dc);
    canvas.OnChanging = [&](TObject*) { log.push_back("changing"); };
    canvas.OnChange = [&](TObject*) { log.push_back("change"); };
    TProbeGraphic graphic;
    graphic.Log = &log;

    // The graphic is 5 by 3, so the rectangle ends at 2 + 5 = 7 and 4 + 3 = 7.
    canvas.Draw(2, 4, &graphic);
    EXPECT_EQ(log, (std::vector<std::string>{"changing", "draw 2,4,7,7", "change"}));
    EXPECT_FALSE(graphic.PenSelected) << "Draw needs only the handle";
    log.clear();
    canvas.StretchDraw(TRect{9, 8, -1, 0}, &graphic);
    EXPECT_EQ(log, (std::vector<std::string>{"changing", "draw 9,8,-1,0", "change"}))
        << "the rectangle as given";
    // Unlike Draw, StretchDraw puts pen and brush into the context before the graphic is called.
    EXPECT_TRUE(graphic.PenSelected);
    EXPECT_TRUE(graphic.BrushSelected);
    log.clear();
    // An empty graphic and a null one are both passed over without a notification, so listeners
    // see no change where nothing was drawn.
    graphic.Empty = true;
    canvas.Draw(0, 0, &graphic);
    canvas.Draw(0, 0, nullptr);
    canvas.StretchDraw(TRect{0, 0, 1, 1}, nullptr);
    EXPECT_TRUE(log.empty());
    canvas.SetHandle(nullptr);
    DeleteDC(dc);
}

}  // namespace
}  // namespace zv
