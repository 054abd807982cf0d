#include "app/window/QtClipboardBackend.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "image/storage/DIBErrors.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PixelLimit.h"
#include "image/storage/PngReader.h"
#include "platform/gdi/DibLayout.h"
#include "platform/system/Exceptions.h"
#include "platform/system/GlobalMemory.h"
#include "platform/system/Streams.h"

namespace zv {

namespace {

// The names under which programs offer a bitmap file, the usual one first.
const char* const BitmapFileTypes[] = {"image/bmp", "image/x-bmp", "image/x-ms-bmp"};
const char* const PngType = "image/png";

void Append(TPackedDIBBytes& Out, const std::uint8_t* From, std::int64_t Count) {
    Out.insert(Out.end(), From, From + Count);
}

HGLOBAL NewBlock(const TPackedDIBBytes& Bytes) {
    HGLOBAL block = GlobalAlloc(GHND, Bytes.size());
    if (block == nullptr) throw EOutOfMemory("TQtClipboardBackend.GetData: Out Of Memory");
    const TGlobalLock lock(block);
    std::memcpy(lock.Bytes(), Bytes.data(), Bytes.size());
    return block;
}

QClipboard& SystemClipboard() {
    return *QGuiApplication::clipboard();
}

// A new block holding the packed DIB of a PNG read by the library's own reader, which keeps a palette
// image's indices and palette and refuses by the header's size before it decodes. Nil when Data is no PNG.
HGLOBAL BlockFromPng(const QByteArray& Data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(Data.constData());
    if (SniffImageFormat(bytes, std::size_t(Data.size())) != TZvImageFormat::Png) return nullptr;
    TMemoryStream stream;
    stream.WriteBuffer(bytes, Data.size());
    stream.SetPosition(0);
    TZvInternalDIB image;
    ReadPngImage(stream, image);
    HGLOBAL block = nullptr;
    image.SaveToClipboardFormat(block);
    return block;
}

// An image the toolkit decodes, refused by its declared size before it is decoded.
QImage DecodedImage(const QByteArray& Data) {
    QBuffer buffer;
    buffer.setData(Data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && std::int64_t(size.width()) * size.height() > GetMaxPixels())
        throw EZvDIBInvalidDIB("TQtClipboardBackend.GetData: Too Many Pixels");
    return reader.read();
}

}  // namespace

TPackedDIBBytes PackedDIBFromBitmapFile(const QByteArray& File) {
    const TByteReader file(reinterpret_cast<const std::uint8_t*>(File.constData()), File.size());
    const std::optional<std::uint32_t> offBits = file.U32(FileField::OffBits);
    if (!offBits) return {};
    const std::int64_t size = file.Size() - FileHeaderSize;
    const std::uint8_t* dib = file.At(FileHeaderSize, size);
    const TByteReader packed(dib, size);
    const TPackedDIBBytes asItIs(dib, dib + size);
    // Where the pixels begin in a packed DIB, and where bfOffBits puts them (0 or less: in the file header).
    const std::int64_t tableEnd = PackedHeaderLength(packed);
    const std::int64_t pixelOffset = std::int64_t(*offBits) - FileHeaderSize;
    // A header the library refuses, or pixels right behind the colour table: the block as it is.
    if (tableEnd == 0 || tableEnd > size || pixelOffset <= tableEnd) return asItIs;
    // Pixels that would begin at or past the end: as the file reader does, a header that places its
    // pixels by bfOffBits (a later one) has none, and is refused; the others' pixels follow the table.
    if (pixelOffset >= size)
        return IsLaterInfoHeader(*packed.U32(InfoField::Size)) ? TPackedDIBBytes(dib, dib + tableEnd)
                                                               : asItIs;

    // Pixels that bfOffBits puts past the colour table move up to it.
    const std::int64_t gap = pixelOffset - tableEnd;
    TPackedDIBBytes out;
    Append(out, dib, tableEnd);
    Append(out, dib + pixelOffset, size - pixelOffset);
    // Profile data keep their place behind the pixels; data in the cut-out gap move behind the pixels.
    const std::uint32_t profileAt = ProfileDataOffset(packed);
    if (profileAt >= pixelOffset) {
        WriteLE32(out.data() + InfoField::ProfileData, std::uint32_t(profileAt - gap));
    } else if (profileAt >= tableEnd) {
        const std::int64_t profileSize =
            std::min<std::int64_t>(*packed.U32(InfoField::ProfileSize), pixelOffset - profileAt);
        WriteLE32(out.data() + InfoField::ProfileData, std::uint32_t(out.size()));
        Append(out, dib + profileAt, profileSize);
    }
    return out;
}

TPackedDIBBytes PackedDIBFromImage(const QImage& Image) {
    if (Image.isNull()) return {};
    const bool indexed = Image.colorCount() > 0 &&
                         (Image.format() == QImage::Format_Indexed8 ||
                          Image.format() == QImage::Format_Mono || Image.format() == QImage::Format_MonoLSB);
    const QImage image = Image.convertToFormat(indexed ? QImage::Format_Indexed8 : QImage::Format_BGR888);
    const std::int64_t width = image.width(), height = image.height();
    const int bitCount = indexed ? 8 : 24;
    const std::int64_t line = LineSize(width, bitCount);
    const std::int64_t colors = indexed ? image.colorCount() : 0;

    TPackedDIBBytes out(std::size_t(InfoHeaderSize + 4 * colors + line * height), 0);
    std::uint8_t* p = out.data();
    WriteLE32(p + InfoField::Size, InfoHeaderSize);
    WriteLE32(p + InfoField::Width, std::uint32_t(width));
    WriteLE32(p + InfoField::Height, std::uint32_t(height));  // positive: bottom-up
    WriteLE16(p + InfoField::Planes, 1);
    WriteLE16(p + InfoField::BitCount, std::uint16_t(bitCount));
    WriteLE32(p + InfoField::Compression, BI_RGB);
    WriteLE32(p + InfoField::SizeImage, std::uint32_t(line * height));
    WriteLE32(p + InfoField::XPelsPerMeter, std::uint32_t(image.dotsPerMeterX()));
    WriteLE32(p + InfoField::YPelsPerMeter, std::uint32_t(image.dotsPerMeterY()));
    WriteLE32(p + InfoField::ClrUsed, std::uint32_t(colors));
    p += InfoHeaderSize;
    for (std::int64_t i = 0; i < colors; ++i, p += 4) {
        const QRgb c = image.color(int(i));
        p[0] = std::uint8_t(qBlue(c));
        p[1] = std::uint8_t(qGreen(c));
        p[2] = std::uint8_t(qRed(c));
    }
    const std::size_t rowBytes = std::size_t(width * bitCount / 8);
    for (std::int64_t y = 0; y < height; ++y, p += line)
        std::memcpy(p, image.constScanLine(int(height - 1 - y)), rowBytes);
    return out;
}

QByteArray BitmapFileFromPackedDIB(const std::uint8_t* Block, std::size_t Size) {
    const std::int64_t headerLength = PackedHeaderLength(TByteReader(Block, std::int64_t(Size)));
    if (headerLength == 0 || headerLength > std::int64_t(Size)) return {};
    QByteArray file(FileHeaderSize, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(file.data());
    WriteLE16(p + FileField::Type, BitmapFileType);
    WriteLE32(p + FileField::Size, std::uint32_t(FileHeaderSize + std::int64_t(Size)));
    WriteLE32(p + FileField::OffBits, std::uint32_t(FileHeaderSize + headerLength));
    file.append(reinterpret_cast<const char*>(Block), qsizetype(Size));
    return file;
}

// ---- TQtClipboardBackend

TQtClipboardBackend::~TQtClipboardBackend() {
    ForgetDIBs();
}

void TQtClipboardBackend::ForgetDIBs() {
    GlobalFree(FRead);
    FRead = nullptr;
    FReadIsCurrent = false;
    GlobalFree(FWritten);
    FWritten = nullptr;
}

HGLOBAL TQtClipboardBackend::ReadSystemDIB() {
    // Qt refuses images over 128 MiB; the library's pixel limit decides instead, at 8 bytes a pixel, the
    // widest form (16 bits a channel) Qt decodes an ordinary image into.
    QImageReader::setAllocationLimit(
        int(std::min<std::int64_t>(INT_MAX, (GetMaxPixels() + (1 << 17) - 1) >> 17)));
    const QMimeData* mime = SystemClipboard().mimeData();
    if (mime == nullptr) return nullptr;
    TPackedDIBBytes dib;
    for (const char* type : BitmapFileTypes) {
        if (mime->hasFormat(QLatin1String(type)))
            dib = PackedDIBFromBitmapFile(mime->data(QLatin1String(type)));
        if (!dib.empty()) break;
    }
    if (dib.empty() && mime->hasFormat(QLatin1String(PngType)))
        if (HGLOBAL png = BlockFromPng(mime->data(QLatin1String(PngType)))) return png;
    // Other image types, as browsers and image editors copy them, in the order they are offered.
    const QStringList types = mime->formats();
    for (qsizetype i = 0; dib.empty() && i < types.size(); ++i)
        if (types[i].startsWith(QLatin1String("image/")))
            dib = PackedDIBFromImage(DecodedImage(mime->data(types[i])));
    if (dib.empty() && mime->hasImage()) dib = PackedDIBFromImage(qvariant_cast<QImage>(mime->imageData()));
    return dib.empty() ? nullptr : NewBlock(dib);
}

HGLOBAL TQtClipboardBackend::GetData(WORD Format) {
    if (Format != CF_DIB) return FOtherFormats.GetData(Format);
    if (FReadIsCurrent && FRead != nullptr) return FRead;
    HGLOBAL read = ReadSystemDIB();
    GlobalFree(FRead);
    FRead = read;
    FReadIsCurrent = true;
    return FRead;
}

void TQtClipboardBackend::SetData(WORD Format, HGLOBAL Data) {
    if (Format != CF_DIB) return FOtherFormats.SetData(Format, Data);
    if (Data == FWritten && Data != nullptr) return;
    if (Data == nullptr) {
        GlobalFree(FWritten);
        FWritten = nullptr;
        SystemClipboard().clear();
        return;
    }
    auto mime = std::make_unique<QMimeData>();
    {
        const TGlobalLock lock(Data);
        const QByteArray file = BitmapFileFromPackedDIB(lock.Bytes(), lock.Size());
        if (file.isEmpty()) throw EInvalidGraphic("TQtClipboardBackend.SetData: Invalid Clipboard Data");
        mime->setData(QLatin1String(BitmapFileTypes[0]), file);
        QImage image;
        // Offered beside the bitmap file when the toolkit can read the file; the bitmap file goes alone
        // otherwise.
        if (image.loadFromData(file, "BMP")) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (image.save(&buffer, "PNG")) mime->setData(QLatin1String(PngType), png);
        }
    }
    SystemClipboard().setMimeData(mime.release());
    GlobalFree(FWritten);
    FWritten = Data;
}

bool TQtClipboardBackend::HasFormat(WORD Format) {
    if (Format != CF_DIB) return FOtherFormats.HasFormat(Format);
    const QMimeData* mime = SystemClipboard().mimeData();
    if (mime == nullptr) return false;
    if (mime->hasImage()) return true;
    const QStringList types = mime->formats();
    return std::any_of(types.begin(), types.end(),
                       [](const QString& type) { return type.startsWith(QLatin1String("image/")); });
}

void TQtClipboardBackend::Clear() {
    ForgetDIBs();
    FOtherFormats.Clear();
    SystemClipboard().clear();
}

}  // namespace zv
