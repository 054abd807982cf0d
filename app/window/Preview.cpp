/*
 * Turns the selected file into a thumbnail and a text of its size and depth. ShowFile goes from
 * cheap checks to costly ones: kind of file, file length, headers, then decoding, so that an
 * oversized image is turned away before its pixels are decoded. ReadHeaderFacts and the decoder
 * share one stream, which therefore has to be back at its start in between. Whatever is thrown on
 * the way ends in ShowFile's one handler.
 */
#include "app/window/Preview.h"

#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/window/Image.h"
#include "app/window/StatusFields.h"
#include "app/window/Translation.h"
#include "image/ZvDIB.h"
#include "image/storage/BmpHeaders.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/JpegReader.h"
#include "image/storage/PngReader.h"
#include "platform/system/Exceptions.h"
#include "platform/system/Streams.h"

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
    // The labels are made without a parent; adding them to the layout makes them children of this
    // widget, which then deletes them.
    layout->addWidget(Thumbnail);
    layout->addWidget(Facts);
    layout->addStretch();
}

namespace {

// What an image file's headers say, read without a pixel.
struct THeaderFacts {
    std::int64_t Width = 0, Height = 0;
    int BitCount = 0;  // 0 where only decoding tells what the image becomes (PNG, JPEG)
    unsigned Compression = 0;
};

// The headers of the image file open in Stream, which is left at its start; nothing where they cannot be
// read here (the decoder then says why).
std::optional<THeaderFacts> ReadHeaderFacts(TFileStream& Stream) {
    std::uint8_t start[SniffLength] = {};
    // A negative count becomes 0, as the cast to size_t below would make it a huge length.
    const std::int64_t got = std::max<std::int64_t>(Stream.Read(start, sizeof(start)), 0);
    Stream.Seek(0, soFromBeginning);
    const TZvImageFormat format = SniffImageFormat(start, std::size_t(got));
    THeaderFacts facts;
    if (format == TZvImageFormat::Bitmap) {
        TZvDIBRecord record;
        ReadBitmapFileHeaders(Stream, record);
        Stream.Seek(0, soFromBeginning);
        facts.Width = record.Header.biWidth;
        // A negative biHeight marks top-down rows. It is widened first because the absolute value
        // of -2147483648 does not fit in 32 bits.
        facts.Height = std::abs(std::int64_t(record.Header.biHeight));
        facts.BitCount = record.Header.biBitCount;
        facts.Compression = record.Header.biCompression;
        return facts;
    }
    try {
        // Whatever is neither bitmap nor PNG is tried as JPEG, unrecognised data included.
        const TZvImageSize size = format == TZvImageFormat::Png ? ReadPngSize(Stream) : ReadJpegSize(Stream);
        facts.Width = size.Width;
        facts.Height = size.Height;
    } catch (const Exception&) {
        Stream.Seek(0, soFromBeginning);
        return std::nullopt;
    }
    Stream.Seek(0, soFromBeginning);
    return facts;
}

}  // namespace

void TPreview::ShowFile(const QString& FileName) {
    // An empty name goes on, to clear the labels. It also resets FShown, so the file shown before
    // is read anew when selected again.
    if (FileName == FShown && !FileName.isEmpty()) return;
    FShown = FileName;
    Thumbnail->clear();
    Facts->clear();
    const QFileInfo file(FileName);
    if (FileName.isEmpty() || !file.isFile()) return;
    TZvDIB dib;
    try {
        if (file.size() > MaxFileBytes) throw std::exception();
        TFileStream stream(FileName.toStdString(), fmOpenRead);
        const std::optional<THeaderFacts> facts = ReadHeaderFacts(stream);
        // Dividing avoids overflow in Width * Height, and the checks before it rule out a zero
        // divisor. At height 4096 the quotient is 4096: width 4096 goes on to decoding, 4097 stops
        // here.
        if (facts && facts->Width > 0 && facts->Height > 0 && facts->Width > MaxPixels / facts->Height) {
            QString text = SizeText(int(facts->Width), int(facts->Height));
            if (facts->BitCount != 0)
                text += QStringLiteral(", ") + DepthText(facts->BitCount, facts->Compression);
            Facts->setText(text + QLatin1Char('\n') + TrQ("ﾌﾟﾚﾋﾞｭｰには大きすぎます"));
            return;
        }
        dib.LoadFromStream(stream);
        // The depth shown below comes from the decoded image, so PNG and JPEG files get one too.
        const BITMAPINFOHEADER& h = dib.InternalDIB()->FDIB.Header;
        const int width = dib.GetWidth(), height = dib.GetHeight();
        // Shrunk to fit, never enlarged.
        const double scale = std::min({1.0, double(ThumbnailSize) / width, double(ThumbnailSize) / height});
        // A 640 x 2 image has scale 0.25 and would come out 160 x 0; the lower bound of 1 makes it
        // 160 x 1.
        const QSize shown(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
        Thumbnail->setPixmap(QPixmap::fromImage(DrawGraphic(&dib, QRect(QPoint(0, 0), shown), shown)));
        Facts->setText(SizeText(width, height) + QStringLiteral(", ") +
                       DepthText(h.biBitCount, h.biCompression));
    } catch (...) {
        // The pixmap may already be set when a later step throws.
        Thumbnail->clear();
        Facts->setText(TrQ("読めません"));
    }
}

}  // namespace zv
