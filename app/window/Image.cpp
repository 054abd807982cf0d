#include "app/window/Image.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include <exception>

#include "platform/Canvas.h"
#include "platform/DeviceContext.h"

namespace zv {

TImage::TImage(QWidget* Parent) : QWidget(Parent) {
    resize(1, 1);
    FPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

void TImage::PictureChanged() {
    // AutoSize: the control takes the picture's size.
    const int width = FPicture.GetWidth(), height = FPicture.GetHeight();
    if (width > 0 && height > 0) resize(width, height);
    update();
}

// Paints only the exposed part: the graphic draws into a surface of that part's size, shifted so that the
// part's top-left pixel lands at the surface's origin; drawing outside the surface costs nothing.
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
            canvas.Draw(-part.x(), -part.y(), graphic);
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
