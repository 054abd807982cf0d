// Palette files of every kind, written from a list of colours by hand, for the readers' tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/BmpBuilder.h"

namespace zv::test {

struct TRgb {
    std::uint8_t Red, Green, Blue;
    bool operator==(const TRgb&) const = default;
};

// Count known colours: entry i is (i, 255 - i, 7 i + 3), so entry 0 and the last differ from black and
// from each other.
std::vector<TRgb> KnownColors(int Count);

// The kinds the fixtures are written in: the names the palette reader gives them.
const std::vector<std::string>& FixtureKinds();

// A palette file of the kind holding the colours: "text" (three header lines, then "r g b" lines), "gpl",
// "bmp" (an 8-bit bitmap with that table), "png" (an indexed PNG with that palette), "jasc", "riff", "act"
// (772 bytes with the count), "raw" (768 bytes; fewer colours are followed by black), "paint.net", "hex".
Bytes PaletteFixture(const std::string& Kind, const std::vector<TRgb>& Colors);

// The entries a reader gives for such a fixture: "raw" holds 256 whatever was given.
std::size_t FixtureEntryCount(const std::string& Kind, std::size_t Colors);

}  // namespace zv::test
