// Class-library colours: RGB values (red in the low byte) or, with the high bit set, system colours.
#pragma once

#include <cstdint>

#include "platform/system/WinTypes.h"

namespace zv {

using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clBtnFace = clSystemColor | 15;

// The current RGB value of a system colour; any other value passes unchanged.
COLORREF ColorToRGB(TColor Color);
// The colour table entry of Color: its RGB value, the reserved byte 0.
RGBQUAD ColorTableEntry(TColor Color);

}  // namespace zv
