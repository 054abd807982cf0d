/*
 * Runs the zoom of the image, the window's size and the palette dock. A zoom the user picks by
 * menu or wheel goes through SetZoom, which remembers it and passes it to ShowZoom. ShowNewImage
 * calls ShowZoom directly, so a step reduced for one large image does not replace the user's
 * choice for the next. ShowZoom changes the image, then the scroll bars, then the menu items, and
 * calls OnZoomChange last.
 */
#include "app/window/ViewMenu.h"

#include <QAction>
#include <QDockWidget>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>

#include "app/window/Image.h"
#include "app/window/PaletteView.h"
#include "app/window/Translation.h"

namespace zv {

TViewMenu::TViewMenu(QMainWindow* Window, QScrollArea* ScrollBox, TImage* Image)
    : QObject(Window), FWindow(Window), FScrollBox(ScrollBox), FImage(Image) {
    View1 = Window->menuBar()->addMenu(TrQ("表示（&V）"));
    View1->setObjectName(QStringLiteral("View1"));
    ZoomIn1 = View1->addAction(TrQ("拡大（&I）"));
    ZoomIn1->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomOut1 = View1->addAction(TrQ("縮小（&O）"));
    ZoomOut1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    ActualSize1 = View1->addAction(TrQ("等倍（&R）"));
    ActualSize1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    FitToWindow1 = View1->addAction(TrQ("画面に合わせる（&F）"));
    FitToWindow1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_9));
    Window->addActions({ZoomIn1, ZoomOut1, ActualSize1, FitToWindow1});  // the shortcuts work anywhere
    connect(ZoomIn1, &QAction::triggered, this, [this] { SetZoom(NextZoom(FImage->GetZoom())); });
    connect(ZoomOut1, &QAction::triggered, this, [this] { SetZoom(PreviousZoom(FImage->GetZoom())); });
    connect(ActualSize1, &QAction::triggered, this, [this] { SetZoom(ActualSize); });
    connect(FitToWindow1, &QAction::triggered, this, [this] { FitToWindow(); });
    // The filter sees wheel events before the scroll area turns them into scrolling.
    FScrollBox->viewport()->installEventFilter(this);

    PaletteDock = new QDockWidget(TrQ("パレット"), Window);
    PaletteDock->setObjectName(QStringLiteral("PaletteDock"));
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    Palette1 = new TPaletteView;
    layout->addWidget(Palette1);
    layout->addStretch();
    PaletteDock->setWidget(holder);
    Window->addDockWidget(Qt::RightDockWidgetArea, PaletteDock);
    View1->addSeparator();
    // The dock's own action stays in step with it, also when the dock is closed by its title bar.
    PaletteView1 = PaletteDock->toggleViewAction();
    PaletteView1->setText(TrQ("パレット（&P）"));
    View1->addAction(PaletteView1);
    UpdateActions();
}

void TViewMenu::SetZoom(TZoom Zoom, std::optional<QPoint> Anchor) {
    // Stored before showing, so that OnZoomChange already finds the new choice.
    FChosenZoom = Zoom;
    ShowZoom(Zoom, Anchor);
}

void TViewMenu::ShowZoom(TZoom Zoom, std::optional<QPoint> Anchor) {
    QScrollBar* h = FScrollBox->horizontalScrollBar();
    QScrollBar* v = FScrollBox->verticalScrollBar();
    const QSize view = FScrollBox->viewport()->size();
    const QPointF anchor = Anchor ? QPointF(*Anchor) : QPointF(view.width() / 2.0, view.height() / 2.0);
    const TZoom before = FImage->GetZoom();
    const double scaleBefore = double(before.In) / before.Out;
    // The image point under the anchor, in image pixels. With the bar at 100 and the anchor at 50,
    // 1:1 gives 150; at 2:1 the bar must then stand at 150 * 2 - 50 = 250.
    const double imageX = (h->value() + anchor.x()) / scaleBefore;
    const double imageY = (v->value() + anchor.y()) / scaleBefore;
    // Comes before the bars are moved, since they clamp a value to their range and the range
    // depends on the image's size.
    FImage->SetZoom(Zoom);
    const TZoom after = FImage->GetZoom();
    const double scaleAfter = double(after.In) / after.Out;
    h->setValue(int(std::lround(imageX * scaleAfter - anchor.x())));
    v->setValue(int(std::lround(imageY * scaleAfter - anchor.y())));
    UpdateActions();
    if (OnZoomChange) OnZoomChange();
}

void TViewMenu::FitToWindow() {
    // The viewport's size as if no scroll bars were shown, so the result does not depend on
    // whether they are there now.
    const QSize room = FScrollBox->maximumViewportSize();
    // With the last step as the ceiling, small images are enlarged: 300 x 200 in a room of 1000 x
    // 600 gets 3:1, as 4:1 would need a width of 1200. The step found becomes the chosen zoom.
    SetZoom(FittingZoom(ZoomSteps[std::size(ZoomSteps) - 1], FImage->Picture().GetWidth(),
                        FImage->Picture().GetHeight(), room.width(), room.height()));
}

void TViewMenu::ShowNewImage() {
    Palette1->ShowColorTable(FImage->Picture().GetGraphic());
    const int width = FImage->Picture().GetWidth(), height = FImage->Picture().GetHeight();
    // Without an image the window and the zoom stay as they are.
    if (width <= 0 || height <= 0) return UpdateActions();
    // A window the user made as large as the screen keeps its size; the image fits in it.
    if (FWindow->isMaximized() || FWindow->isFullScreen()) {
        const QSize room = FScrollBox->maximumViewportSize();
        return ShowZoom(FittingZoom(FChosenZoom, width, height, room.width(), room.height()), std::nullopt);
    }
    // Applies pending layout changes first, or the sizes measured below could be out of date.
    if (FWindow->layout() != nullptr) FWindow->layout()->activate();
    // Around the image: the menu bar, the status bar and the palette dock; around the window, the frame
    // of the window system.
    const QSize around = FWindow->size() - FScrollBox->maximumViewportSize();
    const QSize frame = FWindow->frameGeometry().size() - FWindow->geometry().size();
    const QScreen* screen = FWindow->screen();
    const QSize available = screen != nullptr ? screen->availableGeometry().size() - frame : QSize(800, 600);
    const QSize room = available - around;
    // Say the room is 1720 x 950 and the surroundings take 200 x 100. An image of 1000 x 600
    // chosen at 2:1 would need a width of 2000, so it falls to 1:1 and the window becomes 1200 x
    // 700.
    const TZoom zoom = FittingZoom(FChosenZoom, width, height, room.width(), room.height());
    ShowZoom(zoom, std::nullopt);
    const QSize wanted = QSize(int(zoom.Scale(width)), int(zoom.Scale(height))) + around;
    // The minimum is applied last and so wins over the screen's limit.
    FWindow->resize(wanted.boundedTo(available).expandedTo(FWindow->minimumSizeHint()));
}

void TViewMenu::ShowColorTable() {
    Palette1->ShowColorTable(FImage->Picture().GetGraphic());
    UpdateActions();
}

bool TViewMenu::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::Wheel) return QObject::eventFilter(Watched, Event);
    const auto* wheel = static_cast<QWheelEvent*>(Event);
    if (!(wheel->modifiers() & Qt::ControlModifier)) {
        // Wheeling without Ctrl drops a part of a notch gathered before, and the event goes on to
        // scroll.
        FWheelTurned = 0;
        return false;
    }
    // A touchpad or a free-spinning wheel reports a notch in many small parts: a step per whole notch.
    if (wheel->phase() == Qt::ScrollBegin) FWheelTurned = 0;
    FWheelTurned += wheel->angleDelta().y();
    // The division cuts toward zero, so the remainder keeps its direction: 300 gives 2 notches and
    // leaves 60, -150 gives -1 and leaves -30.
    const int notches = FWheelTurned / WheelNotch;
    FWheelTurned -= notches * WheelNotch;
    // A vertical turn still short of a notch is swallowed, so the image does not scroll while it
    // adds up; a purely horizontal one passes.
    if (notches == 0) return wheel->angleDelta().y() != 0;
    TZoom zoom = FImage->GetZoom();
    for (int i = 0; i < std::abs(notches); ++i)
        zoom = notches > 0 ? NextZoom(zoom) : PreviousZoom(zoom);
    SetZoom(zoom, wheel->position().toPoint());
    return true;
}

void TViewMenu::UpdateActions() {
    const TZoom zoom = FImage->GetZoom();
    // At either end of the steps the neighbour is the zoom itself, which disables the item.
    ZoomIn1->setEnabled(NextZoom(zoom) != zoom);
    ZoomOut1->setEnabled(PreviousZoom(zoom) != zoom);
    ActualSize1->setEnabled(zoom != ActualSize);
}

}  // namespace zv
