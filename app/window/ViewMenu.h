// The window's 表示 menu and what it governs: the zoom of the image inside its scroll box, and the dock
// that shows the image's colour table.
#pragma once

#include <QObject>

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

    // Shows the image at Zoom (one of the zoom steps); the point in the middle of the visible part stays
    // in the middle as far as the scroll bars allow.
    void SetZoom(int Zoom);
    // The colour table of the image on display into the palette view.
    void ShowColorTable();

    QMenu* View1;
    QAction* ZoomIn1;       // Ctrl++
    QAction* ZoomOut1;      // Ctrl+-
    QAction* ActualSize1;   // Ctrl+0
    QAction* PaletteView1;  // shows and hides the palette dock
    QDockWidget* PaletteDock;
    TPaletteView* Palette1;

  private:
    void UpdateActions();

    QScrollArea* FScrollBox;
    TImage* FImage;
};

}  // namespace zv
