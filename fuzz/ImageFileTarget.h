// The body of the PNG and JPEG reader targets: the bytes are read through TZvDIB's loader, which must
// load them as the expected format or raise one of the system's exceptions; what it loads is a valid held
// image whose transparency, when it has one, covers its pixels, and it stands every check of an accepted
// image (bitmap round trip, recolouring, conversions); a PNG is also written as PNG and read back the same.
// Nothing leaks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/ImageChecks.h"
#include "image/storage/ImageFormats.h"
#include "platform/system/Streams.h"

namespace zv::fuzz {

inline void SaveBitmapAndReload(TZvDIB& Image, TZvDIB& Back) {
    TMemoryStream saved;
    Image.SaveToStream(saved);
    saved.SetPosition(0);
    Back.LoadFromStream(saved);
}

// A PNG written and read back is the image, but for a palette that may have grown to reach the pixels'
// highest index (a file's pixels may point past its own palette).
inline void RequireSamePngImage(const TZvInternalDIB& A, const TZvInternalDIB& B) {
    BITMAPINFOHEADER h = WrittenColorTable(A.FDIB.Header).Header;
    Require(B.FDIB.Header.biClrUsed >= h.biClrUsed, "the palette kept");
    h.biClrUsed = B.FDIB.Header.biClrUsed;
    Require(h == B.FDIB.Header, "same header");
    const std::size_t colors = std::size_t(ColorTableEntries(A.FDIB.Header.biClrUsed, h.biBitCount));
    Require(std::memcmp(A.FDIB.Colors, B.FDIB.Colors, 4 * colors) == 0, "same colour table");
    Require(A.FDIB.Size == B.FDIB.Size, "same pixel memory size");
    Require(std::memcmp(A.FDIB.Bits, B.FDIB.Bits, std::size_t(A.FDIB.Size)) == 0, "same pixel bytes");
}

inline void RunImageFileTarget(const std::uint8_t* Data, std::size_t Size, TZvImageFormat Format) {
    const TLiveCounts before;
    {
        TZvDIB loaded;
        const bool accepted = LoadFromBytes(Data, Size, loaded);
        if (accepted) {
            Require(loaded.GetFileFormat() == SniffImageFormat(Data, Size), "read as the format it shows");
            if (const TZvTransparencyMask* mask = loaded.GetTransparency())
                Require(mask->Width == loaded.GetWidth() && mask->Height == loaded.GetHeight() &&
                            mask->Bits.size() == mask->RowBytes() * std::size_t(mask->Height),
                        "the transparency covers the image");
            Require(loaded.GetTransparentIndex() >= -1 && loaded.GetTransparentIndex() < 256,
                    "a transparent index of the table");
            if (Format == TZvImageFormat::Png && RoundTrips(*loaded.InternalDIB())) {
                TMemoryStream png;
                loaded.SaveToStream(png, TZvImageFormat::Png);
                png.SetPosition(0);
                TZvDIB back;
                back.LoadFromStream(png);
                RequireSamePngImage(*loaded.InternalDIB(), *back.InternalDIB());
            }
            CheckAcceptedImage(loaded, Size % 2 == 0 ? zvrqLow : zvrqHigh, SaveBitmapAndReload);
        }
    }
    Require(TLiveCounts() == before, "no mapping, view, GDI object or block left");
}

}  // namespace zv::fuzz
