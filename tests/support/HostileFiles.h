// Tiny image files that claim enormous images: what a reader must refuse before it takes memory, disk or
// time in proportion to the claim.
#pragma once

#include "tests/support/BmpBuilder.h"

namespace zv::test {

// 1 KB: an 8-bit run-length file, 40 x (2^31 - 1), whose runs fill its first rows and end the bitmap.
Bytes TallRle8File();
// 122 bytes: a 4-bit run-length file one row of 2^31 - 1 pixels high, with one run.
Bytes WideRle4File();
// 858 bytes: an 8-bit core-header file of 65535 x 32767 with 64 bytes of pixels.
Bytes HugeCoreFile();
// 57 bytes: a PNG of Width x Height 8-bit RGB pixels whose image data is empty.
Bytes PngWithoutPixels(std::uint32_t Width, std::uint32_t Height);
// 96 bytes: a greyscale baseline JPEG of Width x Height with a frame and scan header but no scan data.
Bytes JpegWithoutPixels(std::uint16_t Width, std::uint16_t Height);

}  // namespace zv::test
