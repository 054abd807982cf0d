/*
 * Builds the header and pixel memory of a bottom-up image for a reader to fill, and can lay a grey
 * ramp into its colour table.
 */
#include "image/storage/DecodedImage.h"

#include "image/storage/BmpHeaders.h"
#include "image/storage/PixelLimit.h"
#include "image/storage/PixelMemory.h"

namespace zv {

void StartDecodedImage(TZvDIBRecord& Record, std::uint32_t Width, std::uint32_t Height, int BitCount,
                       int ColorCount) {
    if (Width == 0 || Height == 0 || Width > INT32_MAX || Height > INT32_MAX) InvalidWidthOrHeight();
    BITMAPINFOHEADER& h = Record.Header;
    h = BITMAPINFOHEADER{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = static_cast<LONG>(Width);
    h.biHeight = static_cast<LONG>(Height);
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(BitCount);
    h.biClrUsed = static_cast<DWORD>(ColorCount);
    CheckPixelLimit(h, "TZvInternalDIB.LoadFromStream");
    const std::int64_t line = LineSize(Width, BitCount);
    // Dividing keeps the test itself from overflowing; past it, line * Height fits a signed 32-bit
    // size.
    if (line > INT32_MAX / std::int64_t(Height)) InvalidWidthOrHeight();
    h.biSizeImage = static_cast<DWORD>(line * Height);
    AllocatePixels(Record, line * Height);
}

void SetGreyTable(TZvDIBRecord& Record, int Levels) {
    for (int i = 0; i < Levels; ++i) {
        // Four levels give 0, 85, 170 and 255; a single level is black, which also avoids dividing
        // by zero.
        const auto v = static_cast<BYTE>(Levels == 1 ? 0 : i * 255 / (Levels - 1));
        Record.Colors[i] = RGBQUAD{v, v, v, 0};
    }
}

}  // namespace zv
