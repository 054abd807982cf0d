// The most pixels the bitmap file and packed-DIB readers accept, so that a small hostile file cannot make
// them take memory, disk or time out of all proportion to itself.
#pragma once

#include <cstdint>

#include "platform/system/WinTypes.h"

namespace zv {

// 2^28 pixels: a 16384 x 16384 image, more than any camera's photograph, and 768 MiB at 24 bits.
inline constexpr std::int64_t DefaultMaxPixels = std::int64_t(1) << 28;

// The limit in force; DefaultMaxPixels unless SetMaxPixels changed it. One setting for the process.
std::int64_t GetMaxPixels();
// Raises EZvDIBInvalidDIBPara when MaxPixels is not positive.
void SetMaxPixels(std::int64_t MaxPixels);

// Raises EZvDIBInvalidDIB with "<Operation>: Too Many Pixels" when the header's width times its height
// (taken as a magnitude) is over the limit. The readers call it before any pixel memory is taken.
void CheckPixelLimit(const BITMAPINFOHEADER& Header, const char* Operation);

}  // namespace zv
