#include "app/BitmapFileCopy.h"

#include "image/storage/BmpHeaders.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/InternalDIB.h"
#include "platform/graphics/Colors.h"
#include "platform/system/Exceptions.h"
#include "platform/system/ReplacementFile.h"

namespace zv {

namespace {

// Whether the file is as it was when Before was taken.
bool Unchanged(int Handle, const struct stat& Before) {
    struct stat now {};
    return ::fstat(Handle, &now) == 0 && now.st_size == Before.st_size &&
           now.st_mtim.tv_sec == Before.st_mtim.tv_sec && now.st_mtim.tv_nsec == Before.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == Before.st_ctim.tv_sec && now.st_ctim.tv_nsec == Before.st_ctim.tv_nsec;
}

bool StartsAsBitmap(TStream& File) {
    std::uint8_t head[SniffLength];
    const std::int64_t got = File.Read(head, SniffLength);
    return got > 0 && SniffImageFormat(head, std::size_t(got)) == TZvImageFormat::Bitmap &&
           File.Seek(0, soFromBeginning) == 0;
}

}  // namespace

TBitmapFileCopy::TBitmapFileCopy(const std::string& BitmapFileName) : FFile(BitmapFileName, fmOpenRead) {
    // Nothing is read from a pipe or a device, which the load then reads from its start.
    if (::fstat(FFile.Handle(), &FRead) != 0 || !S_ISREG(FRead.st_mode) || !StartsAsBitmap(FFile)) return;
    FPixelBytes = ReadVerbatimPixelLayout(FFile, FRecord);
    FPixelsAt = FFile.Seek(0, soFromCurrent);
    // A file without all its pixel bytes is left to the load, which says so before anything is written.
    if (FPixelsAt < 0 || FRead.st_size - FPixelsAt < FPixelBytes) FPixelBytes = 0;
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
    for (std::size_t i = 0; i < Colors.size(); ++i)
        FRecord.Colors[i] = ColorTableEntry(
            static_cast<TColor>(RGB(Colors[i].rgbRed, Colors[i].rgbGreen, Colors[i].rgbBlue)));
}

void TBitmapFileCopy::SaveToFile(const std::string& OutputFileName) const {
    std::uint8_t head[MaxBitmapFileHeadSize];
    const std::uint32_t headBytes = WriteBitmapFileHead(FRecord, FPixelBytes, head);
    TReplacementFile file(OutputFileName);
    file.Stream().WriteBuffer(head, headBytes);
    if (file.CopyFrom(FFile.Handle(), FPixelsAt, FPixelBytes) != FPixelBytes ||
        !Unchanged(FFile.Handle(), FRead))
        throw EReadError(SReadError);
    file.Commit();
}

}  // namespace zv
