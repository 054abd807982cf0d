#include "app/BitmapFileCopy.h"

#include "image/storage/BmpHeaders.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/InternalDIB.h"
#include "platform/graphics/Colors.h"
#include "platform/system/Exceptions.h"
#include "platform/system/ReplacementFile.h"

namespace zv {

namespace {

bool StartsAsBitmap(TStream& File) {
    std::uint8_t head[SniffLength];
    const std::int64_t got = File.Read(head, SniffLength);
    return got > 0 && SniffImageFormat(head, std::size_t(got)) == TZvImageFormat::Bitmap &&
           File.Seek(0, soFromBeginning) == 0;
}

}  // namespace

TBitmapFileCopy::TBitmapFileCopy(const std::string& BitmapFileName) : FFile(BitmapFileName, fmOpenRead) {
    if (!StartsAsBitmap(FFile)) return;
    FPixelBytes = ReadVerbatimPixelLayout(FFile, FRecord);
    FPixelsAt = FFile.Seek(0, soFromCurrent);
    if (FPixelsAt < 0) FPixelBytes = 0;
}

TZvPixelFormat TBitmapFileCopy::PixelFormat() const {
    return PixelFormatOf(FRecord.Header);
}

void TBitmapFileCopy::ApplyPaletteColors(const TZvPaletteColors& Colors) {
    BITMAPINFOHEADER& h = FRecord.Header;
    if (h.biClrUsed != MaxColorTableEntries) {
        h.biClrUsed = MaxColorTableEntries;
        h.biClrImportant = 0;
    }
    for (std::size_t i = 0; i < Colors.size(); ++i) {
        const COLORREF rgb =
            ColorToRGB(static_cast<TColor>(RGB(Colors[i].rgbRed, Colors[i].rgbGreen, Colors[i].rgbBlue)));
        FRecord.Colors[i] = RGBQUAD{GetBValue(rgb), GetGValue(rgb), GetRValue(rgb), 0};
    }
}

void TBitmapFileCopy::SaveToFile(const std::string& OutputFileName) const {
    std::uint8_t head[MaxBitmapFileHeadSize];
    const std::uint32_t headBytes = WriteBitmapFileHead(FRecord, FPixelBytes, head);
    TReplacementFile file(OutputFileName);
    file.Stream().WriteBuffer(head, headBytes);
    if (file.CopyFrom(FFile.Handle(), FPixelsAt, FPixelBytes) != FPixelBytes) throw EReadError(SReadError);
    file.Commit();
}

}  // namespace zv
