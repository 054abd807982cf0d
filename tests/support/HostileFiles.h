// Tiny bitmap files that claim enormous images: what a reader must refuse before it takes memory, disk or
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

}  // namespace zv::test
