// The drawing operations of a device context: rectangles, lines and single pixels.
#include <algorithm>
#include <cstdlib>

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/PixelTransfer.h"

namespace zv {

namespace {

// The surface of a device context and the pixels drawing may change.
struct TDrawing {
    TTargetPixels Pixels;
    TRect Clip;
};

// Each function here that touches pixels starts with this call. It fails for a dead handle, for an
// object of another kind and for a context without a bitmap, and then leaves Drawing as it was.
// FillArea and Inside compare coordinates with this clip box alone, not with the size of the
// surface.
bool DrawingOf(HDC DC, TDrawing& Drawing) {
    if (!IsLiveObject(DC) || DC->Kind() != TGdiObjectKind::DeviceContext || DC->Bitmap == nullptr)
        return false;
    Drawing.Pixels = TargetOf(*DC->Bitmap);
    GetClipBox(DC, &Drawing.Clip);
    return true;
}

// Sets the pixels of [Left, Right) x [Top, Bottom) inside the clip rectangle to the value.
void FillArea(const TDrawing& Drawing, std::int64_t Left, std::int64_t Top, std::int64_t Right,
              std::int64_t Bottom, DWORD Value) {
    // The edges are 64-bit so that callers can add a pen's reach to any int coordinate without
    // overflow. An area without height ends the loop at once; one without width goes on to
    // FillSpan with x0 >= x1.
    const std::int64_t x0 = std::max<std::int64_t>(Left, Drawing.Clip.Left);
    const std::int64_t x1 = std::min<std::int64_t>(Right, Drawing.Clip.Right);
    const std::int64_t y0 = std::max<std::int64_t>(Top, Drawing.Clip.Top);
    const std::int64_t y1 = std::min<std::int64_t>(Bottom, Drawing.Clip.Bottom);
    for (std::int64_t y = y0; y < y1; ++y)
        FillSpan(Drawing.Pixels, x0, x1, y, Value);
}

bool Inside(const TDrawing& Drawing, int X, int Y) {
    return X >= Drawing.Clip.Left && X < Drawing.Clip.Right && Y >= Drawing.Clip.Top &&
           Y < Drawing.Clip.Bottom;
}

// The square a pen of Width pixels covers around a point reaches Before pixels left of and above it and
// After pixels right of and below it.
struct TPenReach {
    // Before + After + 1 is the width, and an even width puts its spare pixel right and below:
    // width 3 gives 1 and 1, width 4 gives 1 and 2.
    explicit TPenReach(int Width) : Before((Width - 1) / 2), After(Width - 1 - (Width - 1) / 2) {}
    int Before;
    int After;
};

}  // namespace

bool FillRect(HDC DC, const TRect& Rect, HBRUSH Brush) {
    TDrawing drawing;
    if (!DrawingOf(DC, drawing) || !IsLiveObject(Brush) || Brush->Kind() != TGdiObjectKind::Brush)
        return false;
    // A null brush paints nothing but still counts as success. Unlike Rectangle, this function
    // does not put swapped edges in order.
    if (Brush->Style == BS_NULL) return true;
    FillArea(drawing, Rect.Left, Rect.Top, Rect.Right, Rect.Bottom,
             PixelValueOf(drawing.Pixels, Brush->Color));
    return true;
}

bool Rectangle(HDC DC, int Left, int Top, int Right, int Bottom) {
    TDrawing drawing;
    if (!DrawingOf(DC, drawing)) return false;
    const std::int64_t l = std::min(Left, Right);
    const std::int64_t r = std::max(Left, Right);
    const std::int64_t t = std::min(Top, Bottom);
    const std::int64_t b = std::max(Top, Bottom);
    const HPEN pen = DC->Pen;
    const HBRUSH brush = DC->Brush;
    const bool outline = pen->Style != PS_NULL;
    // The inside is filled first, so that a wide pen paints over its rim. From 0 to 10 the outline
    // stands on columns 0 and 9 and the fill takes 1 to 8; without an outline the fill takes 0 to
    // 8, one column and one row less than the rectangle.
    if (brush->Style != BS_NULL) {
        const DWORD fill = PixelValueOf(drawing.Pixels, brush->Color);
        if (outline)
            FillArea(drawing, l + 1, t + 1, r - 1, b - 1, fill);
        else
            FillArea(drawing, l, t, r - 1, b - 1, fill);
    }
    if (outline && r > l && b > t) {
        const DWORD ink = PixelValueOf(drawing.Pixels, pen->Color);
        const TPenReach reach(pen->Width);
        const std::int64_t outerLeft = l - reach.Before;
        const std::int64_t outerRight = r + reach.After;  // excluded: the last column is r - 1 + After
        // The top and bottom bands run the full outer width and so paint the corners; the side
        // bands need only the rows from t to b. With l = 10, r = 20 and a pen of width 3, the
        // outer columns are 9 to 20, the left band 9 to 11 and the right band 18 to 20.
        FillArea(drawing, outerLeft, t - reach.Before, outerRight, t + reach.After + 1, ink);
        FillArea(drawing, outerLeft, b - 1 - reach.Before, outerRight, b + reach.After, ink);
        FillArea(drawing, outerLeft, t, l + reach.After + 1, b, ink);
        FillArea(drawing, r - 1 - reach.Before, t, outerRight, b, ink);
    }
    return true;
}

bool MoveToEx(HDC DC, int X, int Y, TPoint* Previous) {
    // The position belongs to the context, so no bitmap need be selected to move it.
    if (!IsLiveObject(DC) || DC->Kind() != TGdiObjectKind::DeviceContext) return false;
    if (Previous != nullptr) *Previous = DC->PenPosition;
    DC->PenPosition = TPoint{X, Y};
    return true;
}

bool LineTo(HDC DC, int X, int Y) {
    TDrawing drawing;
    if (!DrawingOf(DC, drawing)) return false;
    const TPoint from = DC->PenPosition;
    // The position moves before the pen is looked at, so a null pen draws nothing but still moves
    // it.
    DC->PenPosition = TPoint{X, Y};
    const HPEN pen = DC->Pen;
    if (pen->Style == PS_NULL) return true;
    const DWORD ink = PixelValueOf(drawing.Pixels, pen->Color);
    const TPenReach reach(pen->Width);
    // Bresenham from `from` towards (X, Y), the end point left out.
    std::int64_t x = from.X;
    std::int64_t y = from.Y;
    const std::int64_t dx = std::abs(std::int64_t(X) - x);
    // dy is kept negative, so that one error term serves both axes in the tests below.
    const std::int64_t dy = -std::abs(std::int64_t(Y) - y);
    const int stepX = x < X ? 1 : -1;
    const int stepY = y < Y ? 1 : -1;
    std::int64_t error = dx + dy;
    while (x != X || y != Y) {
        FillArea(drawing, x - reach.Before, y - reach.Before, x + reach.After + 1, y + reach.After + 1, ink);
        // Both tests use the error from before the step, so one turn can move diagonally. From (0,
        // 0) to (3, 1) the error starts at 2 and the points painted are (0, 0), (1, 0) and (2, 1).
        const std::int64_t twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += stepX;
        }
        if (twice <= dx) {
            error += dx;
            y += stepY;
        }
    }
    return true;
}

COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color) {
    TDrawing drawing;
    if (!DrawingOf(DC, drawing) || !Inside(drawing, X, Y)) return CLR_INVALID;
    const DWORD value = PixelValueOf(drawing.Pixels, Color);
    FillSpan(drawing.Pixels, X, X + 1, Y, value);
    // The result is the colour the stored value stands for, which can differ from Color when the
    // surface cannot hold it exactly.
    return ColorOfValue(drawing.Pixels, value);
}

COLORREF GetPixel(HDC DC, int X, int Y) {
    TDrawing drawing;
    if (!DrawingOf(DC, drawing) || !Inside(drawing, X, Y)) return CLR_INVALID;
    return PixelColor(drawing.Pixels, X, Y);
}

}  // namespace zv
