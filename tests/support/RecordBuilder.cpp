/*
 * Fills DIB records from plain lists of colours or values and turns records back into such lists.
 * Both makers set the header and filler table first, then allocate the rows and copy the pixels
 * one at a time. The readers use the same LineSize() step, so padding at the end of a row stays
 * out of the results. Rows are taken in memory order whatever the sign of the height, so a
 * bottom-up image starts with its lowest row.
 */
#include "tests/support/RecordBuilder.h"

#include <cstdlib>

#include "image/storage/PixelMemory.h"

namespace zv::test {

namespace {

void SetHeader(TZvDIBRecord& Record, int Width, int Height, int BitCount, int ColorsUsed) {
    BITMAPINFOHEADER& h = Record.Header;
    h = BITMAPINFOHEADER{};
    h.biSize = 40;
    h.biWidth = Width;
    h.biHeight = Height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(BitCount);
    h.biCompression = BI_RGB;
    // Deliberately not the real size of the pixels. Together with the unequal resolutions and the
    // 5 below, it shows whether a converter copied a field or worked it out anew.
    h.biSizeImage = 777;
    h.biXPelsPerMeter = 2835;
    h.biYPelsPerMeter = 2836;
    h.biClrUsed = static_cast<DWORD>(ColorsUsed);
    h.biClrImportant = 5;
    for (int i = 0; i < MaxColorTableEntries; ++i)
        Record.Colors[i] = RGBQUAD{std::uint8_t(i), 0x5A, std::uint8_t(255 - i), 0x33};
    // The spare bytes get a pattern of their own, 0xC0 to 0xCF, distinct from the table filler's
    // constant 0x5A and 0x33.
    for (int i = 0; i < 16; ++i)
        Record.Spare[i] = std::uint8_t(0xC0 + i);
}

}  // namespace

void MakeTrueColorImage(TOwnedRecord& Image, int Width, int Height, const std::vector<TColor>& Pixels) {
    const int rows = std::abs(Height);
    const std::int64_t line = LineSize(Width, 24);
    SetHeader(Image.Record, Width, Height, 24, 0);
    AllocatePixels(Image.Record, line * rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < Width; ++x) {
            // A list shorter than Width x rows throws std::out_of_range here, while surplus
            // entries are ignored.
            const TColor& c = Pixels.at(std::size_t(y) * Width + x);
            std::uint8_t* p = Image.Record.Bits + y * line + 3 * x;
            p[0] = c.Blue, p[1] = c.Green, p[2] = c.Red;
        }
}

void Make8BitImage(TOwnedRecord& Image, int Width, int Height, const std::vector<TColor>& Table,
                   const std::vector<std::uint8_t>& Values) {
    const int rows = std::abs(Height);
    const std::int64_t line = LineSize(Width, 8);
    SetHeader(Image.Record, Width, Height, 8, static_cast<int>(Table.size()));
    // Replaces the front of the filler table. Table must not have more than MaxColorTableEntries
    // entries, as the index is not checked.
    for (std::size_t i = 0; i < Table.size(); ++i)
        Image.Record.Colors[i] = RGBQUAD{Table[i].Blue, Table[i].Green, Table[i].Red, 0};
    AllocatePixels(Image.Record, line * rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < Width; ++x)
            Image.Record.Bits[y * line + x] = Values.at(std::size_t(y) * Width + x);
}

std::vector<std::uint8_t> PixelValues(const TZvDIBRecord& Image) {
    const int width = Image.Header.biWidth;
    const int rows = std::abs(Image.Header.biHeight);
    const int bits = Image.Header.biBitCount;
    const std::int64_t line = LineSize(width, bits);
    std::vector<std::uint8_t> values;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            // The product is formed before the division, so at 4 bits pixels 2 and 3 both give
            // byte 1 (8 / 8 and 12 / 8). The even pixel is then the high half and the odd one the
            // low half.
            const std::uint8_t byte = Image.Bits[y * line + x * bits / 8];
            values.push_back(bits == 8 ? byte : x % 2 == 0 ? byte >> 4 : byte & 15);
        }
    return values;
}

std::vector<TColor> PaletteOf(const TZvDIBRecord& Image) {
    std::vector<TColor> palette;
    // Takes biClrUsed literally: a 0 gives an empty list here, not the full table that the format
    // means by it.
    for (DWORD i = 0; i < Image.Header.biClrUsed; ++i)
        palette.push_back(TColor{Image.Colors[i].rgbRed, Image.Colors[i].rgbGreen, Image.Colors[i].rgbBlue});
    return palette;
}

std::vector<TColor> ColorsOf(const TZvDIBRecord& Image) {
    std::vector<TColor> colors;
    if (Image.Header.biBitCount == 24) {
        const int width = Image.Header.biWidth;
        const std::int64_t line = LineSize(width, 24);
        for (int y = 0; y < std::abs(Image.Header.biHeight); ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = Image.Bits + y * line + 3 * x;
                colors.push_back(TColor{p[2], p[1], p[0]});
            }
        return colors;
    }
    // Looks values up in the whole table, so a pixel beyond biClrUsed yields whatever colour is
    // stored there.
    for (std::uint8_t v : PixelValues(Image))
        colors.push_back(TColor{Image.Colors[v].rgbRed, Image.Colors[v].rgbGreen, Image.Colors[v].rgbBlue});
    return colors;
}

}  // namespace zv::test
