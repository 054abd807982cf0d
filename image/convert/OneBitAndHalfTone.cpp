// The converters onto fixed palettes: the one-bit masks of a key colour, and the two error-diffusion
// halftones (the 215-colour halftone palette, and black and white).
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/convert/ConvertSupport.h"
#include "image/convert/Converters.h"
#include "image/convert/HalfTonePalette.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"

namespace zv {

namespace {

// ---- One-bit reductions ----------------------------------------------------------------------------

// Writes a one-bit mask of Source: bit 7 - (x mod 8) of byte x div 8 of row y is set when IsKey(row, x)
// says that pixel x of source row y has the key colour. Bits after the last pixel and the line padding
// stay 0.
template <class TIsKey>
void WriteKeyMask(const TZvDIBRecord& Source, TZvDIBRecord& Dest, TIsKey IsKey) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, Source.Header.biBitCount);
    const std::int64_t destLine = LineSize(width, 1);

    TDestinationRecord result(Source, destLine * height);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* source = Source.Bits + y * sourceLine;
        std::uint8_t* dest = result.Bits + y * destLine;
        std::int64_t x0 = 0;
        for (; x0 + 8 <= width; x0 += 8) {
            unsigned bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= unsigned(IsKey(source, x0 + i)) << (7 - i);
            dest[x0 / 8] = std::uint8_t(bits);
        }
        if (x0 < width) {
            unsigned bits = 0;
            for (int i = 0; x0 + i < width; ++i)
                bits |= unsigned(IsKey(source, x0 + i)) << (7 - i);
            dest[x0 / 8] = std::uint8_t(bits);
        }
    }
    result.SetColors(BWPaletteColors, BWPaletteSize);
    result.CommitTo(Dest, 1);
}

// For every colour-table entry (all 256, whatever biClrUsed says): does it have the key colour?
std::array<bool, MaxColorTableEntries> KeyEntries(const TZvDIBRecord& Source, COLORREF KeyColor) {
    std::array<bool, MaxColorTableEntries> isKey{};
    for (int i = 0; i < MaxColorTableEntries; ++i) {
        const RGBQUAD& c = Source.Colors[i];
        isKey[i] = c.rgbRed == GetRValue(KeyColor) && c.rgbGreen == GetGValue(KeyColor) &&
                   c.rgbBlue == GetBValue(KeyColor);
    }
    return isKey;
}

// ---- Halftones -------------------------------------------------------------------------------------

// One pixel's diffused error, output minus corrected value per channel. Since only 29/32 of an error is
// passed on, the colour halftone's errors stay within 32 and the black-and-white ones within 2720.
struct TErrorTriple {
    std::int16_t Red;
    std::int16_t Green;
    std::int16_t Blue;
};

// Every corrected value maps to a level through fixed bands covering -256 to 512. The colour halftone's
// errors never exceed 32 in magnitude, so its corrected values stay within -29 to 284.
constexpr int BandMin = -256;
constexpr int BandMax = 512;
constexpr int BandValueCount = BandMax - BandMin + 1;

struct TBand {
    std::int16_t Level;  // the output value of the channel
    std::uint8_t Index;  // the channel's part of the halftone palette index
};
using TBandTable = std::array<TBand, BandValueCount>;

// LowerBounds[n] is the smallest value of band n (band 0 starts at BandMin).
template <int N>
constexpr TBandTable MakeBands(const int (&LowerBounds)[N], const BYTE (&Levels)[N], int IndexWeight) {
    TBandTable table{};
    int band = 0;
    for (int v = BandMin; v <= BandMax; ++v) {
        while (band + 1 < N && v >= LowerBounds[band + 1])
            ++band;
        table[v - BandMin] = TBand{Levels[band], static_cast<std::uint8_t>(band * IndexWeight)};
    }
    return table;
}

// The red band 179 to 230 is one value wider than its neighbours, the green band 193 to 233 one narrower.
constexpr int RedBandStarts[HalfToneRedLevelCount] = {BandMin, 26, 77, 128, 179, 231};
constexpr int GreenBandStarts[HalfToneGreenLevelCount] = {BandMin, 22, 64, 107, 150, 193, 234};
constexpr int BlueBandStarts[HalfToneBlueLevelCount] = {BandMin, 32, 96, 160, 224};

constexpr TBandTable RedBands = MakeBands(RedBandStarts, HalfToneRedLevels, HalfToneIndex(1, 0, 0));
constexpr TBandTable GreenBands = MakeBands(GreenBandStarts, HalfToneGreenLevels, HalfToneIndex(0, 1, 0));
constexpr TBandTable BlueBands = MakeBands(BlueBandStarts, HalfToneBlueLevels, HalfToneIndex(0, 0, 1));

static_assert(RedBands[230 - BandMin].Level == 204 && RedBands[231 - BandMin].Level == 255);
static_assert(GreenBands[233 - BandMin].Level == 214 && GreenBands[234 - BandMin].Level == 255);
static_assert(BlueBands[BandMax - BandMin].Index == 4 && RedBands[BandMax - BandMin].Index == 175);

// Pixel x of a source row of BitCount bits, as its colour.
template <int BitCount>
[[gnu::always_inline]] inline RGBQUAD SourceColor(const std::uint8_t* Row, std::int64_t x,
                                                  const RGBQUAD* Colors) {
    if constexpr (BitCount == 24) {
        const std::uint8_t* p = Row + 3 * x;
        return RGBQUAD{p[0], p[1], p[2], 0};
    } else if constexpr (BitCount == 8) {
        return Colors[Row[x]];
    } else if constexpr (BitCount == 4) {
        const std::uint8_t pair = Row[x / 2];
        return Colors[(x & 1) != 0 ? pair & 0x0F : pair >> 4];
    } else {
        static_assert(BitCount == 1);
        return Colors[(Row[x / 8] >> (7 - (x & 7))) & 1];
    }
}

// Diffuses one row in the scan direction Step (+1 left to right, -1 right to left). Each channel is
// corrected by 12/32 of the error above, 12/32 of the pixel just processed and 5/32 of the pixel above
// on the side the scan comes from, the division truncating towards zero. Choose(x, red, green, blue)
// writes the output pixel and turns the corrected colour into its error.
template <int BitCount, int Step, class TChoose>
void DiffuseRow(const std::uint8_t* Source, const RGBQUAD* Colors, std::int64_t Width,
                const TErrorTriple* Previous, TErrorTriple* Current, TChoose& Choose) {
    int lastRed = 0;
    int lastGreen = 0;
    int lastBlue = 0;
    std::int64_t x = Step > 0 ? 0 : Width - 1;
    for (std::int64_t n = 0; n < Width; ++n, x += Step) {
        const RGBQUAD c = SourceColor<BitCount>(Source, x, Colors);
        const TErrorTriple& above = Previous[x + 1];
        const TErrorTriple& behind = Previous[x + 1 - Step];
        int red = c.rgbRed - (12 * (above.Red + lastRed) + 5 * behind.Red) / 32;
        int green = c.rgbGreen - (12 * (above.Green + lastGreen) + 5 * behind.Green) / 32;
        int blue = c.rgbBlue - (12 * (above.Blue + lastBlue) + 5 * behind.Blue) / 32;
        Choose(x, red, green, blue);
        lastRed = red;
        lastGreen = green;
        lastBlue = blue;
        Current[x + 1] = TErrorTriple{std::int16_t(red), std::int16_t(green), std::int16_t(blue)};
    }
}

// Runs the error diffusion over every row of Source into Result's pixel memory (rows of DestLine bytes),
// even rows left to right, odd rows right to left. MakeChoose(destRow) gives the row's output rule.
// Keeps two error rows of Width + 2 triples; slots 0 and Width + 1 stand for the pixels outside and stay 0.
template <int BitCount, class TMakeChoose>
void Diffuse(const TZvDIBRecord& Source, TZvDIBRecord& Result, std::int64_t DestLine,
             TMakeChoose MakeChoose) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, BitCount);
    std::vector<TErrorTriple> errorRows(2 * std::size_t(width + 2));
    TErrorTriple* previous = errorRows.data();
    TErrorTriple* current = previous + (width + 2);
    for (std::int64_t y = 0; y < height; ++y) {
        // Every slot of a row is written before the next row reads it, so swapping is copying.
        std::swap(previous, current);
        const std::uint8_t* source = Source.Bits + y * sourceLine;
        auto choose = MakeChoose(Result.Bits + y * DestLine);
        if (y % 2 == 0)
            DiffuseRow<BitCount, +1>(source, Source.Colors, width, previous, current, choose);
        else
            DiffuseRow<BitCount, -1>(source, Source.Colors, width, previous, current, choose);
    }
}

template <class TMakeChoose>
void DiffuseAnyDepth(const TZvDIBRecord& Source, TZvDIBRecord& Result, std::int64_t DestLine,
                     TMakeChoose MakeChoose, const char* InvalidBitCount) {
    switch (Source.Header.biBitCount) {
        case 1:
            return Diffuse<1>(Source, Result, DestLine, MakeChoose);
        case 4:
            return Diffuse<4>(Source, Result, DestLine, MakeChoose);
        case 8:
            return Diffuse<8>(Source, Result, DestLine, MakeChoose);
        case 24:
            return Diffuse<24>(Source, Result, DestLine, MakeChoose);
        default:
            DIBAssert(false, InvalidBitCount);
    }
}

// The checks both halftones make before they obtain anything.
void CheckHalfToneSource(const TZvDIBRecord& Source, const char* InvalidFormat) {
    DIBAssert(Source.Header.biCompression == BI_RGB, InvalidFormat);
    DIBAssert(!IsHeldBitCount(Source.Header.biBitCount) || HoldsAllRows(Source), InvalidFormat);
}

}  // namespace

void ConvertTrueColorTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor) {
    RequireSource(Source, 24, AnyCompression, "ConvertTrueColorTo1BitRGB: Invalid Bitcount");
    const std::uint8_t red = GetRValue(KeyColor);
    const std::uint8_t green = GetGValue(KeyColor);
    const std::uint8_t blue = GetBValue(KeyColor);
    WriteKeyMask(Source, Dest, [=](const std::uint8_t* row, std::int64_t x) {
        const std::uint8_t* p = row + 3 * x;
        return (p[0] == blue) & (p[1] == green) & (p[2] == red);
    });
}

void Convert8BitTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor) {
    RequireSource(Source, 8, BI_RGB, "Convert8BitTo1BitRGB: Invalid Bitcount or Compression");
    const auto isKey = KeyEntries(Source, KeyColor);
    WriteKeyMask(Source, Dest, [&](const std::uint8_t* row, std::int64_t x) { return isKey[row[x]]; });
}

void Convert4BitRGBTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor) {
    RequireSource(Source, 4, BI_RGB, "Convert4BitRGBTo1BitRGB: Invalid Bitcount");
    const auto isKey = KeyEntries(Source, KeyColor);
    WriteKeyMask(Source, Dest, [&](const std::uint8_t* row, std::int64_t x) {
        const std::uint8_t pair = row[x / 2];
        return isKey[(pair >> (4 * (~x & 1))) & 0x0F];  // the high nibble for even x
    });
}

void ConvertToHalfTone(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    CheckHalfToneSource(Source, "ConvertToHalfTone: Invalid DIB Format");
    const std::int64_t destLine = LineSize(Source.Header.biWidth, 8);
    TDestinationRecord result(Source, destLine * RowCount(Source.Header));
    DiffuseAnyDepth(
        Source, result, destLine,
        [](std::uint8_t* row) {
            return [row](std::int64_t x, int& red, int& green, int& blue) {
                const TBand& r = RedBands[red - BandMin];
                const TBand& g = GreenBands[green - BandMin];
                const TBand& b = BlueBands[blue - BandMin];
                row[x] = std::uint8_t(r.Index + g.Index + b.Index);
                red = r.Level - red;
                green = g.Level - green;
                blue = b.Level - blue;
            };
        },
        "ConvertToHalfTone: Invalid Bit Count");
    RGBQUAD palette[HalfTonePaletteSize];
    FillHalfTonePalette(palette);
    result.SetColors(palette, HalfTonePaletteSize);  // entries 215 to 255 keep the source's values
    result.CommitTo(Dest, 8);
}

void ConvertToHalfToneBW(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    CheckHalfToneSource(Source, "ConvertToHalfToneBW: Invalid DIB Format");
    const std::int64_t destLine = LineSize(Source.Header.biWidth, 1);
    TDestinationRecord result(Source, destLine * RowCount(Source.Header));
    DiffuseAnyDepth(
        Source, result, destLine,
        [](std::uint8_t* row) {
            return [row](std::int64_t x, int& red, int& green, int& blue) {
                // White when the corrected colour sums to 384 or more; no branch, the choice is noise.
                const int white = red + green + blue >= 384;
                const int output = -white & 255;
                std::uint8_t& byte = row[x / 8];
                const unsigned shift = 7 - unsigned(x & 7);
                byte = std::uint8_t((byte & ~(1u << shift)) | unsigned(white) << shift);
                red = output - red;
                green = output - green;
                blue = output - blue;
            };
        },
        "ConvertToHalfToneBW: Invalid Bit Count");
    result.SetColors(BWPaletteColors, BWPaletteSize);
    result.CommitTo(Dest, 1);
}

}  // namespace zv
