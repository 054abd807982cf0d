// The window's status bar: the image's size, depth and compression, the number of colours in its table,
// the zoom, what Load and Paste do with the palette, and the pixel under the pointer (its position, and
// its index with the index's colour, or its colour for true colour).
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

class QAction;
class QLabel;
class QMainWindow;
class QMenu;

namespace zv {

class TImage;
class TGraphic;

// "640 × 480".
QString SizeText(int Width, int Height);
// "8 ﾋﾞｯﾄ", "4 ﾋﾞｯﾄ RLE".
QString DepthText(int BitCount, unsigned Compression);
// The pixel (x, y) of Graphic, counted from the top row: "12番: R 1, G 2, B 3" for an index, "R 1, G 2,
// B 3" for true colour; empty where the pixel cannot be read (run-length data, outside the image).
QString PixelText(TGraphic* Graphic, QPoint Pixel);
// A menu item's caption without its access key: "ディザ" of "ディザ（&D）".
QString PlainCaption(const QString& Caption);

class TStatusFields : public QObject {
  public:
    // The fields in Window's status bar. Options is the menu whose checked items say how the palette is
    // applied; MapColors the item that maps instead of recolouring.
    TStatusFields(QMainWindow* Window, TImage* Image, QMenu* Options, QAction* MapColors);

    // The fields of the image on display.
    void ShowImage();
    void ShowZoom();
    void ShowMode();
    void ShowPointer(std::optional<QPoint> Pixel);

    QLabel* SizeField;
    QLabel* DepthField;
    QLabel* ColorsField;
    QLabel* ZoomField;
    QLabel* ModeField;
    QLabel* PointerField;
    QLabel* PixelField;

  private:
    TImage* FImage;
    QMenu* FOptions;
    QAction* FMapColors;
};

}  // namespace zv
