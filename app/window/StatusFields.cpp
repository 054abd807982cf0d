/*
 * Fills the labels of the status bar from the picture on display, its zoom and the options menu.
 * The constructor makes the labels and fills the image, zoom and mode fields once. Afterwards only
 * the mode follows its menu by signals; ShowImage, ShowZoom and ShowPointer change nothing until
 * they are called. The graphic is asked of the TImage at each call and not kept, so a replaced
 * picture is met the next time.
 */
#include "app/window/StatusFields.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>

#include <functional>

#include "app/window/Image.h"
#include "app/window/Translation.h"
#include "image/ZvDIB.h"
#include "platform/gdi/DibLayout.h"

namespace zv {

QString SizeText(int Width, int Height) {
    return TrQ("%1 × %2").arg(Width).arg(Height);
}

QString DepthText(int BitCount, unsigned Compression) {
    const bool runLength = Compression == BI_RLE8 || Compression == BI_RLE4;
    return (runLength ? TrQ("%1 ﾋﾞｯﾄ RLE") : TrQ("%1 ﾋﾞｯﾄ")).arg(BitCount);
}

QString PixelText(TGraphic* Graphic, QPoint Pixel) {
    const auto* dib = dynamic_cast<TZvDIB*>(Graphic);
    if (dib == nullptr || dib->InternalDIB() == nullptr) return {};
    const TZvDIBRecord& record = dib->InternalDIB()->FDIB;
    const BITMAPINFOHEADER& h = record.Header;
    const std::int64_t rows = RowCount(h);
    // The place of a pixel can be computed only when every row has the same length, which
    // run-length data does not offer.
    if (h.biCompression != BI_RGB || record.Bits == nullptr || Pixel.x() < 0 || Pixel.y() < 0 ||
        Pixel.x() >= h.biWidth || Pixel.y() >= rows)
        return {};
    // A positive height means the bottom row is stored first: of 480 rows, row 0 on display is
    // stored row 479.
    const std::int64_t row = h.biHeight > 0 ? rows - 1 - Pixel.y() : Pixel.y();
    const std::int64_t bit = std::int64_t(Pixel.x()) * h.biBitCount;
    const std::int64_t at = row * LineSize(h.biWidth, h.biBitCount) + bit / 8;
    // The pixel's last byte must lie within the buffer too: three bytes at 24 bits, one at 8 bits
    // or fewer.
    if (at + (h.biBitCount + 7) / 8 > record.Size) return {};
    const std::uint8_t* p = record.Bits + at;
    // True colour is stored blue first, so red is the third byte.
    if (h.biBitCount == 24) return QStringLiteral("R %1, G %2, B %3").arg(p[2]).arg(p[1]).arg(p[0]);
    if (h.biBitCount > 8) return {};
    // The leftmost pixel sits in the highest bits. At 4 bits, x = 4 starts at bit 16, giving byte
    // 2 and shift 4; x = 5 starts at bit 20, giving the same byte and shift 0.
    const int shift = 8 - h.biBitCount - int(bit % 8);
    const int index = (p[0] >> shift) & ((1 << h.biBitCount) - 1);
    // An index past the colours in use has no colour to show: with 16 in use, 16 is the first such
    // index.
    if (DWORD(index) >= h.biClrUsed) return TrQ("%1番: なし").arg(index);
    const RGBQUAD& c = record.Colors[index];
    return TrQ("%1番: R %2, G %3, B %4").arg(index).arg(c.rgbRed).arg(c.rgbGreen).arg(c.rgbBlue);
}

QString PlainCaption(const QString& Caption) {
    // "（&D）" with full-width or ASCII parentheses.
    static const QRegularExpression key(QStringLiteral("[\\x{FF08}(]&.[\\x{FF09})]$"));
    QString plain = Caption;
    // Only a key at the very end goes with its parentheses; elsewhere just the & sign is dropped.
    plain.remove(key);
    return plain.remove(QLatin1Char('&'));
}

TStatusFields::TStatusFields(QMainWindow* Window, TImage* Image, QMenu* Options, QAction* MapColors)
    : QObject(Window), FImage(Image), FOptions(Options), FMapColors(MapColors) {
    QStatusBar* bar = Window->statusBar();
    bar->setSizeGripEnabled(true);
    const auto field = [this, bar](const char* Name, int Stretch) {
        auto* label = new QLabel;
        label->setObjectName(QString::fromLatin1(Name));
        bar->addWidget(label, Stretch);
        return label;
    };
    SizeField = field("SizeField", 0);
    DepthField = field("DepthField", 0);
    ColorsField = field("ColorsField", 0);
    ZoomField = field("ZoomField", 0);
    ModeField = field("ModeField", 0);
    PointerField = field("PointerField", 0);
    // The last field takes all the spare width, which keeps the others together at the left.
    PixelField = field("PixelField", 1);
    // The menu reports choices made in its submenus as well, but not a setChecked from code; after
    // one of those, ShowMode has to be called.
    connect(Options, &QMenu::triggered, this, [this] { ShowMode(); });
    connect(MapColors, &QAction::toggled, this, [this] { ShowMode(); });
    ShowImage();
    ShowZoom();
    ShowMode();
}

void TStatusFields::ShowImage() {
    const auto* dib = dynamic_cast<TZvDIB*>(FImage->Picture().GetGraphic());
    const bool shown = dib != nullptr && dib->InternalDIB() != nullptr;
    for (QLabel* label : {SizeField, DepthField, ColorsField})
        label->setVisible(shown);
    if (!shown) return;
    const BITMAPINFOHEADER& h = dib->InternalDIB()->FDIB.Header;
    SizeField->setText(SizeText(dib->GetWidth(), dib->GetHeight()));
    DepthField->setText(DepthText(h.biBitCount, h.biCompression));
    ColorsField->setText(TrQ("%1 色").arg(h.biClrUsed));
}

void TStatusFields::ShowZoom() {
    ZoomField->setText(FImage->GetZoom().Text());
}

// Recolouring, or the mapping with the options checked beside it (its dither and its metric).
void TStatusFields::ShowMode() {
    if (!FMapColors->isChecked()) return ModeField->setText(TrQ("再配色"));
    QStringList parts;
    // A std::function, because the lambda calls itself for each submenu. An item that opens a
    // submenu is entered and not listed, and a checked item that is disabled is left out.
    const std::function<void(QMenu*)> collect = [&](QMenu* Menu) {
        for (QAction* action : Menu->actions()) {
            if (action->menu() != nullptr)
                collect(action->menu());
            else if (action != FMapColors && action->isCheckable() && action->isChecked() &&
                     action->isEnabled())
                parts << PlainCaption(action->text());
        }
    };
    collect(FOptions);
    QString mode = PlainCaption(FMapColors->text());
    if (!parts.isEmpty()) mode += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    ModeField->setText(mode);
}

void TStatusFields::ShowPointer(std::optional<QPoint> Pixel) {
    PointerField->setText(Pixel ? QStringLiteral("%1, %2").arg(Pixel->x()).arg(Pixel->y()) : QString());
    PixelField->setText(Pixel ? PixelText(FImage->Picture().GetGraphic(), *Pixel) : QString());
}

}  // namespace zv
