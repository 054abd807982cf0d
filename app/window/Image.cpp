#include "app/window/Image.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <exception>

#include "app/window/ZoomSteps.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/graphics/Canvas.h"

namespace zv {

TImage::TImage(QWidget* Parent) : QWidget(Parent) {
    resize(1, 1);
    FPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

int TImage::GetZoom() const {
    return FittingZoom(FZoom, FPicture.GetWidth(), FPicture.GetHeight(), QWIDGETSIZE_MAX);
}

void TImage::SetZoom(int Value) {
    FZoom = Value;
    TakePictureSize();
}

void TImage::PictureChanged() {
    TakePictureSize();
    if (OnPictureChange) OnPictureChange();
}

// AutoSize: the control takes the picture's size at the zoom.
void TImage::TakePictureSize() {
    const int width = FPicture.GetWidth(), height = FPicture.GetHeight(), zoom = GetZoom();
    if (width > 0 && height > 0) resize(width * zoom, height * zoom);
    update();
}

// Paints only the exposed part: the graphic stretches itself into a surface of that part's size, shifted
// so that the part's top-left pixel lands at the surface's origin; drawing outside the surface costs
// nothing.
void TImage::paintEvent(QPaintEvent* Event) {
    TGraphic* graphic = FPicture.GetGraphic();
    const QRect part = Event->rect().intersected(rect());
    if (graphic == nullptr || part.isEmpty()) return;
    HBITMAP surface = CreateDrawingSurface(part.width(), part.height());
    if (surface == nullptr) return;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        DeleteObject(surface);
        return;
    }
    HGDIOBJ previous = SelectObject(dc, surface);
    {
        TCanvas canvas;
        canvas.SetHandle(dc);
        try {
            const int zoom = GetZoom();
            canvas.StretchDraw(Rect(-part.x(), -part.y(), -part.x() + graphic->GetWidth() * zoom,
                                    -part.y() + graphic->GetHeight() * zoom),
                               graphic);
        } catch (const std::exception&) {
            // A graphic that cannot draw leaves the part black; painting must not end the program.
        }
        canvas.SetHandle(nullptr);
    }
    const QImage pixels(surface->Bits, part.width(), part.height(), int(surface->Stride),
                        QImage::Format_RGB32);
    QPainter(this).drawImage(part.topLeft(), pixels);
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(surface);
    graphic->SetPaletteModified(false);  // a true-colour display has realised it
}

}  // namespace zv
