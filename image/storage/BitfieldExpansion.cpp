/*
 * Pulls each source row through a caller's callback into one reused buffer, then writes it as
 * 24-bit pixels and, when there is an alpha mask, marks its transparent pixels from the same
 * buffer. The channel masks are first paired with shifts that bring their values to 8 bits. The
 * header describes the source until the last row is done and is only then rewritten for the 24-bit
 * result.
 */
#include "image/storage/BitfieldExpansion.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"

namespace zv {

namespace {

struct TChannel {
    std::uint32_t Mask;
    int Shift;
};

// Low bits that a narrow channel lacks stay 0, so a full 5-bit channel gives 248, not 255; a
// channel wider than 8 bits loses its lowest bits.
inline std::uint8_t ChannelOf(std::uint32_t Pixel, TChannel Channel) {
    const std::uint32_t bits = Pixel & Channel.Mask;
    return static_cast<std::uint8_t>(Channel.Shift >= 0 ? bits >> Channel.Shift : bits << -Channel.Shift);
}

template <int BytesPerPixel>
void ExpandRow(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Width, const TChannel (&c)[3]) {
    for (std::int64_t x = 0; x < Width; ++x, Source += BytesPerPixel, Dest += 3) {
        std::uint32_t pixel = std::uint32_t(Source[0]) | std::uint32_t(Source[1]) << 8;
        if constexpr (BytesPerPixel == 4)
            pixel |= std::uint32_t(Source[2]) << 16 | std::uint32_t(Source[3]) << 24;
        // A 24-bit pixel is stored blue, green, red, while the masks come red first.
        Dest[2] = ChannelOf(pixel, c[0]);
        Dest[1] = ChannelOf(pixel, c[1]);
        Dest[0] = ChannelOf(pixel, c[2]);
    }
}

// Marks the pixels of a source row whose alpha is below 128; false when every alpha of the row is 0.
template <int BytesPerPixel>
bool MarkTransparent(const std::uint8_t* Source, std::int64_t Width, TChannel Alpha,
                     TZvTransparencyMask& Mask, std::int32_t Row) {
    bool anyAlpha = false;
    for (std::int64_t x = 0; x < Width; ++x, Source += BytesPerPixel) {
        std::uint32_t pixel = std::uint32_t(Source[0]) | std::uint32_t(Source[1]) << 8;
        if constexpr (BytesPerPixel == 4)
            pixel |= std::uint32_t(Source[2]) << 16 | std::uint32_t(Source[3]) << 24;
        // Tests the bits before the shift, so an alpha wider than 8 bits counts even when only its
        // dropped low bits are set.
        anyAlpha |= (pixel & Alpha.Mask) != 0;
        if (ChannelOf(pixel, Alpha) < 128) Mask.SetTransparent(std::int32_t(x), Row);
    }
    return anyAlpha;
}

}  // namespace

// Rows are padded to 4 bytes: three 16-bit pixels take 6 bytes and give 8.
std::int64_t BitfieldSourceLineSize(std::int64_t Width, int BitCount) {
    return BitCount == 16 ? (2 * Width + 3) / 4 * 4 : 4 * Width;
}

// Mask must not be 0, or the second loop would never end. 0x7C00 goes right 7 times to 0xF8 and
// gives 7; 0x001F goes left 3 times to 0xF8 and gives -3.
int MaskShift(std::uint32_t Mask) {
    int shift = 0;
    while (Mask >= 256) {
        Mask >>= 1;
        ++shift;
    }
    while (Mask < 128) {
        Mask <<= 1;
        --shift;
    }
    return shift;
}

void ExpandBitfields(TZvDIBRecord& Record, const std::function<void(std::int64_t, std::uint8_t*)>& ReadRow) {
    std::shared_ptr<const TZvTransparencyMask> none;
    ExpandBitfields(Record, ReadRow, 0, none);
}

void ExpandBitfields(TZvDIBRecord& Record, const std::function<void(std::int64_t, std::uint8_t*)>& ReadRow,
                     std::uint32_t AlphaMask, std::shared_ptr<const TZvTransparencyMask>& Transparency) {
    BITMAPINFOHEADER& h = Record.Header;
    const int bitCount = h.biBitCount;
    const std::int64_t width = h.biWidth;
    const std::int64_t height = RowCount(h);
    const std::int64_t sourceLine = BitfieldSourceLineSize(width, bitCount);
    const std::int64_t destLine = LineSize(width, 24);
    // The source line is tested first: it keeps the width below 2^30, so that the 64-bit product
    // cannot overflow.
    if (sourceLine > INT32_MAX || destLine * height > INT32_MAX)
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Width or Height");

    AllocatePixels(Record, destLine * height);

    std::uint32_t masks[3];
    if (h.biCompression == BI_RGB) {
        if (bitCount == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else {
            masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
        }
    } else {
        std::memcpy(masks, Record.ColorBytes(), sizeof(masks));
    }
    // Must come before the channels are built, since MaskShift needs a mask with a bit set.
    if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0)
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: Invalid Masks");
    const TChannel channels[3] = {
        {masks[0], MaskShift(masks[0])}, {masks[1], MaskShift(masks[1])}, {masks[2], MaskShift(masks[2])}};

    std::shared_ptr<TZvTransparencyMask> mask;
    if (AlphaMask != 0)
        mask = std::make_shared<TZvTransparencyMask>(std::int32_t(width), std::int32_t(height));
    const TChannel alpha{AlphaMask, AlphaMask != 0 ? MaskShift(AlphaMask) : 0};
    bool anyAlpha = false;
    auto row = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(sourceLine));
    // Rows are requested once each in ascending order, which a callback that reads a stream and
    // ignores the index relies on.
    for (std::int64_t y = 0; y < height; ++y) {
        ReadRow(y, row.get());
        std::uint8_t* dest = Record.Bits + destLine * y;
        // Clears the row's padding; it must precede ExpandRow, because these 4 bytes also hold
        // bytes of the last pixel.
        std::memset(dest + destLine - 4, 0, 4);
        if (bitCount == 16)
            ExpandRow<2>(row.get(), dest, width, channels);
        else
            ExpandRow<4>(row.get(), dest, width, channels);
        if (mask)
            anyAlpha |= bitCount == 16 ? MarkTransparent<2>(row.get(), width, alpha, *mask, std::int32_t(y))
                                       : MarkTransparent<4>(row.get(), width, alpha, *mask, std::int32_t(y));
    }
    const bool anyTransparent =
        mask && std::any_of(mask->Bits.begin(), mask->Bits.end(), [](std::uint8_t b) { return b != 0; });
    Transparency = anyAlpha && anyTransparent ? std::move(mask) : nullptr;

    // Closes the gap the 12 mask bytes leave, so the colours start where a BI_RGB header expects
    // them; the ranges overlap, hence memmove, and biCompression must still hold its old value
    // here.
    if (h.biCompression == BI_BITFIELDS)
        std::memmove(Record.ColorBytes(), Record.ColorBytes() + 12, 4 * MaxColorTableEntries);
    h.biCompression = BI_RGB;
    h.biBitCount = 24;
    h.biSizeImage = 0;
}

}  // namespace zv
