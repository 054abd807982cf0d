// The window's 表示 menu and what it governs: the zoom of the image inside its scroll box (steps in and
// out, fit to the window, Ctrl+wheel about the pointer), the window's size for each new image, and the dock
// that shows the image's colour table.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <optional>

#include "app/window/ZoomSteps.h"

class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;
class QScrollArea;

namespace zv {

class TImage;
class TPaletteView;

class TViewMenu : public QObject {
  public:
    // Appends the menu to Window's menu bar and the palette dock to its right side.
    TViewMenu(QMainWindow* Window, QScrollArea* ScrollBox, TImage* Image);

    // Shows the image at Zoom (one of the zoom steps), the zoom the user chose. The image point at Anchor
    // (a point of the scroll box's viewport; its middle when not given) stays there as far as the scroll
    // bars allow.
    void SetZoom(TZoom Zoom, std::optional<QPoint> Anchor = std::nullopt);
    // The largest step at which the whole image fits in the window as it is.
    void FitToWindow();
    // For a new image: the window takes the image's size at the chosen zoom, or at the largest step below
    // it that fits in the screen's available area, and the palette view its colour table.
    void ShowNewImage();
    // The colour table of the image on display into the palette view.
    void ShowColorTable();
    // The zoom the user chose last (1:1 at first); new images are shown at it when they fit.
    TZoom ChosenZoom() const { return FChosenZoom; }
    void SetChosenZoom(TZoom Zoom) { FChosenZoom = Zoom; }

    // Called after the zoom has changed.
    std::function<void()> OnZoomChange;

    QMenu* View1;
    QAction* ZoomIn1;       // Ctrl++
    QAction* ZoomOut1;      // Ctrl+-
    QAction* ActualSize1;   // Ctrl+0
    QAction* FitToWindow1;  // Ctrl+9
    QAction* PaletteView1;  // shows and hides the palette dock
    QDockWidget* PaletteDock;
    TPaletteView* Palette1;

  protected:
    // Ctrl+wheel over the image zooms about the pointer, a step for each whole notch turned.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    void ShowZoom(TZoom Zoom, std::optional<QPoint> Anchor);
    void UpdateActions();

    QMainWindow* FWindow;
    QScrollArea* FScrollBox;
    TImage* FImage;
    TZoom FChosenZoom;
    // The wheel's turn with Ctrl held since its last whole notch, in eighths of a degree.
    static constexpr int WheelNotch = 120;
    int FWheelTurned = 0;
};

}  // namespace zv
