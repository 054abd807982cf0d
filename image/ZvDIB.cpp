/*
 * Keeps an image in a reference-counted storage that several image objects can share, and copies
 * it only when one of them is about to change it. Assigning one image to another just adds a
 * reference. Setters that edit in place call UniqueDIB first, while loading and changes of size or
 * depth put a new storage in place of the old one. After such a step UpdatePaletteModified passes
 * a pending palette change on to the graphic, and Changed announces the new content. Two half-tone
 * palettes are shared by all images and live until FinalizeZvDIB.
 */
#include "image/ZvDIB.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/convert/HalfTonePalette.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/ImageLoader.h"
#include "image/storage/PixelMemory.h"
#include "image/storage/PngWriter.h"
#include "platform/graphics/Bitmap.h"

namespace zv {

// Made by GetPalette when an image in the matching mode first asks for them. They belong to no
// storage, and FinalizeZvDIB deletes them.
HPALETTE HalfTonePalette = nullptr;
HPALETTE BWPalette = nullptr;

const TGraphicClassInfo TZvDIB::ClassInfo = {"TZvDIB", [] { return std::unique_ptr<TGraphic>(new TZvDIB); }};

namespace {

// Builds the palette for one of the two half-tone modes; a mode other than zvhmHalfTone gives the
// black and white one. The caller keeps the handle. On failure it throws, so the global stays null
// and the next GetPalette tries again.
HPALETTE MakeSharedPalette(TZvHalfToneMode Mode) {
    RGBQUAD colors[HalfTonePaletteSize];
    int count = BWPaletteSize;
    if (Mode == zvhmHalfTone) {
        FillHalfTonePalette(colors);
        count = HalfTonePaletteSize;
    } else {
        std::copy_n(BWPaletteColors, BWPaletteSize, colors);
    }
    PALETTEENTRY entries[HalfTonePaletteSize];
    // RGBQUAD stores blue first and PALETTEENTRY red first, so the members are copied by name and
    // not as a block.
    for (int i = 0; i < count; ++i)
        entries[i] = PALETTEENTRY{colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0};
    HPALETTE palette = CreatePalette(entries, count);
    if (palette == nullptr) throw EOutOfResources("TZvDIB.GetPalette: Cannot Make Palette(1)");
    return palette;
}

}  // namespace

// The new storage must start with a count of 1, which UpdatePaletteModified asserts.
TZvDIB::TZvDIB() {
    FInternalDIB = new TZvInternalDIB;
    UpdatePaletteModified();
}

TZvDIB::~TZvDIB() {
    // A storage that could not be created leaves nothing to release.
    if (FInternalDIB != nullptr) ReleaseInternalDIB();
}

// ---- sharing and copy on write

void TZvDIB::ReleaseInternalDIB() {
    // Gives up this object's reference and leaves the pointer null, so a caller that goes on using
    // the object must set a new storage next. The storage itself goes only with its last
    // reference.
    DIBAssert(FInternalDIB != nullptr, "TZVDIB.ReleaseInternalDIB: InternalDIB should not be Nil");
    if (--FInternalDIB->RefCount == 0) delete FInternalDIB;
    FInternalDIB = nullptr;
}

// Must run before any change in place, or the change would show in every image sharing the
// storage. The copy stays in a unique_ptr until its pixels are filled, so an exception on the way
// leaves this image with its shared storage. The palette handle is not copied, since each storage
// deletes its own; GetPalette makes one from the colour table when asked.
void TZvDIB::UniqueDIB() {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.UniqueDIB: InternalDIB Should not be Nil");
    if (FInternalDIB->RefCount == 1) return;
    auto copy = std::make_unique<TZvInternalDIB>();
    // Whatever the new storage holds is released before the assignment of FDIB below overwrites
    // its handles.
    copy->ReleaseDIB();
    copy->FWidth = FInternalDIB->FWidth;
    copy->FHeight = FInternalDIB->FHeight;
    copy->FDIB = FInternalDIB->FDIB;
    copy->FDIB.MapHandle = nullptr;  // the copy gets pixel memory of its own
    copy->FDIB.Bits = nullptr;
    copy->FTransparency = FInternalDIB->FTransparency;
    copy->FTransparentIndex = FInternalDIB->FTransparentIndex;
    copy->FFileFormat = FInternalDIB->FFileFormat;
    AllocatePixels(copy->FDIB, FInternalDIB->FDIB.Size);
    std::memcpy(copy->FDIB.Bits, FInternalDIB->FDIB.Bits, static_cast<std::size_t>(copy->FDIB.Size));
    // The count was above 1, so this only lowers it and the other images keep the old storage.
    ReleaseInternalDIB();
    FInternalDIB = copy.release();
    UpdatePaletteModified();
}

// Hands the storage's change flag to the graphic and clears it, so that one change is reported
// once. It may be called only when the storage is not shared, that is after UniqueDIB or with a
// new storage.
void TZvDIB::UpdatePaletteModified() {
    if (FInternalDIB == nullptr) return;
    DIBAssert(FInternalDIB->RefCount == 1, "TZvDIB.UpdatePaletteModified RefCount Must be 1");
    if (!FInternalDIB->FPaletteChanged) return;
    FInternalDIB->FPaletteChanged = false;
    SetPaletteModified(true);
}

// ---- streams

void TZvDIB::LoadFromStream(TStream& Stream) {
    // The old image is given up before reading, so a load that throws does not bring it back; the
    // object is then left with the new storage.
    ReleaseInternalDIB();
    FInternalDIB = new TZvInternalDIB;
    LoadImageFromStream(Stream, *FInternalDIB);
    UpdatePaletteModified();
    Changed(this);
}

void TZvDIB::SaveToStream(TStream& Stream) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.SaveToStream: InternalDIB Should not be Nil");
    FInternalDIB->SaveToStream(Stream);
}

void TZvDIB::SaveToStream(TStream& Stream, TZvImageFormat Format) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.SaveToStream: InternalDIB Should not be Nil");
    // The other formats are left to the storage, which does not receive Format.
    if (Format != TZvImageFormat::Png) return FInternalDIB->SaveToStream(Stream);
    const TZvPixelFormat format = GetPixelFormat();
    if (format != zvpf4BitRLE && format != zvpf8BitRLE) return WritePngImage(*FInternalDIB, Stream);
    // A run-length image is expanded in a copy of its own; this image stays as it is.
    TZvDIB expanded;
    // This only adds a reference; no pixels are copied at this point.
    expanded.Assign(this);
    expanded.SetPixelFormat(format == zvpf4BitRLE ? zvpf4Bit : zvpf8Bit);
    WritePngImage(*expanded.FInternalDIB, Stream);
}

void TZvDIB::SaveToFile(const std::string& FileName) {
    SaveToFile(FileName, ImageFormatForName(FileName));
}

void TZvDIB::SaveToFile(const std::string& FileName, TZvImageFormat Format) {
    SaveToFileWith(FileName, [this, Format](TStream& Stream) { SaveToStream(Stream, Format); });
}

TZvImageFormat TZvDIB::GetFileFormat() const {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetFileFormat: InternalDIB Should not be Nil");
    return FInternalDIB->FFileFormat;
}

// ---- transparency

const TZvTransparencyMask* TZvDIB::GetTransparency() const {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetTransparency: InternalDIB Should not be Nil");
    return FInternalDIB->FTransparency.get();
}

int TZvDIB::GetTransparentIndex() const {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetTransparentIndex: InternalDIB Should not be Nil");
    return FInternalDIB->FTransparentIndex;
}

void TZvDIB::SetTransparentIndex(int Value) {
    // Accepts -1 and the indexes of the colour table. An unchanged value returns before UniqueDIB,
    // which saves a needless copy of shared pixels.
    if (Value < -1 || Value >= MaxColorTableEntries)
        throw EZvDIBPaletteIndexRange("TZvDIB.SetTransparentIndex: Index out of Range");
    if (Value == GetTransparentIndex()) return;
    UniqueDIB();
    FInternalDIB->FTransparentIndex = Value;
    Changed(this);
}

// ---- size and depth

bool TZvDIB::GetEmpty() const {
    // Even a newly constructed image has a storage, so it does not count as empty.
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetEmpty: InternalDIB Should not be Nil");
    return false;
}

int TZvDIB::GetWidth() const {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetWidth: InternalDIB Should not be Nil");
    return FInternalDIB->FWidth;
}

int TZvDIB::GetHeight() const {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetHeight: InternalDIB Should not be Nil");
    return FInternalDIB->FHeight;
}

int TZvDIB::GetBitCount() const {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetBitCount: InternalDIB Should not be Nil");
    return FInternalDIB->FDIB.Header.biBitCount;
}

// Replaces the image with a new one of the given shape; pixels, colours and compression of the old
// one are not passed on. The new storage is complete before the old one is released, so if
// CreateDIB throws, the image is unchanged.
void TZvDIB::AdoptNewImage(std::int32_t Width, std::int32_t Height, std::int32_t BitCount,
                           std::int32_t PaletteSize) {
    auto fresh = std::make_unique<TZvInternalDIB>();
    fresh->ReleaseDIB();
    fresh->CreateDIB(Width, Height, BitCount, PaletteSize);
    ReleaseInternalDIB();
    FInternalDIB = fresh.release();
    UpdatePaletteModified();
    Changed(this);
}

void TZvDIB::SetWidth(int Value) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.SetWidth: InternalDIB Should not be Nil");
    if (Value <= 0) throw EZvDIBInvalidDIBPara("TZvDIB.SetWidth: Invalid Width");
    if (Value == FInternalDIB->FWidth) return;
    const BITMAPINFOHEADER& h = FInternalDIB->FDIB.Header;
    AdoptNewImage(Value, FInternalDIB->FHeight, h.biBitCount, static_cast<std::int32_t>(h.biClrUsed));
}

void TZvDIB::SetHeight(int Value) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.SetWidth: InternalDIB Should not be Nil");
    // Only 0 is refused, because a negative height marks a top-down image in a DIB header.
    if (Value == 0) throw EZvDIBInvalidDIBPara("TZvDIB.SetWidth: Invalid Height");
    if (Value == FInternalDIB->FHeight) return;
    const BITMAPINFOHEADER& h = FInternalDIB->FDIB.Header;
    AdoptNewImage(FInternalDIB->FWidth, Value, h.biBitCount, static_cast<std::int32_t>(h.biClrUsed));
}

void TZvDIB::SetBitCount(int Value) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.SetBitCount: InternalDIB Should not be Nil");
    if (Value != 1 && Value != 4 && Value != 8 && Value != 24)
        throw EZvDIBInvalidDIBPara("TZvDIB.SetBitCount: Invalid BitCount");
    // A run-length image has the bit count of its uncompressed form, so setting 8 on an RLE8 image
    // changes nothing.
    if (Value == FInternalDIB->FDIB.Header.biBitCount) return;
    // The colour table gets its full size: 2 entries for 1 bit, 16 for 4 and 256 for 8; 24 bits
    // need none.
    AdoptNewImage(FInternalDIB->FWidth, FInternalDIB->FHeight, Value, Value == 24 ? 0 : 1 << Value);
}

// ---- colour table and palette

void TZvDIB::SetPaletteSize(int Value) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.SetPaletteSize: InternalDIB Should not be Nil");
    // A 24-bit image can do without a colour table, so 0 is allowed here, while the other depths
    // need at least one entry.
    if (FInternalDIB->FDIB.Header.biBitCount == 24) {
        if (Value < 0 || Value > 256)
            throw EZvDIBPaletteIndexRange("TZvDIB.SetPaletteSize: Palette Index is Out of Range 1");
    } else if (Value < 1 || Value > 256) {
        throw EZvDIBPaletteIndexRange("TZvDIB.SetPaletteSize: Palette Index is Out of Range 2");
    }
    if (static_cast<DWORD>(Value) == FInternalDIB->FDIB.Header.biClrUsed) return;
    UniqueDIB();
    FInternalDIB->FDIB.Header.biClrUsed = static_cast<DWORD>(Value);
    // In a DIB header 0 means that all colours are important; the old number could exceed the new
    // table size.
    FInternalDIB->FDIB.Header.biClrImportant = 0;
    FInternalDIB->UpdatePalette();
    UpdatePaletteModified();
    Changed(this);
}

void TZvDIB::SetColors(int Index, TColor Value) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetColors: InternalDIB Should not be Nil");
    // The limit is the fixed table, not biClrUsed: in a 16-colour image index 200 is stored too,
    // but the number of used colours stays 16.
    if (Index < 0 || Index > 255)
        throw EZvDIBPaletteIndexRange("TZvDIB.GetColors: Palette Index is Out of Range");
    UniqueDIB();
    FInternalDIB->FDIB.Colors[Index] = ColorTableEntry(Value);
    FInternalDIB->UpdatePalette();
    UpdatePaletteModified();
    Changed(this);
}

HPALETTE TZvDIB::GetPalette() {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.GetPalette: InternalDIB Should not be Nil");
    switch (FHalfToneMode) {
        case zvhmHalfTone:
            if (HalfTonePalette == nullptr) HalfTonePalette = MakeSharedPalette(zvhmHalfTone);
            return HalfTonePalette;
        case zvhmHalfToneBW:
            if (BWPalette == nullptr) BWPalette = MakeSharedPalette(zvhmHalfToneBW);
            return BWPalette;
        default:
            // Made on demand and kept in the storage, so images sharing it get the same handle.
            // With no colours used and no palette set, the result is null. The caller must not
            // delete the handle.
            if (FInternalDIB->FPalette == nullptr && FInternalDIB->FDIB.Header.biClrUsed != 0)
                FInternalDIB->FPalette = GetPaletteFromDIBInfos(FInternalDIB->FDIB);
            return FInternalDIB->FPalette;
    }
}

void TZvDIB::SetPalette(HPALETTE Value) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.SetPalette: InternalDIB Should not be Nil");
    UniqueDIB();
    TZvInternalDIB& dib = *FInternalDIB;
    if (Value == nullptr) {
        dib.FDIB.Header.biClrUsed = 0;
        if (dib.FPalette != nullptr) DeleteObject(dib.FPalette);
        dib.FPalette = nullptr;
    } else {
        PALETTEENTRY entries[MaxColorTableEntries];
        const int n = GetPaletteEntries(Value, 0, MaxColorTableEntries, entries);
        // Thrown before the header, table or handle is touched, so the caller still owns the
        // refused palette.
        if (n <= 0) throw EZvDIBInvalidPalette("TZvDIB.SetPalette: Invalid Palette");
        dib.FDIB.Header.biClrUsed = static_cast<DWORD>(n);
        for (int i = 0; i < n; ++i)
            dib.FDIB.Colors[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
        // Setting the palette the storage already holds must not delete it, as the same handle is
        // kept below.
        if (dib.FPalette != nullptr && dib.FPalette != Value) DeleteObject(dib.FPalette);
        dib.FPalette = Value;  // the storage owns it from now on
    }
    UpdatePaletteModified();
    Changed(this);
}

// ---- assignment

void TZvDIB::Assign(TPersistent* Source) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.Assign: InternalDIB Should not be Nil");
    if (Source == nullptr) {
        ReleaseInternalDIB();
        FInternalDIB = new TZvInternalDIB;
        UpdatePaletteModified();
        return;
    }
    if (auto* source = dynamic_cast<TZvDIB*>(Source)) {
        // Without this, the release below would null the storage pointer that is then read through
        // source.
        if (source == this) return;
        DIBAssert(source->FInternalDIB != nullptr, "TZvDIB.Assign: InternalDIB Should not be Nil");
        // Two objects may already share one storage: a count of 2 then drops to 1 and returns to
        // 2, so nothing is deleted in between.
        ReleaseInternalDIB();
        ++source->FInternalDIB->RefCount;
        FInternalDIB = source->FInternalDIB;
        FWhiteColor = source->FWhiteColor;
        FReductionQuality = source->FReductionQuality;
        FHalfToneMode = source->FHalfToneMode;
        // Set directly, because the storage now has at least two references and
        // UpdatePaletteModified would fail its assertion.
        SetPaletteModified(true);
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(Source)) {
        AssignBitmap(bitmap);
        return;
    }
    TZvGraphic::Assign(Source);
}

void TZvDIB::AssignTo(TPersistent* Dest) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.AssignTo: InternalDIB Should not be Nil");
    if (auto* dest = dynamic_cast<TZvDIB*>(Dest)) {
        dest->Assign(this);
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(Dest)) {
        AssignToBitmap(bitmap);
        return;
    }
    TZvGraphic::AssignTo(Dest);
}

// ---- the clipboard

void TZvDIB::LoadFromClipboardFormat(WORD AFormat, HGLOBAL AData, HPALETTE) {
    // Checked before the release, so a refused format or missing data leaves the current image in
    // place.
    if (AFormat != CF_DIB || AData == nullptr)
        throw EInvalidGraphic("TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data");
    ReleaseInternalDIB();
    FInternalDIB = new TZvInternalDIB;
    FInternalDIB->LoadFromClipboardFormat(AData);
    UpdatePaletteModified();
    Changed(this);
}

void TZvDIB::SaveToClipboardFormat(WORD& AFormat, HGLOBAL& AData, HPALETTE& APalette) {
    DIBAssert(FInternalDIB != nullptr, "TZvDIB.SaveToClipboardFormat: InternalDIB Should not be Nil");
    AFormat = CF_DIB;
    // No separate palette is needed, since CF_DIB data carries its colour table with it.
    APalette = nullptr;
    FInternalDIB->SaveToClipboardFormat(AData);
}

// ---- unit initialisation

void InitializeZvDIB() {
    HalfTonePalette = nullptr;
    BWPalette = nullptr;
    // From here on TPicture can choose this class for CF_DIB clipboard data and for the "dib"
    // extension, creating objects through ClassInfo.
    TPicture::RegisterClipboardFormat(CF_DIB, &TZvDIB::ClassInfo);
    TPicture::RegisterFileFormat("dib", "Device Independent Bitmap", &TZvDIB::ClassInfo);
}

// No image may use a shared palette handle obtained earlier once this has run. The globals return
// to null, so they do not keep deleted handles.
void FinalizeZvDIB() {
    if (HalfTonePalette != nullptr) DeleteObject(HalfTonePalette);
    if (BWPalette != nullptr) DeleteObject(BWPalette);
    HalfTonePalette = nullptr;
    BWPalette = nullptr;
    TPicture::UnregisterGraphicClass(&TZvDIB::ClassInfo);
}

}  // namespace zv
