// The JPEG reader, through libjpeg-turbo: colour becomes 24 bits, greyscale 8 bits with a table of the
// 256 greys; CMYK is refused. Baseline and progressive files are read alike.
//
// Memory: a baseline file is decoded straight into the image's rows, through buffers of a few rows. A
// progressive (multi-scan) file refines every coefficient of the image in each scan before the first row
// can be given, so the library keeps all of them at once, beside the image: two bytes for every sample
// of every component, the image's size again for 4:2:0 colour and twice it for 4:4:4 colour and for grey
// (all components at full resolution), plus the padding of each component to whole blocks, under 5 MB
// even for a one-pixel column of 65535 rows. The format asks for that much; only CMYK (four components)
// would ask more, and it is refused before the library takes it.
#pragma once

#include "image/storage/InternalDIB.h"
#include "platform/system/Streams.h"

namespace zv {

// The most scans a progressive file may have: a few dozen are usual, and each costs a pass over the
// whole image.
inline constexpr int JpegScanLimit = 1000;

// Replaces Storage's image with the JPEG at the stream's position. The pixel limit is checked against the
// frame header before any pixel memory is taken. A damaged, truncated or CMYK file raises
// EZvDIBInvalidDIB with "TZvInternalDIB.LoadFromStream: JPEG: " and the cause; the stream's own errors
// pass through. On failure the image stays.
void ReadJpegImage(TStream& Stream, TZvInternalDIB& Storage);

// The width and height in the frame header of the JPEG at the stream's position, read up to its first scan
// without decoding a pixel and whatever the pixel limit. Raises as ReadJpegImage does.
TZvImageSize ReadJpegSize(TStream& Stream);

}  // namespace zv
