/*
 * Keeps a picture as a DIB section, with a palette and a canvas that are each made only when first
 * asked for. Every change of size or depth goes through Recreate, which builds the new section,
 * copies the shared pixels into it and only then frees the old one. The canvas's device context
 * has the section and the palette selected, so its handle is released before either is deleted.
 * Drawing runs the other way: the section's memory is described by a header again and stretched
 * onto the target canvas.
 */
#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/PixelTransfer.h"
#include "platform/system/Exceptions.h"

namespace zv {

namespace {

constexpr const char* SOutOfResources = "Out of system resources";
constexpr const char* SScanLine = "Scan line index out of range";
constexpr const char* SNotSupported = "TBitmap: Bitmap files and clipboard bitmaps are not supported";

// A BITMAPINFO with room for a whole colour table.
struct TBitmapInfo256 {
    // Header and Colors must stay first and in this order, because Info() passes the struct's own
    // address off as a BITMAPINFO. That pointer is good only while the struct lives.
    BITMAPINFOHEADER Header{};
    RGBQUAD Colors[256]{};
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
};

TBitmapInfo256 InfoFor(int Width, int Height, int BitCount, bool TopDown,
                       const std::vector<RGBQUAD>& Colors) {
    TBitmapInfo256 info;
    info.Header.biSize = sizeof(BITMAPINFOHEADER);
    info.Header.biWidth = Width;
    // The sign of the height carries the row order: negative means the first row in memory is the
    // top one.
    info.Header.biHeight = TopDown ? -Height : Height;
    info.Header.biPlanes = 1;
    info.Header.biBitCount = WORD(BitCount);
    info.Header.biCompression = BI_RGB;
    info.Header.biClrUsed = DWORD(Colors.size());
    // The copy has no bound of its own, so Colors may hold at most 256 entries.
    std::copy(Colors.begin(), Colors.end(), info.Colors);
    return info;
}

// Copies the pixels the two bitmaps share: as they are when the depths match, otherwise each as the
// nearest colour the target can hold.
void CopySharedPixels(const TBitmapObject& From, const TBitmapObject& To) {
    const LONG width = std::min(From.Width, To.Width);
    const LONG height = std::min(From.Height, To.Height);
    // Equal depths copy raw indices without comparing the colour tables, so callers give the
    // target a table in which those indices keep their meaning.
    if (From.BitCount == To.BitCount) {
        const std::size_t wholeBytes = std::size_t(width) * From.BitCount / 8;
        const int restBits = int(std::int64_t(width) * From.BitCount % 8);
        for (LONG y = 0; y < height; ++y) {
            const std::uint8_t* from = From.Row(y);
            std::uint8_t* to = To.Row(y);
            std::memcpy(to, from, wholeBytes);
            if (restBits != 0) {
                // The mask keeps the leftmost restBits pixel bits of the last, shared byte. With
                // 13 pixels of 1 bit, one whole byte is copied and 5 bits remain: 0xFF00 >> 5 is
                // 0x07F8, cut to 0xF8, so the target's low 3 bits survive.
                const auto mask = std::uint8_t(0xFF00 >> restBits);
                to[wholeBytes] = std::uint8_t((to[wholeBytes] & ~mask) | (from[wholeBytes] & mask));
            }
        }
        return;
    }
    // Source and target are the same area, so nothing is scaled and only the colours are
    // converted.
    const TArea area{0, 0, width, height};
    TransferInStrips(area, TRect{0, 0, width, height}, area, false, false, From.Width, From.Height,
                     StripColumns, [&](const TTransferPlan& Plan) {
                         return ExecuteTransfer(Plan, SourceOf(From), TargetOf(To), SRCCOPY);
                     });
}

}  // namespace

int BitCountOf(TPixelFormat Format) {
    switch (Format) {
        case pf1bit:
            return 1;
        case pf4bit:
            return 4;
        case pf8bit:
            return 8;
        case pf16bit:
            return 16;
        case pf24bit:
            return 24;
        default:
            return 32;
    }
}

// The bitmap's canvas makes a memory device context with the bitmap and its palette selected when it
// needs a handle, and frees it whenever the bitmap replaces its pixels.
class TBitmap::TBitmapCanvas : public TCanvas {
  public:
    explicit TBitmapCanvas(TBitmap& Owner) : FOwner(Owner) {}
    ~TBitmapCanvas() override { FreeHandle(); }

    void FreeHandle() {
        if (!HandleAllocated()) return;
        HDC dc = GetHandle();
        SetHandle(nullptr);
        // The previous objects go back in before the context is deleted, which leaves the owner's
        // bitmap and palette selected nowhere and free to be deleted.
        if (FOldBitmap != nullptr) SelectObject(dc, FOldBitmap);
        if (FOldPalette != nullptr) SelectPalette(dc, FOldPalette, true);
        DeleteDC(dc);
        FOldBitmap = nullptr;
        FOldPalette = nullptr;
    }

  protected:
    void CreateHandle() override {
        HDC dc = CreateCompatibleDC(nullptr);
        if (dc == nullptr) throw EOutOfResources(SOutOfResources);
        if (FOwner.FHandle != nullptr) FOldBitmap = SelectObject(dc, FOwner.FHandle);
        // For a bitmap with a colour table this call may itself create the palette.
        if (HPALETTE palette = FOwner.GetPalette()) {
            FOldPalette = SelectPalette(dc, palette, true);
            RealizePalette(dc);
        }
        SetHandle(dc);
    }

  private:
    TBitmap& FOwner;
    HGDIOBJ FOldBitmap = nullptr;
    HPALETTE FOldPalette = nullptr;
};

const TGraphicClassInfo TBitmap::ClassInfo{
    "TBitmap", []() -> std::unique_ptr<TGraphic> { return std::make_unique<TBitmap>(); }};

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
    // The canvas goes first, since its destructor still deselects the bitmap and palette deleted
    // below.
    FCanvas.reset();
    if (FHandle != nullptr) DeleteObject(FHandle);
    if (FPalette != nullptr) DeleteObject(FPalette);
}

TGraphicClass TBitmap::GetClass() const {
    return &ClassInfo;
}

void TBitmap::ReleaseCanvasHandle() {
    // Only the handle goes; the canvas object stays, so a pointer from GetCanvas remains good and
    // CreateHandle selects the new bitmap at the next need.
    if (FCanvas) FCanvas->FreeHandle();
}

void TBitmap::DropPalette() {
    if (FPalette == nullptr) return;
    ReleaseCanvasHandle();
    DeleteObject(FPalette);
    FPalette = nullptr;
    FPaletteFromColorTable = false;
}

// A palette that was set comes first, then the present table if the depth stays, then the default
// one. A palette derived from the table is passed over, as it only mirrors the old depth. Going to
// 4 bits with a set palette of 256 entries takes the first 16; a shorter palette is filled up with
// black.
std::vector<RGBQUAD> TBitmap::ColorTableFor(TPixelFormat Format) const {
    const int bitCount = BitCountOf(Format);
    if (bitCount > 8) return {};
    const std::size_t entries = std::size_t(1) << bitCount;
    std::vector<RGBQUAD> table;
    if (FPalette != nullptr && !FPaletteFromColorTable) {
        for (const PALETTEENTRY& e : FPalette->Entries)
            if (table.size() < entries) table.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
    } else if (FHandle != nullptr && Format == FPixelFormat) {
        table = FHandle->Colors;
    } else {
        table = DefaultColorTable(bitCount);
    }
    table.resize(entries, RGBQUAD{});
    return table;
}

// Negative sizes count as 0. The size is stored even when no bitmap results: on an empty bitmap,
// width 100 alone leaves the handle null, and height 50 afterwards makes a 100 by 50 bitmap.
void TBitmap::Recreate(int Width, int Height, TPixelFormat Format) {
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    // A derived palette describes the old depth's table; GetPalette makes another from the new
    // table on request.
    if (Format != FPixelFormat && FPaletteFromColorTable) DropPalette();
    HBITMAP bitmap = nullptr;
    if (Width > 0 && Height > 0) {
        TBitmapInfo256 info = InfoFor(Width, Height, BitCountOf(Format), false, ColorTableFor(Format));
        bitmap = CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
        if (bitmap == nullptr) throw EOutOfResources(SOutOfResources);
        if (FHandle != nullptr) CopySharedPixels(*FHandle, *bitmap);
    }
    ReleaseCanvasHandle();
    if (FHandle != nullptr) DeleteObject(FHandle);
    FHandle = bitmap;
    FWidth = Width;
    FHeight = Height;
    FPixelFormat = Format;
    Changed(this);
}

void TBitmap::SetWidth(int Value) {
    if (Value != FWidth) Recreate(Value, FHeight, FPixelFormat);
}

void TBitmap::SetHeight(int Value) {
    if (Value != FHeight) Recreate(FWidth, Value, FPixelFormat);
}

void TBitmap::SetSize(int Width, int Height) {
    if (Width != FWidth || Height != FHeight) Recreate(Width, Height, FPixelFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value != FPixelFormat) Recreate(FWidth, FHeight, Value);
}

HPALETTE TBitmap::GetPalette() {
    if (FPalette == nullptr && FHandle != nullptr && !FHandle->Colors.empty()) {
        std::vector<PALETTEENTRY> entries;
        for (const RGBQUAD& c : FHandle->Colors)
            entries.push_back(PALETTEENTRY{c.rgbRed, c.rgbGreen, c.rgbBlue, 0});
        FPalette = CreatePalette(entries.data(), int(entries.size()));
        // The flag stays false when creation fails, and the next call tries again.
        FPaletteFromColorTable = FPalette != nullptr;
    }
    return FPalette;
}

void TBitmap::SetPalette(HPALETTE Value) {
    // Without this test DropPalette would free the very palette being set.
    if (Value == FPalette) return;
    DropPalette();
    FPalette = Value;
    FPaletteFromColorTable = false;
    if (FPalette != nullptr && FHandle != nullptr) {
        std::vector<RGBQUAD>& table = FHandle->Colors;
        // A palette of 16 entries on an 8-bit bitmap replaces entries 0 to 15 and leaves 16 to 255
        // as they were.
        const std::size_t n = std::min(table.size(), FPalette->Entries.size());
        for (std::size_t i = 0; i < n; ++i) {
            const PALETTEENTRY& e = FPalette->Entries[i];
            table[i] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
        }
    }
    Changed(this);
}

TCanvas* TBitmap::GetCanvas() {
    if (!FCanvas) {
        FCanvas = std::make_unique<TBitmapCanvas>(*this);
        // Drawing on the canvas is reported as a change of the bitmap.
        FCanvas->OnChange = [this](TObject*) { Changed(this); };
    }
    return FCanvas.get();
}

void* TBitmap::GetScanLine(int Row) const {
    // The handle is tested as well because an empty bitmap can have a height above 0. The returned
    // pointer lasts only until the pixels are replaced, and writing through it does not call
    // Changed.
    if (FHandle == nullptr || Row < 0 || Row >= FHeight) throw EInvalidGraphic(SScanLine);
    return FHandle->Row(Row);
}

// Both copies are made before anything of this bitmap is released, so a failure to create either
// leaves it as it was.
void TBitmap::Assign(TPersistent* Source) {
    if (Source == nullptr) {
        Recreate(0, 0, FPixelFormat);
        DropPalette();
        return;
    }
    auto* other = dynamic_cast<TBitmap*>(Source);
    if (other == nullptr) return TGraphic::Assign(Source);
    if (other == this) return;
    HBITMAP bitmap = nullptr;
    if (other->FHandle != nullptr) {
        const TBitmapObject& from = *other->FHandle;
        TBitmapInfo256 info = InfoFor(from.Width, from.Height, from.BitCount, false, from.Colors);
        bitmap = CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
        if (bitmap == nullptr) throw EOutOfResources(SOutOfResources);
        CopySharedPixels(from, *bitmap);
    }
    HPALETTE palette = nullptr;
    // A derived palette is not copied, since GetPalette can rebuild it from the copied colour
    // table.
    if (other->FPalette != nullptr && !other->FPaletteFromColorTable) {
        palette = CopyPalette(other->FPalette);
        if (palette == nullptr) {
            if (bitmap != nullptr) DeleteObject(bitmap);
            throw EOutOfResources(SOutOfResources);
        }
    }
    DropPalette();
    // DropPalette releases the handle only when there was a palette, so it is released here for
    // the other case.
    ReleaseCanvasHandle();
    if (FHandle != nullptr) DeleteObject(FHandle);
    FHandle = bitmap;
    FWidth = other->FWidth;
    FHeight = other->FHeight;
    FPixelFormat = other->FPixelFormat;
    FPalette = palette;
    Changed(this);
}

void TBitmap::Draw(TCanvas* ACanvas, const TRect& Rect) {
    if (FHandle == nullptr) return;
    HDC dc = ACanvas->GetHandle();
    HPALETTE replaced = nullptr;
    if (HPALETTE palette = GetPalette()) {
        replaced = SelectPalette(dc, palette, true);
        RealizePalette(dc);
    }
    // The header repeats the section's own row order, so its memory is read the right way up
    // without a copy.
    TBitmapInfo256 info = InfoFor(FWidth, FHeight, FHandle->BitCount, FHandle->TopDown, FHandle->Colors);
    StretchDIBits(dc, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, 0, 0, FWidth,
                  FHeight, FHandle->Bits, info.Info(), DIB_RGB_COLORS, ACanvas->GetCopyMode());
    if (replaced != nullptr) SelectPalette(dc, replaced, true);
}

void TBitmap::LoadFromStream(TStream&) {
    throw EInvalidGraphic(SNotSupported);
}

void TBitmap::SaveToStream(TStream&) {
    throw EInvalidGraphic(SNotSupported);
}

void TBitmap::LoadFromClipboardFormat(WORD, HGLOBAL, HPALETTE) {
    throw EInvalidGraphic(SNotSupported);
}

void TBitmap::SaveToClipboardFormat(WORD&, HGLOBAL&, HPALETTE&) {
    throw EInvalidGraphic(SNotSupported);
}

}  // namespace zv
