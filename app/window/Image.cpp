/*
 * Shows a picture at a zoom in a widget sized to fit it, and turns pointer positions back into
 * image pixels. A new picture or zoom goes through TakePictureSize, which resizes the widget and
 * asks for a repaint; paintEvent then has DrawGraphic draw the exposed part into an off-screen
 * surface and copies that to the screen. Sizing, pointer and painting all take the zoom from
 * GetZoom rather than FZoom, which keeps them in agreement.
 */
#include "app/window/Image.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <exception>

#include "app/window/ZoomSteps.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/graphics/Canvas.h"

namespace zv {

TImage::TImage(QWidget* Parent) : QWidget(Parent) {
    resize(1, 1);
    // Without tracking, Qt reports moves only while a button is held.
    setMouseTracking(true);
    FPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

// Qt's largest widget size bounds the zoom in use. FZoom keeps the value asked for, so a later
// picture starts from that again and not from a limited one.
TZoom TImage::GetZoom() const {
    return FittingZoom(FZoom, FPicture.GetWidth(), FPicture.GetHeight(), QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void TImage::SetZoom(TZoom Value) {
    FZoom = Value;
    TakePictureSize();
}

void TImage::PictureChanged() {
    TakePictureSize();
    if (OnPictureChange) OnPictureChange();
}

// AutoSize: the control takes the picture's size at the zoom.
void TImage::TakePictureSize() {
    const int width = FPicture.GetWidth(), height = FPicture.GetHeight();
    const TZoom zoom = GetZoom();
    // An empty picture leaves the widget its last size. The update() below is needed for that case
    // and for a new picture of the same size, where no resize causes a repaint.
    if (width > 0 && height > 0) resize(int(zoom.Scale(width)), int(zoom.Scale(height)));
    update();
}

// Scales back with rounding down: in an image 100 wide shown 250 wide, x = 249 gives 24900 / 250 =
// 99, the last column. The bounds test keeps the result inside the image and the divisors above
// zero; 64 bits keep the products from overflowing.
std::optional<QPoint> TImage::ImagePointAt(QPoint Point) const {
    const std::int64_t width = FPicture.GetWidth(), height = FPicture.GetHeight();
    if (FPicture.GetGraphic() == nullptr || width <= 0 || height <= 0) return std::nullopt;
    const TZoom zoom = GetZoom();
    const std::int64_t shownWidth = zoom.Scale(width), shownHeight = zoom.Scale(height);
    if (Point.x() < 0 || Point.y() < 0 || Point.x() >= shownWidth || Point.y() >= shownHeight)
        return std::nullopt;
    return QPoint(int(Point.x() * width / shownWidth), int(Point.y() * height / shownHeight));
}

void TImage::mouseMoveEvent(QMouseEvent* Event) {
    if (OnPointerMove) OnPointerMove(ImagePointAt(Event->position().toPoint()));
    QWidget::mouseMoveEvent(Event);
}

void TImage::leaveEvent(QEvent* Event) {
    if (OnPointerMove) OnPointerMove(std::nullopt);
    QWidget::leaveEvent(Event);
}

QImage DrawGraphic(TGraphic* Graphic, QRect Part, QSize Shown) {
    QImage pixels(Part.size(), QImage::Format_RGB32);
    pixels.fill(Qt::black);
    if (Part.isEmpty()) return pixels;
    HBITMAP surface = CreateDrawingSurface(Part.width(), Part.height());
    if (surface == nullptr) return pixels;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        DeleteObject(surface);
        return pixels;
    }
    HGDIOBJ previous = SelectObject(dc, surface);
    {
        TCanvas canvas;
        canvas.SetHandle(dc);
        try {
            // The graphic stretches itself into a surface of the part's size, shifted so that the part's
            // top-left pixel lands at the surface's origin; drawing outside the surface costs nothing.
            canvas.StretchDraw(
                Rect(-Part.x(), -Part.y(), -Part.x() + Shown.width(), -Part.y() + Shown.height()), Graphic);
        } catch (const std::exception&) {
            // A graphic that cannot draw leaves the part black; painting must not end the program.
        }
        canvas.SetHandle(nullptr);
    }
    // The QImage only wraps the surface's memory, so copy() must detach the pixels before the
    // surface is deleted.
    pixels =
        QImage(surface->Bits, Part.width(), Part.height(), int(surface->Stride), QImage::Format_RGB32).copy();
    // The surface is taken out of the context first, since a bitmap still selected into one must
    // not be deleted.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(surface);
    return pixels;
}

// Paints only the exposed part.
void TImage::paintEvent(QPaintEvent* Event) {
    TGraphic* graphic = FPicture.GetGraphic();
    const QRect part = Event->rect().intersected(rect());
    if (graphic == nullptr || part.isEmpty()) return;
    const TZoom zoom = GetZoom();
    const QSize shown(int(zoom.Scale(graphic->GetWidth())), int(zoom.Scale(graphic->GetHeight())));
    QPainter(this).drawImage(part.topLeft(), DrawGraphic(graphic, part, shown));
    graphic->SetPaletteModified(false);  // a true-colour display has realised it
}

}  // namespace zv
