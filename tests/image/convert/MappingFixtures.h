// What the tests of the mapping onto a palette share: colours, palettes, source records and results.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/convert/PaletteMapping.h"
#include "image/storage/PixelMemory.h"
#include "tests/support/OwnedRecord.h"

namespace zv::test {

using Bytes = std::vector<std::uint8_t>;

struct TRgb {
    int Red, Green, Blue;
};

// The reference: every entry tried, the first of the nearest kept.
inline std::uint8_t BruteNearest(const TZvPaletteColors& Palette, TRgb C) {
    int best = 0;
    // Larger than the greatest distance between two byte colours, 3 * 255 * 255 = 195075, so entry
    // 0 is taken first and there is a valid answer even when nothing is near.
    int bestDistance = 1 << 30;
    for (int e = 0; e < 256; ++e) {
        const int dr = C.Red - Palette[e].rgbRed;
        const int dg = C.Green - Palette[e].rgbGreen;
        const int db = C.Blue - Palette[e].rgbBlue;
        const int d = dr * dr + dg * dg + db * db;
        // A strict comparison keeps the lower index when distances are equal, which matters for
        // palettes with repeated entries.
        if (d < bestDistance) {
            bestDistance = d;
            best = e;
        }
    }
    return std::uint8_t(best);
}

// RGBQUAD stores blue first, so the arguments are turned round here. Values are cut to their low
// byte.
inline RGBQUAD Quad(int Red, int Green, int Blue) {
    return RGBQUAD{BYTE(Blue), BYTE(Green), BYTE(Red), 0};
}

// Palettes that stress the candidate lists: spread out, crowded in a corner (long lists far away),
// repeated entries, a grey ramp, and two colours only.
inline std::vector<std::pair<std::string, TZvPaletteColors>> TestPalettes() {
    std::mt19937 rng(14);
    std::vector<std::pair<std::string, TZvPaletteColors>> palettes;
    TZvPaletteColors p;
    for (RGBQUAD& q : p)
        q = Quad(int(rng() % 256), int(rng() % 256), int(rng() % 256));
    palettes.push_back({"random", p});
    for (RGBQUAD& q : p)
        q = Quad(100 + int(rng() % 9), 40 + int(rng() % 7), 200 + int(rng() % 5));
    palettes.push_back({"crowded", p});
    // An index divisible by 3 starts a colour and the next two copy it: entry 7 takes entry 6,
    // already written in this loop. The old contents of p are thus never read.
    for (int i = 0; i < 256; ++i)
        p[i] = i % 3 == 0 ? Quad(i, 255 - i, 128) : p[i - i % 3];
    palettes.push_back({"each colour three times", p});
    for (int i = 0; i < 256; ++i)
        p[i] = Quad(i, i, i);
    palettes.push_back({"grey ramp", p});
    for (int i = 0; i < 256; ++i)
        p[i] = i < 128 ? Quad(0, 0, 0) : Quad(255, 255, 255);
    palettes.push_back({"two colours", p});
    return palettes;
}

// A source record of the given depth (rows as stored, padding included) with its own colour table.
struct TSource {
    TOwnedRecord Owned;
    // Another name for the record inside Owned, which holds the pixel memory; it must be declared
    // after Owned.
    TZvDIBRecord& Record = Owned.Record;

    TSource(int Width, int Height, int BitCount, std::mt19937& Rng) {
        BITMAPINFOHEADER& h = Record.Header;
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = Width;
        h.biHeight = Height;
        h.biPlanes = 1;
        h.biBitCount = WORD(BitCount);
        h.biClrUsed = DWORD(ColorCountOf(BitCount));
        for (RGBQUAD& q : Record.Colors)
            q = Quad(int(Rng() % 256), int(Rng() % 256), int(Rng() % 256));
        const std::int64_t rows = Height < 0 ? -Height : Height;
        AllocatePixels(Record, LineSize(Width, BitCount) * rows);
        // The header must be complete by now, since SetPixel and Row take the depth and line size
        // from it. Only pixels are written here; padding keeps what AllocatePixels left.
        for (std::int64_t y = 0; y < rows; ++y)
            for (int x = 0; x < Width; ++x)
                SetPixel(x, int(y), int(Rng()));
    }

    std::uint8_t* Row(int y) const {
        return Record.Bits + LineSize(Record.Header.biWidth, Record.Header.biBitCount) * y;
    }
    void SetPixel(int x, int y, int Value) {
        std::uint8_t* row = Row(y);
        switch (Record.Header.biBitCount) {
            case 1:
                // The leftmost pixel is the top bit: x = 10 is bit 0x80 >> 2 = 0x20 of byte 1.
                // Clearing that bit first leaves the seven neighbours as they were.
                row[x / 8] = BYTE((row[x / 8] & ~(0x80 >> x % 8)) | (Value & 1) << (7 - x % 8));
                break;
            case 4:
                row[x / 2] = BYTE(x % 2 == 0 ? (row[x / 2] & 0x0F) | (Value & 15) << 4
                                             : (row[x / 2] & 0xF0) | (Value & 15));
                break;
            case 8:
                row[x] = BYTE(Value);
                break;
            default:
                // Any other depth is written as three bytes, lowest byte of Value first: 0x0A141E
                // gives blue 0x1E, green 0x14 and red 0x0A.
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = BYTE(Value >> (8 * c));
        }
    }
    // The colour of pixel x of memory row y.
    TRgb Colour(int x, int y) const {
        const std::uint8_t* row = Row(y);
        const int bits = Record.Header.biBitCount;
        if (bits == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        // The reverse of SetPixel's packing: at 4 bits, x = 5 reads the low nibble of byte 2; at 1
        // bit, x = 10 reads bit 5 of byte 1.
        const int index = bits == 8   ? row[x]
                          : bits == 4 ? (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15
                                      : (row[x / 8] >> (7 - x % 8)) & 1;
        const RGBQUAD& q = Record.Colors[index];
        return {q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
};

inline TZvPaletteColors RandomPalette(std::mt19937& Rng) {
    TZvPaletteColors palette;
    for (RGBQUAD& q : palette)
        q = Quad(int(Rng() % 256), int(Rng() % 256), int(Rng() % 256));
    return palette;
}

// The result of a successful mapping, with its pixel memory.
struct TMapped {
    TOwnedRecord Owned;
    // The mapping runs in the constructor, so an exception from it reaches the test and no
    // half-filled TMapped exists.
    TMapped(const TZvDIBRecord& Source, const TZvPaletteColors& Palette, const TZvMapOptions& Options,
            int Threads = 0, int* Steps = nullptr) {
        ConvertToPalette(
            Source, Owned.Record, Palette, Options,
            [Steps] {
                // Adds to what the caller's counter already holds, so the caller has to set it to
                // 0 first.
                if (Steps) ++*Steps;
            },
            Threads);
    }
    TMapped(const TZvDIBRecord& Source, const TZvPaletteColors& Palette, TZvDitherMode Dither,
            int Threads = 0, int* Steps = nullptr)
        : TMapped(Source, Palette, OptionsOf(Dither), Threads, Steps) {}
    static TZvMapOptions OptionsOf(TZvDitherMode Dither) {
        TZvMapOptions options;
        options.Dither = Dither;
        return options;
    }
    // Results have 8 bits per pixel, hence the fixed depth. y counts memory rows, and neither
    // coordinate is checked.
    std::uint8_t At(int x, int y) const {
        return Owned.Record.Bits[LineSize(Owned.Record.Header.biWidth, 8) * y + x];
    }
    // Takes in the padding too, so comparing two results also compares the bytes after each row's
    // last pixel.
    Bytes All() const { return Bytes(Owned.Record.Bits, Owned.Record.Bits + Owned.Record.Size); }
};

struct TShape {
    int Width, Height, BitCount;
};

// The sign of the height is kept, so a top-down shape reads as "33 x -4, 8 bits" in a failure
// message.
inline std::string Describe(const TShape& S) {
    return std::to_string(S.Width) + " x " + std::to_string(S.Height) + ", " + std::to_string(S.BitCount) +
           " bits";
}

}  // namespace zv::test
