// The preview beside the source dialog's file list: a thumbnail of the file selected, its size and
// depth, or "読めません" when it cannot be read as an image. An image of more pixels than a preview
// decodes shows its size from its headers alone.
#pragma once

#include <QWidget>

class QLabel;

namespace zv {

class TPreview : public QWidget {
  public:
    // The thumbnail's largest side.
    static constexpr int ThumbnailSize = 160;
    // Larger files are not read for a preview.
    static constexpr qint64 MaxFileBytes = qint64(256) << 20;
    // Larger images are not decoded for a preview: 4096 x 4096, 48 MiB at 24 bits.
    static constexpr qint64 MaxPixels = qint64(1) << 24;

    explicit TPreview(QWidget* Parent = nullptr);
    // Shows the file FileName; nothing for a folder, a device or a pipe, which are not opened.
    void ShowFile(const QString& FileName);

    QLabel* Thumbnail;
    QLabel* Facts;

  private:
    QString FShown;  // the file on show, read once however often it is selected
};

}  // namespace zv
