// What the bitmap file and packed-DIB readers and their writers share beyond the layout itself: the
// later and core headers taken into the held 40-byte form, the file's headers, the checks of the image's
// size and the pixel memory a reader gives its rows, and the colour table as written.
#pragma once

#include <cstdint>

#include "image/storage/DIBRecord.h"
#include "platform/gdi/DibLayout.h"
#include "platform/system/Streams.h"
#include "platform/system/WinTypes.h"

namespace zv {

// Takes a later info header into Record in the form the same image has with a 40-byte header: the
// 40-byte fields (biSize 40), and for bit fields the header's masks at the start of the colour table,
// where the masks behind a 40-byte header are held. Returns where the colours go in the colour-table
// bytes: 12 behind the masks, else 0.
std::int64_t TakeLaterInfoHeader(const std::uint8_t* Header, TZvDIBRecord& Record);

// The alpha mask of a later info header of HeaderSize bytes, taken into Record: a header of 56 bytes or more
// keeps it behind the red, green and blue masks, and it counts with bit fields only, as they do; else 0.
std::uint32_t LaterHeaderAlphaMask(const std::uint8_t* Header, std::uint32_t HeaderSize,
                                   const TZvDIBRecord& Record);

// The fields of a 12-byte core header after its size field.
struct TBmpCoreHeaderRest {
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
};
static_assert(sizeof(TBmpCoreHeaderRest) == 8);

// Turns a core header and its RGBTRIPLE table into the held 40-byte header and RGBQUAD table. Width and
// height are taken as unsigned, so a core image is never top-down.
void ConvertCoreHeader(const TBmpCoreHeaderRest& Core, const RGBTRIPLE* Triples, TZvDIBRecord& Record);

// Raises "Invalid Width or Height", the readers' refusal of an image whose size the system cannot hold.
[[noreturn]] void InvalidWidthOrHeight();

// Raises InvalidWidthOrHeight for a byte count that does not fit a 32-bit size.
void CheckByteCount(std::int64_t Count);

// Refuses a width of 0 or less (the rest of the system needs a positive one), a height of 0, and a height
// of -2^31, which has no magnitude in 32 bits.
void CheckWidthAndHeight(const BITMAPINFOHEADER& Header);

// The pixel memory a reader obtains for S pixel bytes: uncompressed rows get at least the memory their
// rows need, and what the input lacks stays zero. Raises InvalidWidthOrHeight when the rows' bytes do not
// fit a 32-bit size.
std::int64_t PixelMemorySize(const BITMAPINFOHEADER& Header, std::int64_t S);

// Reads the file header, the info or core header and the colour table of a bitmap file at the stream's
// position into Record, in the held 40-byte form, and leaves the stream where the pixels begin. Returns
// the pixel byte count S the file gives, and in AlphaMask (when given) the alpha mask of a later header of
// 56 bytes or more with bit fields, else 0. Raises the bitmap reader's exceptions; reads no pixel.
std::int64_t ReadBitmapFileHeaders(TStream& Stream, TZvDIBRecord& Record, std::uint32_t* AlphaMask = nullptr);

// What the writers put behind the header: the header as held with biClrUsed as written, and the count
// of colour-table entries. A palette image whose biClrUsed is 0 still has its 2^bitcount entries written,
// since every reader takes that many for 0, and the header keeps the 0. A 1- or 4-bit image has at most
// 2 or 16 written: no pixel reaches the others, and other programs refuse a longer table.
struct TWrittenColorTable {
    BITMAPINFOHEADER Header;
    std::uint32_t Entries;
};
TWrittenColorTable WrittenColorTable(const BITMAPINFOHEADER& Header);

// The most bytes the writer puts before the pixels: file header, header and the longest colour table.
inline constexpr std::size_t MaxBitmapFileHeadSize = FileHeaderSize + sizeof(BITMAPINFOHEADER) + 4 * 256;

// Puts into Head what the writer writes before the pixels of an image with Record's header and colour
// table and PixelBytes pixel bytes: the file header, the header and the colour table as written. Returns
// their count, at most MaxBitmapFileHeadSize.
std::uint32_t WriteBitmapFileHead(const TZvDIBRecord& Record, std::int64_t PixelBytes, std::uint8_t* Head);

// Reads a bitmap file's headers and colour table into Record, as the reader does and with every check it
// makes before it reads a pixel, raising what it raises; Record gets no pixel memory. Returns the count of
// pixel bytes that follow at the stream's position when the reader takes exactly those bytes, as they
// stand, as the whole pixel memory; else 0 (bit fields expanded, rows that the file leaves short).
std::int64_t ReadVerbatimPixelLayout(TStream& Stream, TZvDIBRecord& Record);

}  // namespace zv
