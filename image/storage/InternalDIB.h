// TZvInternalDIB: the reference-counted storage of one image, shared by the graphic objects that hold it.
// The members are defined by group:
//   InternalDIB.cpp          life cycle, CreateDIB, ReleaseDIB, UpdatePalette, InstallDIB, GetPixelFormat
//                            and GetPaletteFromDIBInfos
//   InternalDIB_Read.cpp     LoadFromStream (the headers through ReadBitmapFileHeaders, BmpHeaders.h)
//   InternalDIB_Write.cpp    SaveToStream
//   InternalDIB_Packed.cpp   LoadFromClipboardFormat and SaveToClipboardFormat
//   image/convert/Dispatch.cpp        SetPixelsFormat, the chains of converters
//   image/convert/PaletteMapping.cpp  MapPixelsToPalette
// The last two sit with the converters so that storage links none: only code that converts links them.
#pragma once

#include <cstdint>
#include <memory>

#include "image/storage/DIBRecord.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/PaletteColors.h"
#include "image/storage/PixelFormat.h"
#include "image/storage/Transparency.h"
#include "platform/gdi/Gdi.h"
#include "platform/system/Streams.h"

namespace zv {

class TZvInternalDIB {
  public:
    // RefCount 1 and a 1 x 1 image of 8 bits with two black colour-table entries.
    TZvInternalDIB();
    // Releases pixel memory and palette.
    ~TZvInternalDIB();
    TZvInternalDIB(const TZvInternalDIB&) = delete;
    TZvInternalDIB& operator=(const TZvInternalDIB&) = delete;

    // Replaces the image with a zero-filled one. Expects a storage without pixel memory or palette (new,
    // or just after ReleaseDIB). Raises EZvDIBInvalidDIBPara before changing anything.
    void CreateDIB(std::int32_t Width, std::int32_t Height, std::int32_t BitCount, std::int32_t PaletteSize);
    // Releases pixel memory and the cached palette; header and colour table stay.
    void ReleaseDIB();
    // Drops the cached palette and marks the colour table changed. RefCount must be 1.
    void UpdatePalette();
    // Makes Record the held image as a whole, then releases the old pixel memory and palette and calls
    // UpdatePalette. The record is installed even when releasing the old memory fails.
    void InstallDIB(const TZvDIBRecord& Record);
    // InstallDIB for an image read from a file of Format: the transparency read with it (nullptr for
    // none) and its transparent index replace the old ones.
    void InstallLoadedDIB(const TZvDIBRecord& Record, TZvImageFormat Format,
                          std::shared_ptr<const TZvTransparencyMask> Transparency = nullptr,
                          std::int32_t TransparentIndex = -1);

    // Replaces the image with the bitmap file at the stream's position; on failure the image stays.
    void LoadFromStream(TStream& Stream);
    // Writes the image as a bitmap file at the stream's position.
    void SaveToStream(TStream& Stream) const;

    // Replaces the image with the packed DIB (header, colour table, pixel bits) in Data, which stays the
    // caller's: it is locked for the call and unlocked on every path. On failure the image stays.
    void LoadFromClipboardFormat(HGLOBAL Data);
    // Stores in Data a new movable, zero-filled block holding the image as a packed DIB; the caller owns
    // it. Raises EOutOfMemory, leaving Data as it was, when no block can be had.
    void SaveToClipboardFormat(HGLOBAL& Data) const;

    // The image's pixel format; raises EZvDIBInvalidDIB for a header of no valid format.
    TZvPixelFormat GetPixelFormat() const;
    // Converts the image into Value (0 to 5) or renders it as a halftone (6, 7) through a chain of
    // converters; the image is replaced only when the whole chain has succeeded. RefCount must be 1.
    void SetPixelsFormat(std::uint8_t Value, TZvReductionQuality Quality, COLORREF KeyColor,
                         const TProgressStep& Progress);
    // Maps the image onto Palette: an 8-bit image of the palette's colours whose pixels are the nearest
    // entries (run-length images are decoded first). Replaced only on success. RefCount must be 1.
    void MapPixelsToPalette(const TZvPaletteColors& Palette, const TZvMapOptions& Options,
                            const TProgressStep& Progress);

    std::int32_t RefCount = 1;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    HPALETTE FPalette = nullptr;
    TZvDIBRecord FDIB;
    bool FPaletteChanged = false;
    // Which pixels were transparent in the file the image was read from (nullptr: none). Kept by the
    // conversions, which keep the rows; a load or CreateDIB replaces it.
    std::shared_ptr<const TZvTransparencyMask> FTransparency;
    // The colour-table entry that stands for transparency when the image is written as PNG; -1 for none.
    std::int32_t FTransparentIndex = -1;
    // The format of the file the image was last read from; a bitmap for an image made otherwise.
    TZvImageFormat FFileFormat = TZvImageFormat::Bitmap;
};

// A new logical palette of the record's biClrUsed colours (owned by the caller), or nullptr when
// biClrUsed is 0. Raises EOutOfResources when no palette can be had.
HPALETTE GetPaletteFromDIBInfos(const TZvDIBRecord& Record);

// The pixel format that a held header gives (TZvInternalDIB::GetPixelFormat); EZvDIBInvalidDIB where it
// gives none.
TZvPixelFormat PixelFormatOf(const BITMAPINFOHEADER& Header);

}  // namespace zv
