// Mapping onto a given palette. Every pixel becomes the index of the exact nearest palette colour
// (TZvNearestColor), or, with Floyd-Steinberg diffusion, of the colour nearest to the pixel corrected by
// the errors of the pixels before it.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "image/convert/PaletteMapping.h"

#include "image/convert/ConvertSupport.h"
#include "image/convert/Converters.h"
#include "image/convert/NearestColor.h"
#include "image/convert/NearestColorCache.h"
#include "image/convert/Workers.h"
#include "image/storage/InternalDIB.h"

namespace zv {

namespace {

constexpr const char* InvalidSource = "ConvertToPalette: Invalid Bitcount & Compression Combination";
constexpr const char* InvalidDither = "ConvertToPalette: Invalid Dither Mode";
constexpr std::int64_t RowsPerTask = 16;
constexpr std::int64_t PixelsPerThread = 1 << 16;  // smaller images are mapped on the calling thread

// The colour-table indices of one row of 1, 4 or 8 bits, one byte each.
void ReadIndices(const std::uint8_t* Row, int BitCount, std::int64_t Width, std::uint8_t* Indices) {
    for (std::int64_t x = 0; x < Width; ++x)
        Indices[x] = BitCount == 8   ? Row[x]
                     : BitCount == 4 ? (Row[x / 2] >> (4 * (~x & 1))) & 0x0F  // the high nibble first
                                     : (Row[x / 8] >> (7 - (x & 7))) & 1;
}

// Reports the steps due when Done of Total rows are finished; Reported counts those already reported.
void ReportRows(const TProgressStep& Progress, std::int64_t Done, std::int64_t Total, int& Reported) {
    const int due = Total > 0 ? int(Done * PaletteMappingSteps / Total) : PaletteMappingSteps;
    for (; Reported < due; ++Reported)
        Progress();
}

// ---- Without dithering: every pixel on its own, rows shared among threads --------------------------

// Maps the rows of Source into Dest (8-bit rows of DestLine bytes), RowsPerTask rows a part. The calling
// thread works too and alone reports progress, as rows are finished; an exception from the progress step
// stops the others.
template <class TMapRow>
void MapRowsInParallel(const TZvDIBRecord& Source, std::uint8_t* Dest, std::int64_t DestLine,
                       const TMapRow& MapRow, const TProgressStep& Progress, int Threads) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, Source.Header.biBitCount);
    if (Threads <= 0)
        Threads = int(std::clamp<std::int64_t>(width * rows / PixelsPerThread, 1, WorkerCount()));
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::int64_t> finished{0};
    std::atomic<bool> stop{false};
    int reported = 0;
    const int tasks = int((rows + RowsPerTask - 1) / RowsPerTask);
    RunParts(
        tasks,
        [&](int Task) {
            if (stop.load(std::memory_order_relaxed)) return;
            const std::int64_t first = Task * RowsPerTask;
            const std::int64_t last = std::min(rows, first + RowsPerTask);
            for (std::int64_t y = first; y < last; ++y)
                MapRow(Source.Bits + y * sourceLine, Dest + y * DestLine);
            finished.fetch_add(last - first, std::memory_order_relaxed);
            if (std::this_thread::get_id() != caller) return;
            try {
                ReportRows(Progress, finished.load(std::memory_order_relaxed), rows, reported);
            } catch (...) {
                stop.store(true, std::memory_order_relaxed);
                throw;
            }
        },
        Threads);
    ReportRows(Progress, rows, rows, reported);
}

void MapWithoutDithering(const TZvDIBRecord& Source, std::uint8_t* Dest, std::int64_t DestLine,
                         const TZvNearestColor& Nearest, const TProgressStep& Progress, int Threads) {
    const std::int64_t width = Source.Header.biWidth;
    const int bitCount = Source.Header.biBitCount;
    if (bitCount == 24) {
        MapRowsInParallel(
            Source, Dest, DestLine,
            [&](const std::uint8_t* Row, std::uint8_t* Out) { Nearest.IndexRow(Row, width, Out); }, Progress,
            Threads);
        return;
    }
    // A palette image: each colour-table entry is looked up once (all 256, as the depth expansions read
    // any index).
    std::uint8_t entryIndex[MaxColorTableEntries];
    for (int i = 0; i < MaxColorTableEntries; ++i) {
        const RGBQUAD& c = Source.Colors[i];
        entryIndex[i] = Nearest.IndexOf(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
    MapRowsInParallel(
        Source, Dest, DestLine,
        [&](const std::uint8_t* Row, std::uint8_t* Out) {
            ReadIndices(Row, bitCount, width, Out);
            for (std::int64_t x = 0; x < width; ++x)
                Out[x] = entryIndex[Out[x]];
        },
        Progress, Threads);
}

// ---- Floyd-Steinberg diffusion -----------------------------------------------------------------------
//
// The rows are scanned from the top of the picture down (whatever their order in memory), the first left
// to right, the next right to left, and so on. A pixel's error, per channel, is its corrected value minus
// the value of the palette colour chosen for it; it goes to the neighbours not yet scanned, weighted
// 7/16 to the next pixel of the row, and 3/16, 5/16 and 1/16 to the pixels of the next row behind, below
// and ahead of it. Each neighbour sums the weighted errors in sixteenths, exactly; when it is scanned,
// its value is corrected by that sum divided by 16 and rounded to nearest with halves up,
// floor((sum + 8) / 16), then clamped to 0..255 before its nearest colour is looked up. Errors that would
// leave the picture are dropped.

struct TErrorSums {
    int Red;
    int Green;
    int Blue;
};

inline int Corrected(int Value, int Sum) {
    return std::clamp(Value + ((Sum + 8) >> 4), 0, 255);  // >> of a negative sum rounds down
}

// The pixels of one row, in the order of the scan (Step +1 left to right, -1 right to left): Colour
// corrects pixel x by the errors that reached it, Spread passes on the error of the entry chosen for it.
// Current[x + 1] and Below[x + 1] belong to pixel x; slots 0 and Width + 1 catch what falls outside. The
// 7/16 for the next pixel of the row stays in Ahead instead of going through Current.
template <int Step>
struct TRowDiffusion {
    const std::uint8_t* Colors;
    const TErrorSums* Current;
    TErrorSums* Below;
    TErrorSums Ahead{0, 0, 0};

    TErrorSums Colour(std::int64_t x) const {
        const std::uint8_t* pixel = Colors + 3 * x;
        const TErrorSums& sum = Current[x + 1];
        return {Corrected(pixel[2], sum.Red + Ahead.Red), Corrected(pixel[1], sum.Green + Ahead.Green),
                Corrected(pixel[0], sum.Blue + Ahead.Blue)};
    }

    void Spread(std::int64_t x, const TErrorSums& Colour, const TZvNearestEntry& Chosen) {
        const int er = Colour.Red - Chosen.Red;
        const int eg = Colour.Green - Chosen.Green;
        const int eb = Colour.Blue - Chosen.Blue;
        Ahead = TErrorSums{7 * er, 7 * eg, 7 * eb};
        auto add = [&](TErrorSums& To, int Weight) {
            To.Red += Weight * er;
            To.Green += Weight * eg;
            To.Blue += Weight * eb;
        };
        add(Below[x + 1 - Step], 3);
        add(Below[x + 1], 5);
        add(Below[x + 1 + Step], 1);
    }
};

// Diffuses one row, scanned in the direction Step, into Out; the search is one any processor can do.
template <int Step>
void DiffuseRow(const std::uint8_t* Colors, std::int64_t Width, const TZvNearestColor& Nearest,
                const TErrorSums* Current, TErrorSums* Below, std::uint8_t* Out) {
    TRowDiffusion<Step> row{Colors, Current, Below};
    for (std::int64_t n = 0, x = Step > 0 ? 0 : Width - 1; n < Width; ++n, x += Step) {
        const TErrorSums colour = row.Colour(x);
        const TZvNearestEntry chosen =
            Nearest.EntryOf(Nearest.IndexOf(colour.Red, colour.Green, colour.Blue));
        Out[x] = std::uint8_t(chosen.Index);
        row.Spread(x, colour, chosen);
    }
}

#if defined(ZV_NEAREST_SSE41)
// The same with the search of SSE4.1 (TZvNearestColor::NearestEntry).
template <int Step>
__attribute__((target("sse4.1"))) void DiffuseRowSse41(const std::uint8_t* Colors, std::int64_t Width,
                                                       const TZvNearestColor& Nearest,
                                                       const TErrorSums* Current, TErrorSums* Below,
                                                       std::uint8_t* Out) {
    TRowDiffusion<Step> row{Colors, Current, Below};
    for (std::int64_t n = 0, x = Step > 0 ? 0 : Width - 1; n < Width; ++n, x += Step) {
        const TErrorSums colour = row.Colour(x);
        const TZvNearestEntry chosen = Nearest.NearestEntry(colour.Red, colour.Green, colour.Blue);
        Out[x] = std::uint8_t(chosen.Index);
        row.Spread(x, colour, chosen);
    }
}
#endif

void MapWithDiffusion(const TZvDIBRecord& Source, std::uint8_t* Dest, std::int64_t DestLine,
                      const TZvNearestColor& Nearest, const TProgressStep& Progress) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t rows = RowCount(Source.Header);
    const int bitCount = Source.Header.biBitCount;
    const std::int64_t sourceLine = LineSize(width, bitCount);
    const bool bottomUp = Source.Header.biHeight > 0;

    std::vector<TErrorSums> sums(2 * std::size_t(width + 2));
    TErrorSums* current = sums.data();
    TErrorSums* below = current + (width + 2);
    std::vector<std::uint8_t> colors(bitCount == 24 ? 0 : 3 * std::size_t(width));
    std::vector<std::uint8_t> indices(bitCount == 24 ? 0 : std::size_t(width));
    auto diffuseForward = DiffuseRow<+1>;
    auto diffuseBackward = DiffuseRow<-1>;
#if defined(ZV_NEAREST_SSE41)
    if (TZvNearestColor::HasEntrySearch()) {
        diffuseForward = DiffuseRowSse41<+1>;
        diffuseBackward = DiffuseRowSse41<-1>;
    }
#endif
    int reported = 0;
    for (std::int64_t scan = 0; scan < rows; ++scan) {
        const std::int64_t y = bottomUp ? rows - 1 - scan : scan;
        const std::uint8_t* row = Source.Bits + y * sourceLine;
        if (bitCount != 24) {  // the row's colours, as a 24-bit row
            ReadIndices(row, bitCount, width, indices.data());
            for (std::int64_t x = 0; x < width; ++x) {
                const RGBQUAD& c = Source.Colors[indices[std::size_t(x)]];
                colors[std::size_t(3 * x)] = c.rgbBlue;
                colors[std::size_t(3 * x + 1)] = c.rgbGreen;
                colors[std::size_t(3 * x + 2)] = c.rgbRed;
            }
            row = colors.data();
        }
        (scan % 2 == 0 ? diffuseForward : diffuseBackward)(row, width, Nearest, current, below,
                                                           Dest + y * DestLine);
        std::swap(current, below);
        std::fill(below, below + (width + 2), TErrorSums{0, 0, 0});
        ReportRows(Progress, scan + 1, rows, reported);
    }
}

}  // namespace

void ConvertToPalette(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TZvPaletteColors& Palette,
                      TZvDitherMode Dither, const TProgressStep& Progress, int Threads) {
    RequireSource(Source, AnyHeldBitCount, BI_RGB, InvalidSource);
    DIBAssert(Dither == zvdmNone || Dither == zvdmFloydSteinberg, InvalidDither);

    const std::shared_ptr<const TZvNearestColor> search = NearestColorFor(Palette.data());
    const TZvNearestColor& nearest = *search;
    const std::int64_t destLine = LineSize(Source.Header.biWidth, 8);
    TDestinationRecord result(Source, destLine * RowCount(Source.Header));

    if (Dither == zvdmNone)
        MapWithoutDithering(Source, result.Bits, destLine, nearest, Progress, Threads);
    else
        MapWithDiffusion(Source, result.Bits, destLine, nearest, Progress);

    result.SetColors(Palette.data(), MaxColorTableEntries);
    result.CommitTo(Dest, 8);
}

void TZvInternalDIB::MapPixelsToPalette(const TZvPaletteColors& Palette, const TZvMapOptions& Options,
                                        const TProgressStep& Progress) {
    const TZvPixelFormat format = GetPixelFormat();
    DIBAssert(RefCount == 1, "TZvInternalDIB.UpdatePalette: RefCount Must be 1");

    // A run-length image is decoded first; the decoded copy goes once the mapping is done or has failed.
    TZvDIBRecord decoded;
    if (format == zvpf4BitRLE) Convert4BitRLETo4BitRGB(FDIB, decoded);
    if (format == zvpf8BitRLE) Convert8BitRLETo8BitRGB(FDIB, decoded);
    TPixelMemoryGuard decodedGuard(decoded);

    TZvDIBRecord mapped;
    ConvertToPalette(decoded.Bits != nullptr ? decoded : FDIB, mapped, Palette, Options.Dither, Progress);
    InstallDIB(mapped);
}

}  // namespace zv
