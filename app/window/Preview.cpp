#include "app/window/Preview.h"

#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/window/Image.h"
#include "app/window/StatusFields.h"
#include "app/window/Translation.h"
#include "image/ZvDIB.h"

namespace zv {

TPreview::TPreview(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("Preview"));
    auto* layout = new QVBoxLayout(this);
    Thumbnail = new QLabel;
    Thumbnail->setFixedSize(ThumbnailSize, ThumbnailSize);
    Thumbnail->setAlignment(Qt::AlignCenter);
    Facts = new QLabel;
    Facts->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Facts->setWordWrap(true);
    layout->addWidget(Thumbnail);
    layout->addWidget(Facts);
    layout->addStretch();
}

void TPreview::ShowFile(const QString& FileName) {
    if (FileName == FShown && !FileName.isEmpty()) return;
    FShown = FileName;
    Thumbnail->clear();
    Facts->clear();
    const QFileInfo file(FileName);
    if (FileName.isEmpty() || !file.isFile()) return;
    TZvDIB dib;
    try {
        if (file.size() > MaxFileBytes) throw std::exception();
        dib.LoadFromFile(FileName.toStdString());
        const BITMAPINFOHEADER& h = dib.InternalDIB()->FDIB.Header;
        const int width = dib.GetWidth(), height = dib.GetHeight();
        // Shrunk to fit, never enlarged.
        const double scale = std::min({1.0, double(ThumbnailSize) / width, double(ThumbnailSize) / height});
        const QSize shown(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
        Thumbnail->setPixmap(QPixmap::fromImage(DrawGraphic(&dib, QRect(QPoint(0, 0), shown), shown)));
        Facts->setText(SizeText(width, height) + QStringLiteral(", ") +
                       DepthText(h.biBitCount, h.biCompression));
    } catch (...) {
        Thumbnail->clear();
        Facts->setText(TrQ("読めません"));
    }
}

}  // namespace zv
