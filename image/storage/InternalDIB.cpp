/*
 * Keeps one image's pixel memory, header, colour table and cached palette in step while images are
 * created, replaced and released. CreateDIB fills an emptied storage, whereas InstallDIB swaps a
 * finished record in over a live one and takes over its pixel memory. Loaded images pass through
 * InstallLoadedDIB first, which adds transparency and file format. Each of these paths ends with
 * no cached palette and FPaletteChanged set, so a palette never outlives the colours it was made
 * from.
 */
#include "image/storage/InternalDIB.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"

namespace zv {

TZvInternalDIB::TZvInternalDIB() {
    CreateDIB(1, 1, 8, 2);
}

TZvInternalDIB::~TZvInternalDIB() {
    try {
        ReleaseDIB();
    } catch (const EZvDIBAssert&) {
        // A destructor cannot report; the handles were not ours to close any more.
    }
}

void TZvInternalDIB::CreateDIB(std::int32_t Width, std::int32_t Height, std::int32_t BitCount,
                               std::int32_t PaletteSize) {
    // A negative Height is accepted and stays in the header, while FHeight gets the positive row
    // count: -5 gives biHeight -5 and FHeight 5.
    if (!(Width > 0 && Height != 0 && PaletteSize >= 0 && PaletteSize <= 256 && IsHeldBitCount(BitCount)))
        throw EZvDIBInvalidDIBPara("TZvInternalDIB.CreateDIB: Invalid Parameters");
    // Widened first, because the absolute value of the lowest 32-bit integer does not fit 32 bits.
    const std::int64_t rows = std::llabs(static_cast<std::int64_t>(Height));
    TZvDIBRecord record;
    // Allocating into a local record leaves the members untouched if this throws.
    AllocatePixels(record, rows * LineSize(Width, BitCount));  // a fresh mapping is already zero-filled
    FDIB.Size = record.Size;
    FDIB.MapHandle = record.MapHandle;
    FDIB.Bits = record.Bits;
    FPalette = nullptr;
    FWidth = Width;
    FHeight = static_cast<std::int32_t>(rows);
    FDIB.Header = BITMAPINFOHEADER{};
    FDIB.Header.biSize = sizeof(BITMAPINFOHEADER);
    FDIB.Header.biWidth = Width;
    FDIB.Header.biHeight = Height;
    FDIB.Header.biPlanes = 1;
    FDIB.Header.biBitCount = static_cast<WORD>(BitCount);
    FDIB.Header.biClrUsed = static_cast<DWORD>(PaletteSize);
    std::memset(FDIB.Colors, 0, sizeof(FDIB.Colors));
    FPaletteChanged = true;
    FTransparency = nullptr;
    FTransparentIndex = -1;
    FFileFormat = TZvImageFormat::Bitmap;
}

void TZvInternalDIB::ReleaseDIB() {
    HPALETTE palette = FPalette;
    // Cleared before anything can throw, so the local handle is deleted once on either path and a
    // later call finds no palette.
    FPalette = nullptr;
    try {
        ReleasePixels(FDIB);
    } catch (...) {
        if (palette != nullptr) DeleteObject(palette);
        throw;
    }
    if (palette != nullptr) DeleteObject(palette);
}

void TZvInternalDIB::UpdatePalette() {
    DIBAssert(RefCount == 1, "TZvInternalDIB.UpdatePalette: RefCount Must be 1");
    if (FPalette != nullptr) {
        DeleteObject(FPalette);
        FPalette = nullptr;
    }
    FPaletteChanged = true;
}

void TZvInternalDIB::InstallDIB(const TZvDIBRecord& Record) {
    // A plain copy of handle and pointer, which keeps the old memory reachable once FDIB is
    // overwritten. Releasing it can throw, so that waits until the new image is fully in place.
    TZvDIBRecord old = FDIB;
    HPALETTE oldPalette = FPalette;
    FDIB = Record;
    FPalette = nullptr;
    FWidth = Record.Header.biWidth;
    FHeight = static_cast<std::int32_t>(RowCount(Record.Header));
    if (oldPalette != nullptr) DeleteObject(oldPalette);
    try {
        ReleasePixels(old);
    } catch (...) {
        UpdatePalette();  // the new image is held all the same
        throw;
    }
    // FPalette is already null here, so this checks RefCount and sets FPaletteChanged.
    UpdatePalette();
}

TZvPixelFormat PixelFormatOf(const BITMAPINFOHEADER& Header) {
    const DWORD compression = Header.biCompression;
    // Run-length compression counts only at its own depth: BI_RLE8 with 4 bits raises, as do 16
    // and 32 bits with any compression.
    switch (Header.biBitCount) {
        case 1:
            if (compression == BI_RGB) return zvpf1Bit;
            throw EZvDIBInvalidDIB("TZvInternalDIB.GetPixelFormat: Invalid DIB(1Bit)");
        case 4:
            if (compression == BI_RGB) return zvpf4Bit;
            if (compression == BI_RLE4) return zvpf4BitRLE;
            throw EZvDIBInvalidDIB("TZvInternalDIB.GetPixelFormat: Invalid DIB(4Bit)");
        case 8:
            if (compression == BI_RGB) return zvpf8Bit;
            if (compression == BI_RLE8) return zvpf8BitRLE;
            throw EZvDIBInvalidDIB("TZvInternalDIB.GetPixelFormat: Invalid DIB(8Bit)");
        case 24:
            if (compression == BI_RGB) return zvpf24Bit;
            throw EZvDIBInvalidDIB("TZvInternalDIB.GetPixelFormat: Invalid DIB(24Bit)");
        default:
            throw EZvDIBInvalidDIB("TZvInternalDIB.GetPixelFormat: Invalid DIB(Illegal BitCount)");
    }
}

TZvPixelFormat TZvInternalDIB::GetPixelFormat() const {
    return PixelFormatOf(FDIB.Header);
}

void TZvInternalDIB::InstallLoadedDIB(const TZvDIBRecord& Record, TZvImageFormat Format,
                                      std::shared_ptr<const TZvTransparencyMask> Transparency,
                                      std::int32_t TransparentIndex) {
    // Set before InstallDIB, which can throw with the new image already held; the mask and index
    // then still belong to that image.
    FTransparency = std::move(Transparency);
    FTransparentIndex = TransparentIndex;
    FFileFormat = Format;
    InstallDIB(Record);
}

HPALETTE GetPaletteFromDIBInfos(const TZvDIBRecord& Record) {
    // The cap keeps the loop inside Colors even if biClrUsed claims more.
    const DWORD n = std::min<DWORD>(Record.Header.biClrUsed, MaxColorTableEntries);
    if (n == 0) return nullptr;
    std::vector<PALETTEENTRY> entries(n);
    for (DWORD i = 0; i < n; ++i) {
        const RGBQUAD& c = Record.Colors[i];
        // Copied by name because RGBQUAD stores blue first and PALETTEENTRY red first.
        entries[i] = PALETTEENTRY{c.rgbRed, c.rgbGreen, c.rgbBlue, 0};
    }
    HPALETTE palette = CreatePalette(entries.data(), static_cast<int>(n));
    if (palette == nullptr) throw EOutOfResources("GetPaletteFromDIBInfos: Cannot Make Palette");
    return palette;
}

}  // namespace zv
