// Ordered dithering that mixes the two palette entries around a colour in the proportion that gives the
// colour, as positional dithering over an arbitrary palette does. For a colour c:
// - A is the nearest allowed entry to c (under the job's metric). When c is A's colour, the pixel is A.
// - B is the nearest allowed entry to the colour on the other side of c from A, 2c - A clamped to
//   0 .. 255 per channel. When B is A, the pixel is A.
// - p = (c - A)·(B - A) / |B - A|², in RGB, is the share of B in the mix of A and B nearest to c.
// - The pixel is B when (t + 1/2) / n² < p for the threshold t of its place in the n x n Bayer matrix
//   (column x mod n, row y mod n, counted from the picture's top-left corner), else A; in integers,
//   (2t + 1) |B - A|² < 2 n² (c - A)·(B - A).
// So a flat area on a palette colour stays that entry, a flat area between two entries repeats with the
// matrix's period, and no pixel depends on another.
#include "image/convert/OrderedDither.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "image/storage/DIBErrors.h"

namespace zv {

int BayerThreshold(int Side, int Row, int Column) {
    int value = 0;
    for (int bit = 1; bit < Side; bit *= 2) {  // the finest level the most significant
        const int r = (Row & bit) != 0, c = (Column & bit) != 0;
        // The quadrants of one doubling: 0 at the top left, 2 top right, 3 bottom left, 1 bottom right.
        value = 4 * value + (r ? (c ? 1 : 3) : (c ? 2 : 0));
    }
    return value;
}

namespace {

#define ZV_ALWAYS_INLINE __attribute__((always_inline)) inline

// The colour on the other side of C from A, per channel.
ZV_ALWAYS_INLINE int Mirror(int C, int A) {
    return std::clamp(2 * C - A, 0, 255);
}

// The rule above for a pixel of colour (Red, Green, Blue) with its A and B, whose threshold gives
// Weight = 2t + 1, with Scale = 2 n². Without a branch: when the colour is A's, its mirror is A's colour
// too and B is A; when B is A, along and length are 0 and the pixel is A.
ZV_ALWAYS_INLINE std::uint8_t Between(const TZvNearestEntry& A, const TZvNearestEntry& B, int Red, int Green,
                                      int Blue, int Weight, int Scale) {
    const int dr = B.Red - A.Red, dg = B.Green - A.Green, db = B.Blue - A.Blue;
    const int along = (Red - A.Red) * dr + (Green - A.Green) * dg + (Blue - A.Blue) * db;
    const int length = dr * dr + dg * dg + db * db;
    return std::uint8_t(Weight * length < Scale * along ? B.Index : A.Index);
}

// The entries A and B of the colours a row's thread met last, in slots found by a hash of the colour: a
// photograph's colours come back often enough that most pixels find theirs there. A slot holds the colour
// (blue | green << 8 | red << 16), bit 24 set, A << 32 and B << 40; 0 when it is empty. One mapping's
// tables: a row takes one that no other row holds, fills it further and gives it back for the next row;
// they are released with the mapping.
class TPairCaches {
  public:
    static constexpr int Bits = 16;
    using TSlots = std::unique_ptr<std::uint64_t[]>;

    // A table for one row, given back when it goes.
    class THeld {
      public:
        explicit THeld(TPairCaches& Owner) : FOwner(Owner), FSlots(Owner.Take()) {}
        ~THeld() { FOwner.Give(std::move(FSlots)); }
        THeld(const THeld&) = delete;
        THeld& operator=(const THeld&) = delete;
        std::uint64_t* Slots() const { return FSlots.get(); }

      private:
        TPairCaches& FOwner;
        TSlots FSlots;
    };

  private:
    TSlots Take() {
        {
            const std::lock_guard<std::mutex> hold(FLock);
            if (!FFree.empty()) {
                TSlots slots = std::move(FFree.back());
                FFree.pop_back();
                return slots;
            }
        }
        return TSlots(new std::uint64_t[std::size_t(1) << Bits]());
    }
    // A table that cannot be kept is released: the next row starts an empty one.
    void Give(TSlots Slots) noexcept {
        const std::lock_guard<std::mutex> hold(FLock);
        try {
            FFree.push_back(std::move(Slots));
        } catch (...) {
        }
    }

    std::mutex FLock;
    std::vector<TSlots> FFree;
};

constexpr std::int64_t SpanPixels = 256;

// A span of one row, at most SpanPixels pixels as blue, green and red bytes from column X; Weights holds 2t +
// 1 for the columns of the row's line of the matrix. Nearest(r, g, b) is the nearest allowed entry, Entry(i)
// entry i with its colour.
#define ZV_ORDERED_SPAN(Nearest, Entry)                                                                  \
    for (std::int64_t n = 0; n < Count; ++n) {                                                           \
        const int red = Colours[3 * n + 2], green = Colours[3 * n + 1], blue = Colours[3 * n];           \
        const std::uint32_t key = std::uint32_t(red << 16 | green << 8 | blue);                          \
        std::uint64_t& slot = Pairs[(key * 0x9E3779B1u) >> (32 - TPairCaches::Bits)];                    \
        if ((slot & 0x1FFFFFF) != (key | 1u << 24)) {                                                    \
            const TZvNearestEntry a = Nearest(red, green, blue);                                         \
            const TZvNearestEntry b =                                                                    \
                Nearest(Mirror(red, a.Red), Mirror(green, a.Green), Mirror(blue, a.Blue));               \
            slot = key | 1u << 24 | std::uint64_t(a.Index) << 32 | std::uint64_t(b.Index) << 40;         \
        }                                                                                                \
        Out[n] = Between(Entry(int(slot >> 32 & 0xFF)), Entry(int(slot >> 40 & 0xFF)), red, green, blue, \
                         Weights[(X + n) & (Side - 1)], 2 * Side * Side);                                \
    }

void SearchSpan(const TZvPaletteSearch& Search, const std::uint8_t* Colours, std::int64_t Count,
                std::int64_t X, const int* Weights, int Side, std::uint64_t* Pairs, std::uint8_t* Out) {
    auto nearest = [&](int Red, int Green, int Blue) {
        return Search.EntryOf(Search.IndexOf(Red, Green, Blue));
    };
    auto entry = [&](int Index) { return Search.EntryOf(Index); };
    ZV_ORDERED_SPAN(nearest, entry)
}

#if defined(ZV_NEAREST_SSE41)
// The same with the search of SSE4.1, for squared RGB, inlined here as this function's target allows.
__attribute__((target("sse4.1"))) void EntrySpan(const TZvNearestColor& Nearest, const std::uint8_t* Colours,
                                                 std::int64_t Count, std::int64_t X, const int* Weights,
                                                 int Side, std::uint64_t* Pairs, std::uint8_t* Out) {
    ZV_ORDERED_SPAN(Nearest.NearestEntry, Nearest.EntryOf)
}
#endif

#undef ZV_ORDERED_SPAN

#if defined(ZV_NEAREST_SSE41)
// The same with the row search of AVX-512: the colours that are not in the slots are gathered, and their
// entries A and then B searched as rows.
void WideSpan(const TZvNearestColor& Nearest, const std::uint8_t* Colours, std::int64_t Count, std::int64_t X,
              const int* Weights, int Side, std::uint64_t* Pairs, std::uint8_t* Out) {
    std::uint64_t pairs[SpanPixels];  // each pixel's slot value
    std::uint8_t missing[3 * SpanPixels], mirrors[3 * SpanPixels];
    std::int64_t missingAt[SpanPixels];
    std::int64_t misses = 0;
    for (std::int64_t n = 0; n < Count; ++n) {
        const std::uint8_t* c = Colours + 3 * n;
        const std::uint32_t key = std::uint32_t(c[2] << 16 | c[1] << 8 | c[0]);
        pairs[n] = Pairs[(key * 0x9E3779B1u) >> (32 - TPairCaches::Bits)];
        std::copy(c, c + 3, missing + 3 * misses);
        missingAt[misses] = n;
        misses += (pairs[n] & 0x1FFFFFF) != (key | 1u << 24);
    }
    std::uint8_t a[SpanPixels], b[SpanPixels];
    Nearest.IndexRow(missing, misses, a);
    for (std::int64_t m = 0; m < misses; ++m) {
        const TZvNearestEntry e = Nearest.EntryOf(a[m]);
        mirrors[3 * m] = std::uint8_t(Mirror(missing[3 * m], e.Blue));
        mirrors[3 * m + 1] = std::uint8_t(Mirror(missing[3 * m + 1], e.Green));
        mirrors[3 * m + 2] = std::uint8_t(Mirror(missing[3 * m + 2], e.Red));
    }
    Nearest.IndexRow(mirrors, misses, b);
    for (std::int64_t m = 0; m < misses; ++m) {
        const std::uint8_t* c = missing + 3 * m;
        const std::uint32_t key = std::uint32_t(c[2] << 16 | c[1] << 8 | c[0]);
        const std::uint64_t pair = key | 1u << 24 | std::uint64_t(a[m]) << 32 | std::uint64_t(b[m]) << 40;
        pairs[missingAt[m]] = Pairs[(key * 0x9E3779B1u) >> (32 - TPairCaches::Bits)] = pair;
    }
    for (std::int64_t n = 0; n < Count; ++n)
        Out[n] = Between(Nearest.EntryOf(int(pairs[n] >> 32 & 0xFF)),
                         Nearest.EntryOf(int(pairs[n] >> 40 & 0xFF)), Colours[3 * n + 2], Colours[3 * n + 1],
                         Colours[3 * n], Weights[(X + n) & (Side - 1)], 2 * Side * Side);
}
#endif

}  // namespace

std::uint8_t OrderedIndex(const TZvPaletteSearch& Search, int Side, int Red, int Green, int Blue,
                          std::int64_t X, std::int64_t Y) {
    const TZvNearestEntry a = Search.EntryOf(Search.IndexOf(Red, Green, Blue));
    const TZvNearestEntry b =
        Search.EntryOf(Search.IndexOf(Mirror(Red, a.Red), Mirror(Green, a.Green), Mirror(Blue, a.Blue)));
    return Between(a, b, Red, Green, Blue, 2 * BayerThreshold(Side, int(Y % Side), int(X % Side)) + 1,
                   2 * Side * Side);
}

void DitherOrdered(const TZvMapJob& Job, int Side) {
    constexpr int mostSide = 8;
    DIBAssert(Side == 2 || Side == 4 || Side == mostSide, "DitherOrdered: Invalid Matrix Side");
    const std::int64_t width = Job.Width();
    const bool palette = Job.Source.Header.biBitCount != 24;
    [[maybe_unused]] bool entrySearch = false, wideSearch = false;
#if defined(ZV_NEAREST_SSE41)
    entrySearch = Job.Search.Rgb() != nullptr && TZvNearestColor::HasEntrySearch();
    wideSearch = entrySearch && TZvNearestColor::HasWideRowSearch();
#endif
    TPairCaches caches;
    MapRowsInParallel(Job, [&](std::int64_t Y) {
        const TPairCaches::THeld pairs(caches);
        constexpr std::int64_t chunk = SpanPixels;
        std::uint8_t colours[3 * chunk];
        std::uint8_t transparent[chunk];
        const std::int64_t pictureRow = Job.PictureRow(Y);
        int weights[mostSide];
        for (int x = 0; x < Side; ++x)
            weights[x] = 2 * BayerThreshold(Side, int(pictureRow % Side), x) + 1;
        const std::uint8_t* sourceRow = Job.Source.Bits + Y * Job.SourceLine();
        std::uint8_t* out = Job.Dest + Y * Job.DestLine;
        for (std::int64_t first = 0; first < width; first += chunk) {
            const std::int64_t count = std::min(chunk, width - first);
            const std::uint8_t* c = sourceRow + 3 * first;
            if (palette) {
                ReadColours(Job.Source, Y, first, count, colours);
                c = colours;
            }
#if defined(ZV_NEAREST_SSE41)
            if (wideSearch)
                WideSpan(*Job.Search.Rgb(), c, count, first, weights, Side, pairs.Slots(), out + first);
            else if (entrySearch)
                EntrySpan(*Job.Search.Rgb(), c, count, first, weights, Side, pairs.Slots(), out + first);
            else
#endif
                SearchSpan(Job.Search, c, count, first, weights, Side, pairs.Slots(), out + first);
            if (!Job.HasTransparency()) continue;
            ReadTransparency(Job, Y, first, count, c, transparent);
            for (std::int64_t n = 0; n < count; ++n)
                if (transparent[n]) out[first + n] = std::uint8_t(Job.TransparentIndex);
        }
    });
}

}  // namespace zv
