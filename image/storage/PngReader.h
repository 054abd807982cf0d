// The PNG reader: every colour type, bit depth and interlacing through libspng, into the held image.
//
// Palette PNGs of 1, 2, 4 and 8 bits become images of 1, 4 (the 2-bit indices widened), 4 and 8 bits with
// the PNG's palette as colour table, their indices kept. Grey of 1, 2, 4 and 8 bits becomes an image of
// 1, 4, 4 and 8 bits whose colour table holds the 2, 4, 16 or 256 evenly spaced greys, so that each index
// is the file's grey value; grey of 16 bits and grey with alpha become 8 bits with 256 greys. RGB and RGBA
// become 24 bits. 16-bit samples are reduced to 8 by rounding, (v * 255 + 32767) / 65535. Gamma, colour
// profiles and text are read past and do not change a pixel.
//
// Pixels with alpha below 128, or of the tRNS chunk's colour, are held as the image's transparency mask
// (none when no pixel is transparent); they keep the colour the file gives them. An image with a colour
// table whose transparent pixels all have one index, the only transparent entry, keeps it as its
// transparent index.
#pragma once

#include <optional>
#include <vector>

#include "image/storage/InternalDIB.h"
#include "platform/system/Streams.h"

namespace zv {

// The most bytes the ancillary chunks of one PNG may keep in memory (text, profiles).
inline constexpr std::size_t PngChunkCacheLimit = std::size_t(64) << 20;

// Replaces Storage's image with the PNG at the stream's position. The pixel limit is checked against the
// header before any pixel memory is taken. A damaged or truncated file raises EZvDIBInvalidDIB with
// "TZvInternalDIB.LoadFromStream: PNG: " and the cause; the stream's own errors pass through. On failure
// the image stays.
void ReadPngImage(TStream& Stream, TZvInternalDIB& Storage);

// The palette of an indexed PNG at the stream's position (its PLTE, in order), read without decoding a
// pixel; nothing for a PNG of another colour type. Raises as ReadPngImage does.
std::optional<std::vector<RGBQUAD>> ReadPngPalette(TStream& Stream);

// The width and height in the header of the PNG at the stream's position, read without decoding a pixel
// and whatever the pixel limit. Raises as ReadPngImage does.
TZvImageSize ReadPngSize(TStream& Stream);

}  // namespace zv
