// The pixel formats a held image can be in, and the extra arguments of a conversion.
#pragma once

#include <cstdint>
#include <functional>

namespace zv {

enum TZvPixelFormat : std::uint8_t {
    zvpf1Bit = 0,
    zvpf4Bit = 1,
    zvpf4BitRLE = 2,
    zvpf8Bit = 3,
    zvpf8BitRLE = 4,
    zvpf24Bit = 5,
    // Requests only a conversion accepts: render into the halftone palette, or into black and white.
    zvpfHalfTone = 6,
    zvpfHalfToneBW = 7,
};

enum TZvReductionQuality : std::uint8_t {
    zvrqLow = 0,   // histogram reduction
    zvrqHigh = 1,  // division of all pixels
};

// Called by the palette-generating converters exactly 16 times for a 4-bit and 256 times for an 8-bit
// target.
using TProgressStep = std::function<void()>;

}  // namespace zv
