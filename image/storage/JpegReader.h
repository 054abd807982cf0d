// The JPEG reader, through libjpeg-turbo: colour becomes 24 bits, greyscale 8 bits with a table of the
// 256 greys; CMYK is refused. Baseline and progressive files are read alike.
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

}  // namespace zv
