#include "app/window/ViewMenu.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include "app/window/Image.h"
#include "app/window/PaletteView.h"
#include "app/window/ZoomSteps.h"

namespace zv {

TViewMenu::TViewMenu(QMainWindow* Window, QScrollArea* ScrollBox, TImage* Image)
    : QObject(Window), FScrollBox(ScrollBox), FImage(Image) {
    View1 = Window->menuBar()->addMenu(QStringLiteral("表示（&V）"));
    View1->setObjectName(QStringLiteral("View1"));
    ZoomIn1 = View1->addAction(QStringLiteral("拡大（&I）"));
    ZoomIn1->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomOut1 = View1->addAction(QStringLiteral("縮小（&O）"));
    ZoomOut1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    ActualSize1 = View1->addAction(QStringLiteral("等倍（&R）"));
    ActualSize1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    Window->addActions({ZoomIn1, ZoomOut1, ActualSize1});  // the shortcuts work wherever the focus is
    connect(ZoomIn1, &QAction::triggered, this, [this] { SetZoom(NextZoom(FImage->GetZoom())); });
    connect(ZoomOut1, &QAction::triggered, this, [this] { SetZoom(PreviousZoom(FImage->GetZoom())); });
    connect(ActualSize1, &QAction::triggered, this, [this] { SetZoom(1); });

    PaletteDock = new QDockWidget(QStringLiteral("パレット"), Window);
    PaletteDock->setObjectName(QStringLiteral("PaletteDock"));
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    Palette1 = new TPaletteView;
    layout->addWidget(Palette1);
    layout->addStretch();
    PaletteDock->setWidget(holder);
    Window->addDockWidget(Qt::RightDockWidgetArea, PaletteDock);
    View1->addSeparator();
    PaletteView1 = PaletteDock->toggleViewAction();
    PaletteView1->setText(QStringLiteral("パレット（&P）"));
    View1->addAction(PaletteView1);
    UpdateActions();
}

void TViewMenu::SetZoom(int Zoom) {
    QScrollBar* h = FScrollBox->horizontalScrollBar();
    QScrollBar* v = FScrollBox->verticalScrollBar();
    const QSize view = FScrollBox->viewport()->size();
    const double before = FImage->GetZoom();
    const double middleX = (h->value() + view.width() / 2.0) / before;
    const double middleY = (v->value() + view.height() / 2.0) / before;
    FImage->SetZoom(Zoom);
    const int after = FImage->GetZoom();
    h->setValue(int(std::lround(middleX * after - view.width() / 2.0)));
    v->setValue(int(std::lround(middleY * after - view.height() / 2.0)));
    UpdateActions();
}

void TViewMenu::ShowColorTable() {
    Palette1->ShowColorTable(FImage->Picture().GetGraphic());
    UpdateActions();
}

void TViewMenu::UpdateActions() {
    const int zoom = FImage->GetZoom();
    ZoomIn1->setEnabled(NextZoom(zoom) != zoom);
    ZoomOut1->setEnabled(zoom > 1);
    ActualSize1->setEnabled(zoom > 1);
}

}  // namespace zv
