// Mapping onto a given palette. Every pixel becomes the index of the exact nearest allowed palette colour
// (TZvPaletteSearch), or, with a dither mode, of the colour its mode chooses (ErrorDiffusion.cpp,
// OrderedDither.cpp); the dither modes and the metrics are the rows of their tables.
#include "image/convert/PaletteMapping.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "image/convert/ConvertSupport.h"
#include "image/convert/Converters.h"
#include "image/convert/DitherModes.h"
#include "image/convert/ErrorDiffusion.h"
#include "image/convert/MapJob.h"
#include "image/convert/NearestColorMemo.h"
#include "image/convert/OrderedDither.h"
#include "image/convert/PaletteSearchCache.h"
#include "image/convert/Workers.h"
#include "image/storage/InternalDIB.h"

namespace zv {

namespace {

constexpr const char* InvalidSource = "ConvertToPalette: Invalid Bitcount & Compression Combination";
constexpr const char* InvalidDither = "ConvertToPalette: Invalid Dither Mode";
constexpr const char* InvalidOptions = "ConvertToPalette: Invalid Map Options";
constexpr const char* InvalidMask = "ConvertToPalette: Transparency Mask Does not Fit the Image";

// Each pixel its nearest allowed entry, rows shared among threads; a palette image's colour-table
// entries are each looked up once (all 256, as the depth expansions read any index), and a large 24-bit
// image's colours about once each, through a memo. Writes every byte of the result, its rows' padding
// too.
void MapNearest(const TZvMapJob& Job) {
    const std::int64_t width = Job.Width();
    const int bitCount = Job.Source.Header.biBitCount;
    std::uint8_t entryIndex[MaxColorTableEntries];
    if (bitCount != 24)
        for (int i = 0; i < MaxColorTableEntries; ++i) {
            const RGBQUAD& c = Job.Source.Colors[i];
            entryIndex[i] = Job.Search.IndexOf(c.rgbRed, c.rgbGreen, c.rgbBlue);
        }
    // A memo for each worker (one shared among threads costs more in the cache lines they pass to one
    // another than it saves), lent by the search and given back for the next image.
    const std::int64_t pixels = width * Job.Rows();
    const bool remember = bitCount == 24 && Job.Search.Rgb() != nullptr;
    struct TLentMemos {
        const TZvPaletteSearch& Search;
        std::vector<std::unique_ptr<TZvNearestColorMemo>> Memos;
        std::vector<char> Asked;
        ~TLentMemos() {
            for (std::unique_ptr<TZvNearestColorMemo>& memo : Memos)
                Search.KeepMemo(std::move(memo));
        }
    } lent{Job.Search, {}, {}};
    // A memo for each worker MapRowsInParallel may count; one pays for the pixels a worker maps.
    const int workers = MappingWorkers(Job);
    lent.Memos.resize(remember ? std::size_t(MaxWorkers) : 0);
    lent.Asked.resize(lent.Memos.size());
    MapRowsInParallel(Job, [&](std::int64_t Y, int Worker) {
        const std::uint8_t* row = Job.Source.Bits + Y * Job.SourceLine();
        std::uint8_t* out = Job.Dest + Y * Job.DestLine;
        std::fill(out + width, out + Job.DestLine, std::uint8_t(0));
        if (remember && !lent.Asked[std::size_t(Worker)]) {
            lent.Asked[std::size_t(Worker)] = true;
            lent.Memos[std::size_t(Worker)] =
                Job.Search.LendMemo(TZvNearestColorMemo::Pays(pixels / workers));
        }
        if (remember && lent.Memos[std::size_t(Worker)] != nullptr) {
            lent.Memos[std::size_t(Worker)]->IndexRow(row, width, out);
        } else if (remember) {
            Job.Search.Rgb()->IndexRow(row, width, out);
        } else if (bitCount == 24) {
            for (std::int64_t x = 0; x < width; ++x)
                out[x] = Job.Search.IndexOf(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        } else {
            for (std::int64_t x = 0; x < width; ++x)
                out[x] = entryIndex[bitCount == 8   ? row[x]
                                    : bitCount == 4 ? (row[x / 2] >> (4 * (~x & 1))) & 0x0F
                                                    : (row[x / 8] >> (7 - (x & 7))) & 1];
        }
        if (!Job.HasTransparency()) return;
        constexpr std::int64_t chunk = 256;
        std::uint8_t colours[3 * chunk];
        std::uint8_t transparent[chunk];
        for (std::int64_t first = 0; first < width; first += chunk) {
            const std::int64_t count = std::min(chunk, width - first);
            ReadColours(Job.Source, Y, first, count, colours);
            ReadTransparency(Job, Y, first, count, colours, transparent);
            for (std::int64_t n = 0; n < count; ++n)
                if (transparent[n]) out[first + n] = std::uint8_t(Job.TransparentIndex);
        }
    });
}

}  // namespace

std::bitset<MaxColorTableEntries> AllowedEntries(const TZvMapOptions& Options) {
    std::bitset<MaxColorTableEntries> allowed;
    for (int i = 0; i < std::clamp(Options.EntryCount, 0, MaxColorTableEntries); ++i)
        allowed[std::size_t(i)] = true;
    allowed &= ~Options.Excluded;
    if (Options.TransparentIndex >= 0 && Options.TransparentIndex < MaxColorTableEntries)
        allowed[std::size_t(Options.TransparentIndex)] = false;
    return allowed;
}

void ConvertToPalette(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TZvPaletteColors& Palette,
                      const TZvMapOptions& Options, const TProgressStep& Progress, int Threads) {
    RequireSource(Source, AnyHeldBitCount, BI_RGB, InvalidSource);
    const TZvDitherModeRow* mode = FindDitherMode(Options.Dither);
    DIBAssert(mode != nullptr, InvalidDither);
    const std::bitset<MaxColorTableEntries> allowed = AllowedEntries(Options);
    DIBAssert(FindColorMetric(Options.Metric) != nullptr && Options.EntryCount >= 1 &&
                  Options.EntryCount <= MaxColorTableEntries && Options.Strength >= 0 &&
                  Options.Strength <= 100 && Options.TransparentIndex >= -1 &&
                  Options.TransparentIndex < Options.EntryCount && allowed.any(),
              InvalidOptions);
    const TZvTransparencyMask* mask = Options.TransparentIndex >= 0 ? Options.Transparency : nullptr;
    DIBAssert(
        mask == nullptr || (mask->Width == Source.Header.biWidth && mask->Height == RowCount(Source.Header) &&
                            mask->Bits.size() >= mask->RowBytes() * std::size_t(mask->Height)),
        InvalidMask);
    std::int32_t key = -1;
    if (Options.TransparentIndex >= 0 && Options.KeyColor) {
        const COLORREF c = *Options.KeyColor;  // red | green << 8 | blue << 16
        key = std::int32_t((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF));
    }

    // Kept for the next image mapped alike (PaletteSearchCache.h).
    const std::shared_ptr<const TZvPaletteSearch> kept = PaletteSearchFor(Palette, allowed, Options.Metric);
    const TZvPaletteSearch& search = *kept;
    const std::int64_t destLine = LineSize(Source.Header.biWidth, 8);
    const std::int64_t destBytes = destLine * RowCount(Source.Header);
    const bool diffused = mode->Kernel != nullptr && Options.Strength > 0;
    const bool ordered = !diffused && mode->MatrixSide > 0;
    // The nearest entries are written over every byte of the result, padding included.
    TDestinationRecord result(Source, destBytes, diffused || ordered ? 0 : destBytes);
    const TZvMapJob job{.Source = Source,
                        .Dest = result.Bits,
                        .DestLine = destLine,
                        .Search = search,
                        .Strength = Options.Strength,
                        .Serpentine = Options.Serpentine,
                        .TransparentIndex = Options.TransparentIndex,
                        .Mask = mask,
                        .Key = key,
                        .Progress = Progress,
                        .Threads = Threads};

    if (diffused)
        DiffuseImage(job, *mode->Kernel);
    else if (ordered)
        DitherOrdered(job, mode->MatrixSide);
    else
        MapNearest(job);

    result.SetColors(Palette.data(), Options.EntryCount);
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
    ConvertToPalette(decoded.Bits != nullptr ? decoded : FDIB, mapped, Palette, Options, Progress);
    InstallDIB(mapped);
}

}  // namespace zv
