/*
 * Finds the image's record, or that of a decoded copy when the image is run-length, and then
 * reaches each row through the stride and the row order. An indexed row becomes colours by way of
 * Indices and the colour table. The record is pointed at, not copied, so the image must outlive
 * the object unchanged.
 */
#include "cli/ImagePixels.h"

#include <algorithm>

#include "platform/gdi/DibLayout.h"

namespace zv::cli {

TImagePixels::TImagePixels(TZvDIB& Dib) {
    const TZvPixelFormat format = Dib.GetPixelFormat();
    TZvDIB* source = &Dib;
    if (format == zvpf4BitRLE || format == zvpf8BitRLE) {
        FDecoded.Assign(&Dib);
        FDecoded.SetPixelFormat(format == zvpf4BitRLE ? zvpf4Bit : zvpf8Bit);
        source = &FDecoded;
    }
    FRecord = &source->InternalDIB()->FDIB;
    const BITMAPINFOHEADER& header = FRecord->Header;
    FWidth = header.biWidth;
    FHeight = int(RowCount(header));
    FBitCount = header.biBitCount;
    FStride = LineSize(FWidth, FBitCount);
    FBottomUp = header.biHeight > 0;
    FIndexRow.resize(std::size_t(FWidth));
}

const std::uint8_t* TImagePixels::Row(int Y) const {
    // In a bottom-up image of 10 rows, row 0 is memory row 9.
    return FRecord->Bits + std::int64_t(MemoryRow(Y)) * FStride;
}

void TImagePixels::Indices(int Y, std::uint8_t* Out) const {
    const std::uint8_t* row = Row(Y);
    switch (FBitCount) {
        case 8:
            std::copy_n(row, FWidth, Out);
            break;
        default:
            for (int x = 0; x < FWidth; ++x)
                Out[x] = std::uint8_t(PixelIndex(row, x, FBitCount));
    }
}

void TImagePixels::Colors(int Y, RGBQUAD* Out) const {
    if (Indexed()) {
        // FIndexRow is scratch space shared by calls, so threads must not call Colors at once on
        // one indexed image.
        Indices(Y, FIndexRow.data());
        for (int x = 0; x < FWidth; ++x) {
            Out[x] = FRecord->Colors[FIndexRow[std::size_t(x)]];
            Out[x].rgbReserved = 0;
        }
        return;
    }
    const std::uint8_t* row = Row(Y);
    for (int x = 0; x < FWidth; ++x)
        Out[x] = RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
}

}  // namespace zv::cli
