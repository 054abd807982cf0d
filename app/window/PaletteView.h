// The palette view: the colour table of the displayed image as a 16 x 16 grid, entry 0 at the top left,
// row by row. Entries past the table's end are empty cells. Each cell's tooltip gives its index and its
// red, green and blue.
#pragma once

#include <QColor>
#include <QWidget>

#include <vector>

namespace zv {

class TGraphic;

class TPaletteView : public QWidget {
  public:
    static constexpr int Columns = 16, Rows = 16;
    // A cell's side in pixels, with the one-pixel line that parts it from the next.
    static constexpr int CellSize = 10;

    explicit TPaletteView(QWidget* Parent = nullptr);

    // Shows the colour table of Graphic; none for a graphic without one, or for nullptr.
    void ShowColorTable(TGraphic* Graphic);
    const std::vector<QColor>& Colors() const { return FColors; }

    // The entry whose cell holds Point, or -1 outside the grid.
    int IndexAt(QPoint Point) const;
    // Where the cell of entry Index lies, its parting line excluded.
    QRect CellRect(int Index) const;
    QString ToolTipOf(int Index) const;

  protected:
    void paintEvent(QPaintEvent* Event) override;
    bool event(QEvent* Event) override;

  private:
    std::vector<QColor> FColors;
};

}  // namespace zv
