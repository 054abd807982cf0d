// The two fixed palettes: the 215 colours of the halftone palette and black and white. The halftone
// converters write them into the images they make; the graphic object builds its shared palettes from the
// same tables, so that a halftoned copy draws in exactly the colours it was rendered for.
#pragma once

#include "platform/system/WinTypes.h"

namespace zv {

inline constexpr int HalfToneRedLevelCount = 6;
inline constexpr int HalfToneGreenLevelCount = 7;
inline constexpr int HalfToneBlueLevelCount = 5;
inline constexpr int HalfToneExtraColorCount = 5;
// Red levels times green levels times blue levels, then the extra colours.
inline constexpr int HalfToneLevelColorCount =
    HalfToneRedLevelCount * HalfToneGreenLevelCount * HalfToneBlueLevelCount;
inline constexpr int HalfTonePaletteSize = HalfToneLevelColorCount + HalfToneExtraColorCount;
static_assert(HalfTonePaletteSize == 215);

inline constexpr BYTE HalfToneRedLevels[HalfToneRedLevelCount] = {0, 51, 102, 153, 204, 255};
inline constexpr BYTE HalfToneGreenLevels[HalfToneGreenLevelCount] = {0, 43, 85, 128, 171, 214, 255};
inline constexpr BYTE HalfToneBlueLevels[HalfToneBlueLevelCount] = {0, 64, 128, 192, 255};

struct THalfToneColor {
    BYTE Red;
    BYTE Green;
    BYTE Blue;
};

// Entries 210 to 214: colours the levels miss, never written as pixels by the halftone.
inline constexpr THalfToneColor HalfToneExtraColors[HalfToneExtraColorCount] = {
    {128, 0, 0}, {128, 128, 0}, {128, 0, 128}, {192, 192, 192}, {128, 128, 128}};

// The index of the level colour (red level i, green level j, blue level k).
constexpr int HalfToneIndex(int i, int j, int k) {
    return HalfToneGreenLevelCount * HalfToneBlueLevelCount * i + HalfToneBlueLevelCount * j + k;
}

// Writes the 215 halftone colours into Entries[0..214], reserved bytes 0: entry 35i + 5j + k is (red
// level i, green level j, blue level k), then the extra colours.
constexpr void FillHalfTonePalette(RGBQUAD* Entries) {
    for (int i = 0; i < HalfToneRedLevelCount; ++i)
        for (int j = 0; j < HalfToneGreenLevelCount; ++j)
            for (int k = 0; k < HalfToneBlueLevelCount; ++k)
                Entries[HalfToneIndex(i, j, k)] =
                    RGBQUAD{HalfToneBlueLevels[k], HalfToneGreenLevels[j], HalfToneRedLevels[i], 0};
    for (int n = 0; n < HalfToneExtraColorCount; ++n) {
        const THalfToneColor& c = HalfToneExtraColors[n];
        Entries[HalfToneLevelColorCount + n] = RGBQUAD{c.Blue, c.Green, c.Red, 0};
    }
}

// The black-and-white palette: index 0 black, index 1 white.
inline constexpr int BWPaletteSize = 2;
inline constexpr RGBQUAD BWPaletteColors[BWPaletteSize] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

}  // namespace zv
