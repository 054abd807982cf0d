// The image control: holds a picture, takes the picture's size times the zoom and paints it at (0, 0)
// through the graphic's own Draw, each image pixel as a square of zoom x zoom screen pixels.
#pragma once

#include <QWidget>

#include <functional>

#include "platform/graphics/Graphics.h"

namespace zv {

class TImage : public QWidget {
  public:
    explicit TImage(QWidget* Parent = nullptr);
    TPicture& Picture() { return FPicture; }

    // The zoom the image is shown at: the step asked for, or the largest smaller step at which the image
    // still fits in a widget.
    int GetZoom() const;
    // One of the zoom steps; 1 at first.
    void SetZoom(int Value);

    // Called after the picture has changed and the control has taken its size.
    std::function<void()> OnPictureChange;

  protected:
    void paintEvent(QPaintEvent* Event) override;

  private:
    void PictureChanged();
    void TakePictureSize();

    TPicture FPicture;
    int FZoom = 1;
};

}  // namespace zv
