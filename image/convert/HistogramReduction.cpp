#include "image/convert/HistogramReduction.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/convert/ColorReduction.h"
#include "image/convert/Converters.h"
#include "image/convert/ReducedImage.h"
#include "image/convert/Workers.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"
#include "platform/system/LargeMemory.h"

namespace zv {

namespace {

// The sums of one Low cell while its pixels are counted, two fields to a 64-bit word so that a pixel
// costs two additions: RedGreen holds the sum of (R AND 7) in bits 0 to 32 and of (G AND 3) in bits 33
// to 63; BlueCount the sum of (B AND 7) in bits 0 to 32 and the number of pixels in bits 33 to 63. A
// 24-bit image has at most MaxPixels pixels (its pixel memory has a 32-bit size), so no field carries
// into the next, where 32-bit sums would overflow.
struct TLowBin {
    std::uint64_t RedGreen;
    std::uint64_t BlueCount;
};

constexpr int HighField = 33;
constexpr std::uint64_t LowFieldMask = (std::uint64_t(1) << HighField) - 1;
constexpr std::uint64_t MaxPixels = INT32_MAX / 3;
static_assert(7 * MaxPixels <= LowFieldMask, "red and blue sums fit in 33 bits");
static_assert(3 * MaxPixels < (std::uint64_t(1) << (64 - HighField)), "green sums fit in 31 bits");
static_assert(MaxPixels < (std::uint64_t(1) << (64 - HighField)), "pixel counts fit in 31 bits");

inline void CountPixel(const std::uint8_t* Pixel, TLowBin* Bins) {
    const std::uint8_t blue = Pixel[0], green = Pixel[1], red = Pixel[2];
    TLowBin& bin = Bins[LowCellOf(red, green, blue)];
    bin.RedGreen += std::uint64_t(red & 7) | std::uint64_t(green & 3) << HighField;
    bin.BlueCount += std::uint64_t(blue & 7) | std::uint64_t(1) << HighField;
}

void AddBins(TLowBin* Sums, const TLowBin* Part) {
    for (int p = 0; p < LowCellCount; ++p) {
        Sums[p].RedGreen += Part[p].RedGreen;
        Sums[p].BlueCount += Part[p].BlueCount;
    }
}

// Neighbouring pixels of a photograph mostly fall into one cell; counting even and odd pixels into two
// tables (Split) lets two additions to the same cell proceed side by side. Bins holds LowCellCount bins,
// twice as many when split; the odd table is added into the even one at the end. Counts rows
// [FirstRow, EndRow).
template <bool Split>
void CountLowCells(const TZvDIBRecord& Source, std::int64_t FirstRow, std::int64_t EndRow, TLowBin* Bins) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t line = LineSize(width, 24);
    TLowBin* const even = Bins;
    TLowBin* const odd = Split ? Bins + LowCellCount : Bins;
    for (std::int64_t y = FirstRow; y < EndRow; ++y) {
        const std::uint8_t* pixel = Source.Bits + y * line;
        std::int64_t x = 0;
        for (; x + 2 <= width; x += 2, pixel += 6) {
            CountPixel(pixel, even);
            CountPixel(pixel + 3, odd);
        }
        if (x < width) CountPixel(pixel, even);
    }
    if constexpr (Split) AddBins(even, odd);
}

// Up to four bands split their tables (2 MiB each); more bands, each on fewer rows, count into one table
// each (1 MiB), so that the bins never take more than 8 MiB.
constexpr int MaxCountingBands = 8;
constexpr int MaxSplitBands = 4;

// The bands of rows in which an image is counted and the bins of each. They lie in the caller's
// zero-filled scratch memory where it holds them all (the result's own pixel memory, whose pages the
// result needs anyway), otherwise in a zero-filled mapping of their own; either way every page of the
// memory they lie in is had from the system at once, before the bands start.
class TBandBins {
  public:
    TBandBins(const TZvDIBRecord& Source, std::uint8_t* Scratch, std::size_t ScratchBytes)
        : FBands(std::min(MaxCountingBands, RowBandCount(RowCount(Source.Header), Source.Header.biWidth))),
          FSplit(FBands <= MaxSplitBands),
          FBandBins(FSplit ? 2 * LowCellCount : LowCellCount),
          FBytes(sizeof(TLowBin) * FBandBins * std::size_t(FBands)) {
        FBins.reserve(std::size_t(FBands));  // before the mapping: nothing below throws once it exists
        FOwned = FBytes > ScratchBytes;
        FMemory = FOwned ? MapZeroedMemory(PageRounded(FBytes)) : Scratch;
        if (FMemory == nullptr) throw std::bad_alloc();
        PopulateMemory(FMemory, FOwned ? PageRounded(FBytes) : ScratchBytes);
        for (int b = 0; b < FBands; ++b)
            FBins.push_back(reinterpret_cast<TLowBin*>(FMemory) + FBandBins * std::size_t(b));
    }
    ~TBandBins() {
        if (FOwned) UnmapMemory(FMemory, PageRounded(FBytes));
    }
    TBandBins(const TBandBins&) = delete;
    TBandBins& operator=(const TBandBins&) = delete;

    int Bands() const { return FBands; }
    bool Split() const { return FSplit; }
    const std::vector<TLowBin*>& Bins() const { return FBins; }

  private:
    int FBands;
    bool FSplit;
    std::size_t FBandBins;
    std::size_t FBytes;
    std::uint8_t* FMemory;
    bool FOwned;
    std::vector<TLowBin*> FBins;
};

// Counts every row, in bands on the workers where the image is large, each band into bins of its own.
void CountLowCells(const TZvDIBRecord& Source, TBandBins& Bins) {
    RunRowBands(RowCount(Source.Header), Bins.Bands(),
                [&](int b, std::int64_t firstRow, std::int64_t endRow) {
                    if (Bins.Split())
                        CountLowCells<true>(Source, firstRow, endRow, Bins.Bins()[std::size_t(b)]);
                    else
                        CountLowCells<false>(Source, firstRow, endRow, Bins.Bins()[std::size_t(b)]);
                });
}

// The cells that hold pixels, in ascending position, each with the mean of its pixels rounded down: the
// bands' bins added in band order (the sums are exact, so the order changes nothing). Returns their
// number.
std::int32_t GatherLowCells(const std::vector<TLowBin*>& Bands, TZvColorCell* Cells) {
    std::int32_t n = 0;
    for (std::int32_t p = 0; p < LowCellCount; ++p) {
        std::uint64_t redGreen = 0, blueCount = 0;
        for (const TLowBin* bins : Bands) {
            redGreen += bins[p].RedGreen;
            blueCount += bins[p].BlueCount;
        }
        const std::uint64_t count = blueCount >> HighField;
        if (count == 0) continue;
        const std::uint64_t red = redGreen & LowFieldMask;
        const std::uint64_t green = redGreen >> HighField;
        const std::uint64_t blue = blueCount & LowFieldMask;
        Cells[n++] = TZvColorCell{static_cast<std::int32_t>(red / count) + (p >> 11) * 8,
                                  static_cast<std::int32_t>(green / count) + ((p >> 5) & 63) * 4,
                                  static_cast<std::int32_t>(blue / count) + (p & 31) * 8,
                                  static_cast<std::int32_t>(count), p};
    }
    return n;
}

// Sets Map to 0, then the palette index of every divided cell at its key.
void WriteMap(const TZvColorCell* Cells, std::int32_t Count, std::uint8_t* Map, std::size_t MapSize) {
    std::memset(Map, 0, MapSize);
    for (std::int32_t k = 0; k < Count; ++k)
        Map[Cells[k].Index] = static_cast<std::uint8_t>(Cells[k].Count);
}

}  // namespace

void MakePaletteLow(const TZvDIBRecord& Source, std::int32_t& ColorCount, RGBQUAD* Palette, std::uint8_t* Map,
                    std::int32_t MaxDepth, const TProgressStep& Progress, std::uint8_t* Scratch,
                    std::size_t ScratchBytes) {
    auto cells = std::make_unique_for_overwrite<TZvColorCell[]>(LowCellCount);
    std::int32_t n = 0;
    {
        TBandBins bins(Source, Scratch, ScratchBytes);
        CountLowCells(Source, bins);
        n = GatherLowCells(bins.Bins(), cells.get());
    }
    ColorCount = 0;
    DivideColorCells(0, n, 0, MaxDepth, cells.get(), Palette, ColorCount, Progress);
    WriteMap(cells.get(), n, Map, LowCellCount);
}

void MakePalette8BitTo4Bit(const TZvDIBRecord& Source, std::int32_t& ColorCount, RGBQUAD* Palette,
                           std::uint8_t* Map, const TProgressStep& Progress) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, 8);
    // Four interleaved histograms, so that runs of one value do not wait on one counter.
    std::uint32_t counts[4][MaxColorTableEntries] = {};
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = Source.Bits + y * line;
        std::int64_t x = 0;
        for (; x + 4 <= width; x += 4) {
            ++counts[0][row[x]];
            ++counts[1][row[x + 1]];
            ++counts[2][row[x + 2]];
            ++counts[3][row[x + 3]];
        }
        for (; x < width; ++x)
            ++counts[0][row[x]];
    }
    TZvColorCell cells[MaxColorTableEntries];
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < MaxColorTableEntries; ++i) {
        const std::uint32_t count = counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i];
        if (count == 0) continue;
        const RGBQUAD& color = Source.Colors[i];
        cells[n++] =
            TZvColorCell{color.rgbRed, color.rgbGreen, color.rgbBlue, static_cast<std::int32_t>(count), i};
    }
    ColorCount = 0;
    DivideColorCells(0, n, 0, 4, cells, Palette, ColorCount, Progress);
    WriteMap(cells, n, Map, MaxColorTableEntries);
}

namespace {

template <int BitCount>
void ConvertTrueColorLow(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TProgressStep& Progress,
                         const char* BadTypeMessage) {
    constexpr int maxDepth = BitCount;  // 8 levels for 256 entries, 4 for 16
    RequireSource(Source, 24, AnyCompression, BadTypeMessage);
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, 24);
    const std::int64_t destLine = LineSize(width, BitCount);

    TDestinationRecord result(Source, destLine * height);

    auto map = std::make_unique_for_overwrite<std::uint8_t[]>(LowCellCount);
    std::int32_t colorCount = 0;
    RGBQUAD palette[MaxPaletteEntries];
    // The result's pixel memory may hold the counts until the rows overwrite them, padding and all.
    MakePaletteLow(Source, colorCount, palette, map.get(), maxDepth, Progress, result.Bits,
                   static_cast<std::size_t>(destLine * height));

    // The band copies what it reads: the rows it writes are bytes, which may alias anything it refers to.
    const std::uint8_t* const cellIndex = map.get();
    const std::uint8_t* const sourceBits = Source.Bits;
    std::uint8_t* const destBits = result.Bits;
    RunRowBands(height, RowBandCount(height, width), [=](int, std::int64_t firstRow, std::int64_t endRow) {
        for (std::int64_t y = firstRow; y < endRow; ++y) {
            const std::uint8_t* sourceRow = sourceBits + y * sourceLine;
            WriteIndexRow<BitCount>(destBits + y * destLine, width, [=](std::int64_t x) {
                const std::uint8_t* pixel = sourceRow + 3 * x;
                return cellIndex[LowCellOf(pixel[2], pixel[1], pixel[0])];
            });
            ClearRowPadding<BitCount>(destBits + y * destLine, width, destLine);
        }
    });

    result.SetColors(palette, colorCount);
    result.CommitTo(Dest, BitCount);
}

}  // namespace

void ConvertTrueColorTo8BitRGBLow(const TZvDIBRecord& Source, TZvDIBRecord& Dest,
                                  const TProgressStep& Progress) {
    ConvertTrueColorLow<8>(Source, Dest, Progress, "ConvertTrueColorTo8BitRGBLow: Invalid Bitcount");
}

void ConvertTrueColorTo4BitRGBLow(const TZvDIBRecord& Source, TZvDIBRecord& Dest,
                                  const TProgressStep& Progress) {
    ConvertTrueColorLow<4>(Source, Dest, Progress, "ConvertTrueColorTo4BitRGBLow: Invalid Bitcount");
}

void Convert8BitRGBTo4BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TProgressStep& Progress) {
    RequireSource(Source, 8, BI_RGB, "Convert8BitRGBTo4BitRGB: Invalid Bitcount or Compression");
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, 8);
    const std::int64_t destLine = LineSize(width, 4);

    TDestinationRecord result(Source, destLine * height);

    std::uint8_t map[MaxColorTableEntries];
    std::int32_t colorCount = 0;
    RGBQUAD palette[MaxPaletteEntries];
    MakePalette8BitTo4Bit(Source, colorCount, palette, map, Progress);

    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* sourceRow = Source.Bits + y * sourceLine;
        WriteIndexRow<4>(result.Bits + y * destLine, width,
                         [&](std::int64_t x) { return map[sourceRow[x]]; });
    }

    result.SetColors(palette, colorCount);
    result.CommitTo(Dest, 4);
}

}  // namespace zv
