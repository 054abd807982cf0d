// The system clipboard behind the clipboard object. CF_DIB goes out as a bitmap file ("image/bmp") and
// as a PNG image ("image/png"), so that other programs can paste it; it comes in from a bitmap file when
// the system clipboard offers one, else from a PNG through the library's PNG reader (both keep an indexed
// image's indices and palette), else from any other image type the toolkit can decode, each refused by
// its declared size before it is decoded. Other formats stay inside this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/Clipboard.h"

class QByteArray;
class QImage;

namespace zv {

using TPackedDIBBytes = std::vector<std::uint8_t>;

// The packed DIB of a bitmap file: the file without its 14-byte file header. A 52-, 56-, 108- or 124-byte
// header becomes the 40-byte form, with its three masks behind it when the pixels are BI_BITFIELDS; pixels
// that the file keeps further on (bfOffBits past the colour table) are moved up behind the colour table;
// a later header whose bfOffBits lies at or past the end keeps none, so that the packed reader refuses it
// as the file reader refuses the file. Empty for a file shorter than its file header.
TPackedDIBBytes PackedDIBFromBitmapFile(const QByteArray& File);

// The packed DIB of an image: 8 bits with its colour table for an indexed image, 24 bits otherwise;
// bottom-up rows behind a 40-byte header. Empty for a null image.
TPackedDIBBytes PackedDIBFromImage(const QImage& Image);

// The bitmap file of a packed DIB: a file header in front of the block. Empty when the block has a header
// of neither 40 nor 12 bytes or is too short for its header and colour table.
QByteArray BitmapFileFromPackedDIB(const std::uint8_t* Block, std::size_t Size);

// Needs the toolkit's application object for its whole life. The CF_DIB block that GetData hands out is
// read from the system clipboard once per open bracket and stays valid until the next bracket reads it
// again, or until the clipboard is set or cleared.
class TQtClipboardBackend : public TClipboardBackend {
  public:
    TQtClipboardBackend() = default;
    ~TQtClipboardBackend() override;
    TQtClipboardBackend(const TQtClipboardBackend&) = delete;
    TQtClipboardBackend& operator=(const TQtClipboardBackend&) = delete;

    void Open() override { FReadIsCurrent = false; }
    void Close() override {}
    HGLOBAL GetData(WORD Format) override;
    void SetData(WORD Format, HGLOBAL Data) override;
    bool HasFormat(WORD Format) override;
    void Clear() override;

  private:
    HGLOBAL ReadSystemDIB();
    void ForgetDIBs();

    HGLOBAL FRead = nullptr;      // made from the system clipboard's data
    bool FReadIsCurrent = false;  // FRead was read inside the current bracket
    HGLOBAL FWritten = nullptr;   // the block this process offers to the system clipboard
    TInProcessClipboardBackend FOtherFormats;
};

}  // namespace zv
