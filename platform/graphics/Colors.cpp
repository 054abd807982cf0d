#include "platform/graphics/Colors.h"

#include <iterator>

namespace zv {

namespace {

// The system colours of a default desktop scheme, by index.
constexpr COLORREF SystemColors[] = {
    RGB(200, 200, 200),  // 0 scroll bar
    RGB(0, 0, 0),        // 1 background
    RGB(0, 0, 128),      // 2 active caption
    RGB(128, 128, 128),  // 3 inactive caption
    RGB(192, 192, 192),  // 4 menu
    RGB(255, 255, 255),  // 5 window
    RGB(0, 0, 0),        // 6 window frame
    RGB(0, 0, 0),        // 7 menu text
    RGB(0, 0, 0),        // 8 window text
    RGB(255, 255, 255),  // 9 caption text
    RGB(192, 192, 192),  // 10 active border
    RGB(192, 192, 192),  // 11 inactive border
    RGB(128, 128, 128),  // 12 application workspace
    RGB(0, 0, 128),      // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(192, 192, 192),  // 15 button face
    RGB(128, 128, 128),  // 16 button shadow
    RGB(128, 128, 128),  // 17 grey text
    RGB(0, 0, 0),        // 18 button text
    RGB(192, 192, 192),  // 19 inactive caption text
    RGB(255, 255, 255),  // 20 button highlight
};

}  // namespace

COLORREF ColorToRGB(TColor Color) {
    if (Color >= 0) return static_cast<COLORREF>(Color);
    const auto index = static_cast<std::uint32_t>(Color) & 0xFF;
    return index < std::size(SystemColors) ? SystemColors[index] : 0;
}

RGBQUAD ColorTableEntry(TColor Color) {
    const COLORREF rgb = ColorToRGB(Color);
    return RGBQUAD{GetBValue(rgb), GetGValue(rgb), GetRValue(rgb), 0};
}

}  // namespace zv
