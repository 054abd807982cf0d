// The image control: holds a picture, takes the picture's size times the zoom and paints it at (0, 0)
// through the graphic's own Draw, stretched or shrunk by the zoom. It reports the image pixel under the
// pointer.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/window/ZoomSteps.h"

#include "platform/graphics/Graphics.h"

namespace zv {

// Part of Graphic drawn at Shown size through its own Draw (the canvas's StretchDraw), as an image of
// Part's size; black where the graphic cannot draw.
QImage DrawGraphic(TGraphic* Graphic, QRect Part, QSize Shown);

class TImage : public QWidget {
  public:
    explicit TImage(QWidget* Parent = nullptr);
    TPicture& Picture() { return FPicture; }

    // The zoom the image is shown at: the step asked for, or the largest smaller step at which the image
    // still fits in a widget.
    TZoom GetZoom() const;
    // One of the zoom steps; 1:1 at first.
    void SetZoom(TZoom Value);
    // The image pixel shown at Point of the control, or nothing outside the image.
    std::optional<QPoint> ImagePointAt(QPoint Point) const;

    // Called after the picture has changed and the control has taken its size.
    std::function<void()> OnPictureChange;
    // Called when the pointer moves over the control or leaves it, with the image pixel under it.
    std::function<void(std::optional<QPoint> ImagePoint)> OnPointerMove;

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;

  private:
    void PictureChanged();
    void TakePictureSize();

    TPicture FPicture;
    TZoom FZoom;
};

}  // namespace zv
