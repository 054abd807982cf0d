/*
 * Builds a complete bitmap file in memory from the image's header, its first colours and its
 * repacked indices, then loads that file back into the same image. The arguments are checked first
 * and the indices while they are packed, so those errors are raised before the image is touched.
 */
#include "app/PackIndices.h"

#include <cstring>

#include "image/storage/DIBErrors.h"
#include "platform/gdi/DibLayout.h"
#include "platform/system/Streams.h"

namespace zv {

void PackIndices(TZvDIB& Dib, int BitCount, int EntryCount) {
    const TZvDIBRecord& source = Dib.InternalDIB()->FDIB;
    const BITMAPINFOHEADER& h = source.Header;
    if (h.biBitCount != 8 || h.biCompression != BI_RGB || source.Bits == nullptr)
        throw EZvDIBBadDIBType("PackIndices: an uncompressed 8-bit image is needed");
    // The depth is tested before the shift that uses it, and the bound on EntryCount also keeps
    // the colour copy below within 256 entries.
    if ((BitCount != 1 && BitCount != 4 && BitCount != 8) || EntryCount < 1 || EntryCount > (1 << BitCount))
        throw EZvDIBInvalidDIBPara("PackIndices: the entries do not fit the depth");
    const std::int64_t width = h.biWidth;
    const std::int64_t rows = RowCount(h);
    const std::int64_t inLine = LineSize(width, 8);
    const std::int64_t outLine = LineSize(width, BitCount);
    // Pixels follow the file header, the 40-byte info header and 4 bytes a colour: with 16
    // entries, 14 + 40 + 64 = 118.
    const std::int64_t offset = FileHeaderSize + 40 + 4 * std::int64_t(EntryCount);
    TMemoryStream file;
    file.SetSize(offset + outLine * rows);
    std::uint8_t* out = file.Memory();
    // The packing loop only sets bits, so the rows must start as zero; this also clears their
    // padding.
    std::memset(out, 0, std::size_t(file.Size()));
    WriteLE16(out, BitmapFileType);
    WriteLE32(out + 2, std::uint32_t(file.Size()));
    WriteLE32(out + 10, std::uint32_t(offset));
    // The height is copied as it stands and rows are written in the source's order, so a top-down
    // or bottom-up image stays so.
    BITMAPINFOHEADER header = h;
    header.biSize = 40;
    header.biBitCount = WORD(BitCount);
    header.biSizeImage = DWORD(outLine * rows);
    header.biClrUsed = DWORD(EntryCount);
    header.biClrImportant = 0;
    std::memcpy(out + FileHeaderSize, &header, sizeof(header));
    std::memcpy(out + FileHeaderSize + 40, source.Colors, 4 * std::size_t(EntryCount));
    const int perByte = 8 / BitCount;
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t* in = source.Bits + y * inLine;
        std::uint8_t* row = out + offset + y * outLine;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t index = in[x];
            if (index >= EntryCount)
                throw EZvDIBPaletteIndexRange("PackIndices: a pixel's index is past the palette's entries");
            // The leftmost pixel takes the highest bits. At 4 bits, pixel 0 is shifted by 4 and
            // pixel 1 by 0; at 1 bit, pixel 0 is shifted by 7.
            const int shift = 8 - BitCount * int(x % perByte + 1);
            row[x / perByte] |= std::uint8_t(index << shift);
        }
    }
    // source refers to the image's own record, so it must not be used once the load has begun.
    file.SetPosition(0);
    const int transparent = Dib.GetTransparentIndex();  // the indices stay, and so does their meaning
    Dib.LoadFromStream(file);
    Dib.SetTransparentIndex(transparent);
}

}  // namespace zv
