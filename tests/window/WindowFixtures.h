// Files and images for the window's tests: bitmap and palette files in the test directory, and the
// colours that a palette file gives.
#pragma once

#include <QColor>
#include <QImage>

#include <string>

#include "platform/system/WinTypes.h"
#include "tests/support/BmpBuilder.h"

namespace zv::test {

// A path in the test's temporary directory.
std::string TempPath(const std::string& Name);
void WriteFile(const std::string& Path, const Bytes& Content);
Bytes ReadFile(const std::string& Path);
bool FileExists(const std::string& Path);

// The colour that the test palette file gives entry Index: (Index, 2 Index, 255 - Index), each mod 256.
QColor PaletteColor(int Index);
// Writes the test palette file; with BadEntry >= 0 that entry's green is not a number.
std::string WritePaletteFile(const std::string& Name, int BadEntry = -1);

// An 8-bit bitmap file of Width x Height whose pixel (x, y), counted from the top row, is Index(x, y);
// its own colour table is a grey ramp, so that no pixel shows a palette file colour before recolouring.
template <typename IndexOf>
TBmpBuilder EightBitImage(int Width, int Height, IndexOf Index) {
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = Width;
    b.Height = Height;
    for (int i = 0; i < 256; ++i)
        b.ColorTable.insert(b.ColorTable.end(), {BYTE(i), BYTE(i), BYTE(i), 0});
    const int line = (Width + 3) / 4 * 4;
    b.Pixels.assign(std::size_t(line * Height), 0);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            b.Pixels[std::size_t((Height - 1 - y) * line + x)] = BYTE(Index(x, y));
    return b;
}

// The first pixel (x, y) of Image, taken at Origin, whose colour differs from PaletteColor(Index(x, y));
// an empty string when every pixel matches.
template <typename IndexOf>
std::string FirstWrongPixel(const QImage& Image, QPoint Origin, int Width, int Height, IndexOf Index) {
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const QColor shown = Image.pixelColor(Origin + QPoint(x, y));
            const QColor expected = PaletteColor(Index(x, y));
            if (shown.rgb() != expected.rgb())
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                       shown.name().toStdString() + ", not " + expected.name().toStdString();
        }
    return {};
}

}  // namespace zv::test
