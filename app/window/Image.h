// The image control: holds a picture, takes the picture's size and paints it at (0, 0) at its natural
// size through the graphic's own Draw.
#pragma once

#include <QWidget>

#include "platform/Graphics.h"

namespace zv {

class TImage : public QWidget {
  public:
    explicit TImage(QWidget* Parent = nullptr);
    TPicture& Picture() { return FPicture; }

  protected:
    void paintEvent(QPaintEvent* Event) override;

  private:
    void PictureChanged();

    TPicture FPicture;
};

}  // namespace zv
