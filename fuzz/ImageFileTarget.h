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
                RequireSameImage(*loaded.InternalDIB(), *back.InternalDIB());
            }
            CheckAcceptedImage(loaded, Size % 2 == 0 ? zvrqLow : zvrqHigh, SaveBitmapAndReload);
        }
    }
    Require(TLiveCounts() == before, "no mapping, view, GDI object or block left");
}

}  // namespace zv::fuzz
