/*
 * Copies an image's colour table into FColors and paints the copy as a grid with tooltips.
 * ShowColorTable alone fills FColors; painting and tooltips read only that copy, so a later change
 * to the image shows after another call. IndexAt and CellRect map the same layout in opposite
 * directions and must change together.
 */
#include "app/window/PaletteView.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

#include "image/ZvDIB.h"

namespace zv {

TPaletteView::TPaletteView(QWidget* Parent) : QWidget(Parent) {
    // The extra pixel holds the closing line at the right and bottom: 16 cells of 10 pixels, plus
    // 1, give 161.
    setFixedSize(Columns * CellSize + 1, Rows * CellSize + 1);
}

void TPaletteView::ShowColorTable(TGraphic* Graphic) {
    FColors.clear();
    const auto* dib = dynamic_cast<TZvDIB*>(Graphic);
    if (dib != nullptr && dib->InternalDIB() != nullptr) {
        const TZvDIBRecord& record = dib->InternalDIB()->FDIB;
        // Compared as DWORD, so that a huge biClrUsed is cut to the limit before it becomes an
        // int.
        const int count = int(std::min<DWORD>(record.Header.biClrUsed, MaxColorTableEntries));
        for (int i = 0; i < count; ++i) {
            const RGBQUAD& c = record.Colors[i];
            FColors.emplace_back(c.rgbRed, c.rgbGreen, c.rgbBlue);
        }
    }
    update();
}

int TPaletteView::IndexAt(QPoint Point) const {
    // Division rounds towards zero: without this check, x = -5 would count as column 0.
    if (Point.x() < 0 || Point.y() < 0) return -1;
    const int column = Point.x() / CellSize, row = Point.y() / CellSize;
    // (25, 13) gives column 2, row 1, entry 18; x = 160, on the closing line, gives column 16 and
    // so -1.
    return column < Columns && row < Rows ? row * Columns + column : -1;
}

QRect TPaletteView::CellRect(int Index) const {
    return QRect(Index % Columns * CellSize + 1, Index / Columns * CellSize + 1, CellSize - 1, CellSize - 1);
}

QString TPaletteView::ToolTipOf(int Index) const {
    if (Index < 0 || Index >= int(FColors.size())) return QStringLiteral("%1番: なし").arg(Index);
    const QColor& c = FColors[std::size_t(Index)];
    return QStringLiteral("%1番: R %2, G %3, B %4").arg(Index).arg(c.red()).arg(c.green()).arg(c.blue());
}

void TPaletteView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The parting lines are this background, left showing between the cells.
    painter.fillRect(rect(), palette().color(QPalette::Mid));
    for (int i = 0; i < Columns * Rows; ++i) {
        if (i < int(FColors.size())) {
            painter.fillRect(CellRect(i), FColors[std::size_t(i)]);
        } else {
            // An entry the table does not have: a crossed-out cell.
            const QRect cell = CellRect(i);
            painter.fillRect(cell, palette().color(QPalette::Window));
            painter.setPen(palette().color(QPalette::Mid));
            painter.drawLine(cell.topLeft(), cell.bottomRight());
        }
    }
}

bool TPaletteView::event(QEvent* Event) {
    if (Event->type() != QEvent::ToolTip) return QWidget::event(Event);
    const auto* help = static_cast<QHelpEvent*>(Event);
    const int index = IndexAt(help->pos());
    if (index < 0) {
        QToolTip::hideText();
        Event->ignore();
    } else {
        // Given the cell's rectangle, Qt hides the tip once the pointer leaves that cell.
        QToolTip::showText(help->globalPos(), ToolTipOf(index), this, CellRect(index));
    }
    return true;
}

}  // namespace zv
