/*
 * Creates bitmaps over memory of their own or over a mapped section, describes them, and copies
 * their pixels out as a DIB. A creator checks the size, gets the pixel memory, wraps it with
 * MakeBitmap, fills the colour table for 8 bits and less, and registers the object last. SourceOf
 * and TargetOf lend a bitmap's fields to the transfer code without owning anything, so the bitmap
 * must outlive what they return. GetDIBits uses such a view as its source and the caller's buffer
 * as its target.
 */
#include "platform/gdi/GdiBitmap.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/gdi/DibLayout.h"
#include "platform/gdi/PixelTransfer.h"
#include "platform/system/FailureInjection.h"

namespace zv {

namespace {

constexpr std::int64_t MaximumPixelBytes = INT32_MAX;
constexpr BYTE OpaqueReserved = 0xFF;

// Bytes of Height rows, or 0 when they do not fit a 32-bit size.
std::int64_t PixelBytes(std::int64_t Width, std::int64_t Height, int BitCount) {
    // Three pixels of 24 bits are 72 bits, padded to 12 bytes a row, so two rows take 24 bytes.
    // Callers pass at least one pixel each way, so 0 can only mean failure.
    const std::int64_t bytes = LineSize(Width, BitCount) * Height;
    return bytes > MaximumPixelBytes ? 0 : bytes;
}

const RGBQUAD* ColorTableOf(const BITMAPINFO* Info) {
    // The table is found by biSize rather than by the size of the structure, so that the longer
    // headers work too. No masks lie between, as callers accept BI_RGB alone.
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(Info) +
                                            Info->bmiHeader.biSize);
}

RGBQUAD* ColorTableOf(BITMAPINFO* Info) {
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<std::uint8_t*>(Info) + Info->bmiHeader.biSize);
}

// A bitmap object around pixel memory that is already there; the caller registers it.
std::unique_ptr<TBitmapObject> MakeBitmap(std::int64_t Width, std::int64_t Height, int BitCount, bool TopDown,
                                          std::uint8_t* Bits) {
    // Ownership is not settled here: the creators set OwnsMemory or View afterwards, and the
    // destructor goes by those.
    auto bitmap = std::make_unique<TBitmapObject>();
    bitmap->Width = LONG(Width);
    bitmap->Height = LONG(Height);
    bitmap->BitCount = WORD(BitCount);
    bitmap->TopDown = TopDown;
    bitmap->Stride = std::ptrdiff_t(LineSize(Width, BitCount));
    bitmap->Bits = Bits;
    return bitmap;
}

std::uint8_t* AllocateZeroed(std::int64_t Bytes) {
    // Comes from calloc because the destructor gives the memory back with free.
    return static_cast<std::uint8_t*>(std::calloc(std::size_t(Bytes), 1));
}

// Takes red first, while RGBQUAD stores blue first.
constexpr RGBQUAD Quad(BYTE Red, BYTE Green, BYTE Blue) {
    return RGBQUAD{Blue, Green, Red, 0};
}

}  // namespace

TBitmapObject::~TBitmapObject() {
    if (View != nullptr) UnmapViewOfFile(View);
    // CreateDIBSection sets OwnsMemory only when there is no view, so mapped bits never reach
    // free.
    if (OwnsMemory) std::free(Bits);
}

std::vector<RGBQUAD> DefaultColorTable(int BitCount) {
    switch (BitCount) {
        case 1:
            return {Quad(0, 0, 0), Quad(255, 255, 255)};
        case 4:
            return {Quad(0, 0, 0),       Quad(128, 0, 0),   Quad(0, 128, 0),   Quad(128, 128, 0),
                    Quad(0, 0, 128),     Quad(128, 0, 128), Quad(0, 128, 128), Quad(192, 192, 192),
                    Quad(128, 128, 128), Quad(255, 0, 0),   Quad(0, 255, 0),   Quad(255, 255, 0),
                    Quad(0, 0, 255),     Quad(255, 0, 255), Quad(0, 255, 255), Quad(255, 255, 255)};
        case 8: {
            std::vector<RGBQUAD> table;
            table.reserve(256);
            // A cube of 6 * 6 * 6 = 216 colours in steps of 51, with red r, green g and blue b at
            // index 36r + 6g + b; pure red is entry 180.
            for (int r = 0; r < 6; ++r)
                for (int g = 0; g < 6; ++g)
                    for (int b = 0; b < 6; ++b)
                        table.push_back(Quad(BYTE(51 * r), BYTE(51 * g), BYTE(51 * b)));
            // Forty greys bring the table to 256 entries. They run from 255 / 41 = 6 to 10200 / 41
            // = 248, and none repeats a grey of the cube.
            for (int k = 1; k <= 40; ++k) {
                const BYTE level = BYTE(k * 255 / 41);
                table.push_back(Quad(level, level, level));
            }
            return table;
        }
        default:
            return {};
    }
}

HBITMAP CreateBitmap(int Width, int Height, int BitCount, const RGBQUAD* Colors, int ColorCount) {
    if (FailureInjection::ShouldFail(TResourceKind::Bitmap)) return nullptr;
    if (Width < 1 || Height < 1 || !IsInfoBitCount(BitCount)) return nullptr;
    const std::int64_t bytes = PixelBytes(Width, Height, BitCount);
    if (bytes == 0) return nullptr;
    std::uint8_t* memory = AllocateZeroed(bytes);
    if (memory == nullptr) return nullptr;
    auto bitmap = MakeBitmap(Width, Height, BitCount, false, memory);
    // Set before the colour table is copied, so that the unique_ptr also frees the pixels if that
    // copy throws.
    bitmap->OwnsMemory = true;
    if (BitCount <= 8) {
        if (Colors != nullptr && ColorCount > 0)
            bitmap->Colors.assign(Colors, Colors + std::min(ColorCount, 1 << BitCount));
        else
            bitmap->Colors = DefaultColorTable(BitCount);
    }
    RegisterGdiObject(bitmap.get());
    return bitmap.release();
}

HBITMAP CreateDrawingSurface(int Width, int Height) {
    HBITMAP surface = CreateBitmap(Width, Height, 32);
    if (surface == nullptr) return nullptr;
    // CreateBitmap makes the rows bottom-up. The order can be switched afterwards without moving
    // any, because all the pixels are still zero.
    surface->TopDown = true;
    surface->Reserved = OpaqueReserved;
    // Rows of 32-bit pixels have no padding, so one index runs through the whole image; the fourth
    // byte of pixel 2 is byte 11.
    const std::size_t pixels = std::size_t(Width) * std::size_t(Height);
    for (std::size_t i = 0; i < pixels; ++i)
        surface->Bits[4 * i + 3] = OpaqueReserved;
    return surface;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* Info, UINT Usage, void** Bits, HANDLE Section, DWORD Offset) {
    // Cleared before any check, so that the caller finds a null pointer after every failure.
    if (Bits != nullptr) *Bits = nullptr;
    if (FailureInjection::ShouldFail(TResourceKind::Bitmap)) return nullptr;
    if (Info == nullptr || Usage != DIB_RGB_COLORS) return nullptr;
    const BITMAPINFOHEADER& h = Info->bmiHeader;
    if (h.biSize < InfoHeaderSize || h.biCompression != BI_RGB || !IsInfoBitCount(h.biBitCount))
        return nullptr;
    // INT32_MIN is refused because its magnitude, 2147483648, does not fit the bitmap's LONG
    // height. Other negative heights mean a top-down image.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
    const std::int64_t height = RowCount(h);
    const std::int64_t bytes = PixelBytes(h.biWidth, height, h.biBitCount);
    if (bytes == 0) return nullptr;

    std::uint8_t* memory = nullptr;
    void* view = nullptr;
    if (Section != nullptr) {
        const std::uint32_t size = MappingSize(Section);
        // Offset is known to be below size before the subtraction, which therefore cannot wrap.
        // With a size of 4096 and an Offset of 1024, 3072 bytes remain, enough for 10 rows of 300
        // bytes. The check comes before the mapping, so a refusal has no view to release.
        if (Offset % 4 != 0 || Offset >= size || size - Offset < bytes) return nullptr;
        view = MapViewOfFile(Section, Offset, 0);
        if (view == nullptr) return nullptr;
        memory = static_cast<std::uint8_t*>(view);
    } else {
        memory = AllocateZeroed(bytes);
        if (memory == nullptr) return nullptr;
    }
    auto bitmap = MakeBitmap(h.biWidth, height, h.biBitCount, h.biHeight < 0, memory);
    bitmap->View = view;
    bitmap->OwnsMemory = view == nullptr;
    if (h.biBitCount <= 8) {
        const int entries = 1 << h.biBitCount;
        // A biClrUsed of 0 or above the depth's maximum means a full table: at 8 bits, 16 reads 16
        // entries and 300 reads 256. That many entries must follow the header in the caller's
        // memory.
        const int count = h.biClrUsed != 0 && h.biClrUsed < DWORD(entries) ? int(h.biClrUsed) : entries;
        const RGBQUAD* colors = ColorTableOf(Info);
        bitmap->Colors.assign(colors, colors + count);
    }
    RegisterGdiObject(bitmap.get());
    if (Bits != nullptr) *Bits = memory;
    return bitmap.release();
}

int GetObject(HGDIOBJ Object, int Size, void* Buffer) {
    if (!IsLiveObject(Object)) return 0;
    if (Object->Kind() == TGdiObjectKind::Bitmap) {
        const auto* bitmap = static_cast<const TBitmapObject*>(Object);
        // A null Buffer asks only for the size needed; a Buffer that is too small gets 0 and is
        // left unwritten.
        if (Buffer == nullptr) return int(sizeof(BITMAP));
        if (Size < int(sizeof(BITMAP))) return 0;
        BITMAP record{};
        record.bmType = 0;
        record.bmWidth = bitmap->Width;
        record.bmHeight = bitmap->Height;
        record.bmWidthBytes = LONG(bitmap->Stride);
        record.bmPlanes = 1;
        record.bmBitsPixel = bitmap->BitCount;
        record.bmBits = bitmap->Bits;
        // The record is built locally and copied as bytes, so Buffer needs no particular
        // alignment.
        std::memcpy(Buffer, &record, sizeof record);
        return int(sizeof record);
    }
    if (Object->Kind() == TGdiObjectKind::Palette) {
        if (Buffer == nullptr) return int(sizeof(WORD));
        if (Size < int(sizeof(WORD))) return 0;
        // A palette gives only its number of entries; GetPaletteEntries reads the colours.
        const WORD entries = WORD(static_cast<const TPaletteObject*>(Object)->Entries.size());
        std::memcpy(Buffer, &entries, sizeof entries);
        return int(sizeof entries);
    }
    return 0;
}

TSourcePixels SourceOf(const TBitmapObject& Bitmap) {
    TSourcePixels source;
    source.Width = Bitmap.Width;
    source.Height = Bitmap.Height;
    source.BitCount = Bitmap.BitCount;
    source.Bits = Bitmap.Bits;
    source.Stride = Bitmap.Stride;
    source.TopDown = Bitmap.TopDown;
    // Points into the bitmap's own vector, so it holds only while that table is neither changed
    // nor freed.
    source.Colors = Bitmap.Colors.data();
    source.ColorCount = int(Bitmap.Colors.size());
    return source;
}

TTargetPixels TargetOf(const TBitmapObject& Bitmap) {
    TTargetPixels target;
    target.Width = Bitmap.Width;
    target.Height = Bitmap.Height;
    target.BitCount = Bitmap.BitCount;
    target.Bits = Bitmap.Bits;
    target.Stride = Bitmap.Stride;
    target.TopDown = Bitmap.TopDown;
    target.Colors = Bitmap.Colors.data();
    target.ColorCount = int(Bitmap.Colors.size());
    // Only the target view carries this byte. CreateDrawingSurface sets it to 0xFF, and drawing
    // receives it through here.
    target.Reserved = Bitmap.Reserved;
    return target;
}

int GetDIBits(HDC, HBITMAP Bitmap, UINT FirstRow, UINT Rows, void* Bits, BITMAPINFO* Info, UINT Usage) {
    if (!IsLiveObject(Bitmap) || Bitmap->Kind() != TGdiObjectKind::Bitmap) return 0;
    if (Info == nullptr || Usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& h = Info->bmiHeader;
    if (h.biSize < InfoHeaderSize) return 0;
    // A bit count of 0 asks for a description: the header is filled in, but no colour table or
    // pixels are written. The height is given as positive even for a top-down bitmap.
    if (h.biBitCount == 0) {
        h.biWidth = Bitmap->Width;
        h.biHeight = Bitmap->Height;
        h.biPlanes = 1;
        h.biBitCount = Bitmap->BitCount;
        h.biCompression = BI_RGB;
        h.biSizeImage = DWORD(Bitmap->Stride * Bitmap->Height);
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        return Bitmap->Height;
    }
    const int bitCount = h.biBitCount;
    if (!IsInfoBitCount(bitCount) || h.biCompression != BI_RGB) return 0;
    const std::int64_t height = RowCount(h);
    // Nothing is scaled, so the size has to match exactly, but the sign of biHeight is the
    // caller's choice of row order.
    if (h.biWidth != Bitmap->Width || height != Bitmap->Height) return 0;

    std::vector<RGBQUAD> table;
    if (bitCount <= 8) {
        // At the bitmap's own depth its table goes out as it is; at another palette depth the
        // default colours do. The table is padded to full length, so the caller needs room for
        // 2^bitCount entries behind the header, 1024 bytes at 8 bits.
        table = bitCount == Bitmap->BitCount ? Bitmap->Colors : DefaultColorTable(bitCount);
        table.resize(std::size_t(1) << bitCount, RGBQUAD{});
        std::copy(table.begin(), table.end(), ColorTableOf(Info));
    }
    h.biPlanes = 1;
    h.biSizeImage = DWORD(LineSize(h.biWidth, bitCount) * height);
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    // This test follows the header and the table, so a call without Bits still fills in both.
    if (Bits == nullptr) return Bitmap->Height;
    if (FirstRow >= UINT(height) || Rows == 0) return 0;
    // Asking for 20 rows from row 90 of 100 gives 10.
    const std::int64_t rows = std::min<std::int64_t>(Rows, height - FirstRow);
    const std::int64_t stride = LineSize(h.biWidth, bitCount);
    std::memset(Bits, 0, std::size_t(stride * rows));  // the rows are written whole, padding 0

    // The rows asked for, in the DIB's order from Bits on, are this band of the picture.
    TTargetPixels target;
    target.Width = Bitmap->Width;
    target.Height = rows;
    target.BitCount = bitCount;
    target.Bits = static_cast<std::uint8_t*>(Bits);
    target.Stride = std::ptrdiff_t(stride);
    target.TopDown = h.biHeight < 0;
    target.Colors = table.data();
    target.ColorCount = int(table.size());
    TArea band{0, 0, Bitmap->Width, rows};
    TArea source = band;
    // The source counts rows from the top of the picture, a bottom-up DIB from the bottom. With
    // 100 rows, FirstRow 10 and 20 rows, the band starts at 70 for a bottom-up DIB and at 10 for a
    // top-down one.
    source.Top = target.TopDown ? FirstRow : height - FirstRow - rows;
    const TRect clip{0, 0, Bitmap->Width, LONG(rows)};
    return TransferInStrips(band, clip, source, false, false, Bitmap->Width, Bitmap->Height, StripColumns,
                            [&](const TTransferPlan& Plan) {
                                // The target points into the local colour table, so the table must
                                // stay unchanged until the last strip is done.
                                return ExecuteTransfer(Plan, SourceOf(*Bitmap), target, SRCCOPY, true);
                            });
}

}  // namespace zv
