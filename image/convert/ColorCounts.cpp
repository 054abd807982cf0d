#include "image/convert/ColorCounts.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "image/convert/ReducedImage.h"
#include "image/convert/Workers.h"
#include "platform/system/LargeMemory.h"

namespace zv {

namespace {

// The table is laid out in cubes of 8 x 8 x 8 colours (512 bytes): the top five bits of red, green and
// blue pick the cube, the low three the colour in it. A photograph's colours crowd into few cubes, so its
// counts touch little memory. The top four bits of red pick the table's MiB.
constexpr int RedBlocks = 16;
constexpr std::int64_t RedBlockBytes = std::int64_t(1) << 20;
constexpr int CubeShift = 9;

struct TCubeSpread {
    std::uint32_t Red[256], Green[256], Blue[256];
};

// Where each channel value puts a colour in a table of cubes of 2^L values a side: the cube's number (red,
// green, blue of its high bits) before the place within it (the same of the low L bits).
template <std::uint32_t L>
constexpr TCubeSpread MakeSpread() {
    constexpr std::uint32_t high = 8 - L;
    constexpr std::uint32_t low = (1u << L) - 1;
    TCubeSpread spread{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        spread.Red[v] = (v >> L) << (2 * high + 3 * L) | (v & low) << (2 * L);
        spread.Green[v] = (v >> L) << (high + 3 * L) | (v & low) << L;
        spread.Blue[v] = (v >> L) << (3 * L) | (v & low);
    }
    return spread;
}

constexpr TCubeSpread CubeSpread = MakeSpread<3>();
static_assert(CubeSpread.Red[255] == (31u << 19 | 7u << 6) && CubeSpread.Blue[9] == (1u << 9 | 1u));

inline std::uint32_t TablePosition(const std::uint8_t* Pixel) {
    return CubeSpread.Red[Pixel[2]] | CubeSpread.Green[Pixel[1]] | CubeSpread.Blue[Pixel[0]];
}

// The packed colour (blue | green << 8 | red << 16) at a table position.
constexpr std::uint32_t ColorAt(std::uint32_t Position) {
    const std::uint32_t red = (Position >> 19) << 3 | (Position >> 6 & 7);
    const std::uint32_t green = (Position >> 14 & 31) << 3 | (Position >> 3 & 7);
    const std::uint32_t blue = (Position >> 9 & 31) << 3 | (Position & 7);
    return blue | green << 8 | red << 16;
}
static_assert(ColorAt(0x123456) == 0x1142D6);

// The table position of a packed colour.
constexpr std::uint32_t PositionOf(std::uint32_t Color) {
    return CubeSpread.Red[Color >> 16 & 0xFF] | CubeSpread.Green[Color >> 8 & 0xFF] |
           CubeSpread.Blue[Color & 0xFF];
}
static_assert(ColorAt(PositionOf(0x123456)) == 0x123456);

// Zero-filled counting memory straight from the system in small pages: only the pages a count touches
// cost anything.
class TSlabTable {
  public:
    explicit TSlabTable(std::size_t Bytes) : FLength(Bytes) {
        void* memory = ::mmap(nullptr, FLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_NOHUGEPAGE
        ::madvise(memory, FLength, MADV_NOHUGEPAGE);
#endif
        FBytes = static_cast<std::uint8_t*>(memory);
    }
    ~TSlabTable() {
        ::munmap(FBytes, FLength);
    }
    TSlabTable(const TSlabTable&) = delete;
    TSlabTable& operator=(const TSlabTable&) = delete;
    std::uint8_t* Bytes() const {
        return FBytes;
    }

  private:
    std::size_t FLength;
    std::uint8_t* FBytes;
};

// Counts the pixels whose red lies in blocks [FirstBlock, FirstBlock + Blocks) of 16 values at
// Table[position - FirstBlock MiB]; every count that wraps to 0 appends its position to Carries. With
// every red value in the slab the test of red is left out.
template <bool WholeCube>
void CountSlab(const TZvDIBRecord& Source, int FirstBlock, int Blocks, std::uint8_t* Table,
               std::vector<std::uint32_t>& Carries) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, 24);
    const std::uint32_t base = std::uint32_t(FirstBlock) << 20;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* pixel = Source.Bits + y * line;
        for (std::int64_t x = 0; x < width; ++x, pixel += 3) {
            if (!WholeCube && unsigned((pixel[2] >> 4) - FirstBlock) >= unsigned(Blocks)) continue;
            const std::uint32_t key = TablePosition(pixel) - base;
            if (++Table[key] == 0) [[unlikely]]
                Carries.push_back(key + base);
        }
    }
}

constexpr std::int64_t ParallelCountPixels = std::int64_t(1) << 20;

// Counts, over the whole cube, the pixels whose red lies in [FirstRed, FirstRed + Reds). Each stretch of
// a row is first sifted without a branch into the offsets of the pixels that belong here, then those are
// counted: the test of red costs no mispredicted jump however the reds alternate.
void CountRedRange(const TZvDIBRecord& Source, int FirstRed, int Reds, std::uint8_t* Table,
                   std::vector<std::uint32_t>& Carries) {
    constexpr int Stretch = 256;
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, 24);
    std::uint16_t mine[Stretch];
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = Source.Bits + y * line;
        for (std::int64_t x0 = 0; x0 < width; x0 += Stretch) {
            const std::uint8_t* first = row + 3 * x0;
            const int length = static_cast<int>(std::min<std::int64_t>(Stretch, width - x0));
            int n = 0;
            for (int k = 0; k < length; ++k) {
                mine[n] = static_cast<std::uint16_t>(k);
                n += unsigned(first[3 * k + 2] - FirstRed) < unsigned(Reds) ? 1 : 0;
            }
            for (int i = 0; i < n; ++i) {
                const std::uint32_t key = TablePosition(first + 3 * mine[i]);
                if (++Table[key] == 0) [[unlikely]]
                    Carries.push_back(key);
            }
        }
    }
}

// The whole cube counted by the workers, each over its own range of red values: every position is
// counted by one of them, so the table and the carries (sorted when gathered) are those of one pass. The
// ranges are balanced by the reds of every eighth row. A red value owns whole cache lines of the table
// (64 bytes of every cube), so no two workers write the same line.
void CountCubeInParts(const TZvDIBRecord& Source, std::uint8_t* Table, std::vector<std::uint32_t>& Carries) {
    constexpr int RedValues = 256;
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, 24);
    std::int64_t sampled[RedValues] = {};
    for (std::int64_t y = 0; y < height; y += 8) {
        const std::uint8_t* pixel = Source.Bits + y * line;
        for (std::int64_t x = 0; x < width; ++x, pixel += 3)
            ++sampled[pixel[2]];
    }
    std::int64_t total = 0;
    for (std::int64_t n : sampled)
        total += n;
    const int parts = WorkerCount();
    std::vector<int> first(static_cast<std::size_t>(parts) + 1, RedValues);
    int red = 0;
    std::int64_t sum = 0;
    for (int p = 0; p < parts; ++p) {
        first[std::size_t(p)] = red;
        const std::int64_t goal = total * (p + 1) / parts;
        while (red < RedValues && (sum + sampled[red] <= goal || p == parts - 1))
            sum += sampled[red++];
    }
    std::vector<std::vector<std::uint32_t>> carries(static_cast<std::size_t>(parts));
    RunParts(parts, [&](int p) {
        const int reds = first[std::size_t(p) + 1] - first[std::size_t(p)];
        if (reds > 0) CountRedRange(Source, first[std::size_t(p)], reds, Table, carries[std::size_t(p)]);
    });
    for (const std::vector<std::uint32_t>& part : carries)
        Carries.insert(Carries.end(), part.begin(), part.end());
}

// Appends the carried multiples of 256, sorted and one entry a position, to Counts; fails when they would
// pass Capacity. Leaves Carries empty.
bool GatherCarries(std::vector<std::uint32_t>& Carries, std::vector<TZvColorCount>& Counts,
                   std::size_t Capacity) {
    std::sort(Carries.begin(), Carries.end());
    for (std::size_t k = 0; k < Carries.size();) {
        std::size_t end = k;
        while (end < Carries.size() && Carries[end] == Carries[k])
            ++end;
        if (Counts.size() == Capacity) return false;
        Counts.push_back(TZvColorCount{ColorAt(Carries[k]), std::uint32_t(256 * (end - k))});
        k = end;
    }
    Carries.clear();
    return true;
}

// Appends the counts of the slab's table, then the carried multiples of 256, to Counts; fails when they
// would pass Capacity. Leaves the table zero again.
bool GatherSlab(std::uint8_t* Table, std::int64_t Bytes, std::uint32_t Base,
                std::vector<std::uint32_t>& Carries, std::vector<TZvColorCount>& Counts,
                std::size_t Capacity) {
    for (std::int64_t at = 0; at < Bytes; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, Table + at, 8);
        if (word == 0) continue;
        for (int b = 0; b < 8; ++b) {
            const std::uint32_t count = (word >> (8 * b)) & 0xFF;
            if (count == 0) continue;
            if (Counts.size() == Capacity) return false;
            Counts.push_back(TZvColorCount{ColorAt(Base + std::uint32_t(at + b)), count});
        }
        std::memset(Table + at, 0, 8);
    }
    return GatherCarries(Carries, Counts, Capacity);
}

// ---- Counting in bands of rows ----

// The bands of a large image are counted side by side, each into cubes of its own: a cube of the table
// is taken from a shared pool when the band first meets one of its colours, so a band holds only the
// cubes it uses. The pool is as large as the table, or as the caller's scratch memory where that holds
// half of it at least: a photograph's bands fit in it with room to spare; where they do not, the counting
// is left to the workers that share out the red values.
constexpr int CubeCount = 1 << (24 - CubeShift);
constexpr int CubeBytes = 1 << CubeShift;
constexpr std::uint16_t NoCube = 0xFFFF;
constexpr int PoolCubes = RedBlocks * int(RedBlockBytes / CubeBytes);
static_assert(PoolCubes <= NoCube, "a pool cube is numbered in 16 bits");

constexpr std::size_t MinScratchPool = std::size_t(PoolCubes) * CubeBytes / 2;

class TCubePool {
  public:
    TCubePool(std::uint8_t* Scratch, std::size_t ScratchBytes) {
        if (ScratchBytes >= MinScratchPool) {
            // The caller's memory will be touched all over anyway: its pages are had in one call, where
            // bands that touched them one by one would contend for them in the kernel.
            PopulateMemory(Scratch, ScratchBytes);
            FCapacity = int(std::min<std::size_t>(PoolCubes, ScratchBytes / CubeBytes));
            FCubes = Scratch;
        } else {
            FCapacity = PoolCubes;
            FOwn = std::make_unique<TSlabTable>(std::size_t(PoolCubes) * CubeBytes);
            FCubes = FOwn->Bytes();
        }
    }
    std::uint8_t* Cubes() const { return FCubes; }
    int Capacity() const { return FCapacity; }
    std::atomic<int> Taken{0};

  private:
    int FCapacity;
    std::unique_ptr<TSlabTable> FOwn;
    std::uint8_t* FCubes;
};

struct TBandCounts {
    std::uint16_t CubeOf[CubeCount];  // the pool cube of each table cube, NoCube where none
    std::vector<std::uint32_t> Carries;
};

// Counts rows [FirstRow, EndRow) into the band's cubes; false when the pool has no cube left, which every
// band notices by the next row, as the count then starts over without bands.
bool CountBand(const TZvDIBRecord& Source, std::int64_t FirstRow, std::int64_t EndRow, TCubePool& Pool,
               TBandCounts& Band) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t line = LineSize(width, 24);
    std::uint8_t* const cubes = Pool.Cubes();
    const int capacity = Pool.Capacity();
    std::fill(std::begin(Band.CubeOf), std::end(Band.CubeOf), NoCube);
    for (std::int64_t y = FirstRow; y < EndRow; ++y) {
        if (Pool.Taken.load(std::memory_order_relaxed) > capacity) return false;  // a take has failed
        const std::uint8_t* pixel = Source.Bits + y * line;
        for (std::int64_t x = 0; x < width; ++x, pixel += 3) {
            const std::uint32_t key = TablePosition(pixel);
            std::uint32_t cube = Band.CubeOf[key >> CubeShift];
            if (cube == NoCube) [[unlikely]] {
                const int taken = Pool.Taken.fetch_add(1, std::memory_order_relaxed);
                if (taken >= capacity) return false;
                cube = Band.CubeOf[key >> CubeShift] = static_cast<std::uint16_t>(taken);
            }
            if (++cubes[std::size_t(cube) * CubeBytes + (key & (CubeBytes - 1))] == 0) [[unlikely]]
                Band.Carries.push_back(key);
        }
    }
    return true;
}

// What one part of the gathering takes from the cubes [First, End), in table order.
struct TGatheredPart {
    std::vector<TZvColorCount> Counts;
    std::vector<std::uint32_t> Carries;
};

// Adds up the bands' copies of every cube in [First, End) and appends the counts modulo 256 to Part;
// what passes 255 goes to the part's carries. Stops once the parts together hold more than Capacity
// entries (Emitted counts them).
void GatherCubes(const TCubePool& Pool, const TBandCounts* Bands, int BandCount, int First, int End,
                 std::size_t Capacity, std::atomic<std::size_t>& Emitted, TGatheredPart& Part) {
    const std::uint8_t* const cubes = Pool.Cubes();
    std::uint16_t sums[CubeBytes];
    for (int c = First; c < End; ++c) {
        int met = 0;
        for (int b = 0; b < BandCount; ++b) {
            const std::uint16_t cube = Bands[b].CubeOf[c];
            if (cube == NoCube) continue;
            const std::uint8_t* from = cubes + std::size_t(cube) * CubeBytes;
            if (met++ == 0)
                for (int k = 0; k < CubeBytes; ++k)
                    sums[k] = from[k];
            else
                for (int k = 0; k < CubeBytes; ++k)
                    sums[k] = static_cast<std::uint16_t>(sums[k] + from[k]);
        }
        if (met == 0) continue;
        const std::size_t before = Part.Counts.size();
        const std::uint32_t base = std::uint32_t(c) << CubeShift;
        for (int k = 0; k < CubeBytes; k += 4) {
            // Most of a cube is empty: four sums at a time.
            std::uint64_t four;
            std::memcpy(&four, sums + k, sizeof four);
            if (four == 0) continue;
            for (int e = k; e < k + 4; ++e) {
                const std::uint32_t sum = sums[e];
                for (std::uint32_t carried = sum >> 8; carried > 0; --carried)
                    Part.Carries.push_back(base + std::uint32_t(e));
                if ((sum & 0xFF) != 0)
                    Part.Counts.push_back(TZvColorCount{ColorAt(base + std::uint32_t(e)), sum & 0xFF});
            }
        }
        if (Emitted.fetch_add(Part.Counts.size() - before, std::memory_order_relaxed) > Capacity) return;
    }
}

enum class TBandResult { Counted, TooMany, PoolFull };

// Counts the whole cube in bands and gathers the bands' cubes in table order, in parts on the workers:
// Counts receives what one pass over the table would give (each colour's count modulo 256, then the
// multiples of 256 in position order). TooMany: they would pass Capacity. The pool is released before
// the parts are joined, so that the memory held never passes the pool and the list together.
TBandResult CountInBands(const TZvDIBRecord& Source, std::size_t Capacity, std::uint8_t* Scratch,
                         std::size_t ScratchBytes, std::vector<std::uint32_t>& Carries,
                         std::vector<TZvColorCount>& Counts) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const int bands = RowBandCount(height, width);
    auto pool = std::make_unique<TCubePool>(Scratch, ScratchBytes);
    auto counts = std::make_unique<TBandCounts[]>(static_cast<std::size_t>(bands));
    std::atomic<bool> full{false};
    RunRowBands(height, bands, [&](int b, std::int64_t firstRow, std::int64_t endRow) {
        counts[b].Carries.reserve(static_cast<std::size_t>((endRow - firstRow) * width / 256 + 1));
        if (!CountBand(Source, firstRow, endRow, *pool, counts[b]))
            full.store(true, std::memory_order_relaxed);
    });
    if (full.load(std::memory_order_relaxed)) return TBandResult::PoolFull;

    // Parts of equal ranges of cubes, more than there are workers: a photograph's cubes crowd together.
    constexpr int GatherParts = 64;
    std::vector<TGatheredPart> parts(GatherParts);
    std::atomic<std::size_t> emitted{0};
    RunParts(GatherParts, [&](int p) {
        GatherCubes(*pool, counts.get(), bands, CubeCount * p / GatherParts,
                    CubeCount * (p + 1) / GatherParts, Capacity, emitted, parts[std::size_t(p)]);
    });
    pool.reset();
    if (emitted.load(std::memory_order_relaxed) > Capacity) return TBandResult::TooMany;
    for (TGatheredPart& part : parts) {
        Counts.insert(Counts.end(), part.Counts.begin(), part.Counts.end());
        Carries.insert(Carries.end(), part.Carries.begin(), part.Carries.end());
        std::vector<TZvColorCount>().swap(part.Counts);
        std::vector<std::uint32_t>().swap(part.Carries);
    }
    for (int b = 0; b < bands; ++b) {
        Carries.insert(Carries.end(), counts[b].Carries.begin(), counts[b].Carries.end());
        std::vector<std::uint32_t>().swap(counts[b].Carries);
    }
    return GatherCarries(Carries, Counts, Capacity) ? TBandResult::Counted : TBandResult::TooMany;
}

// The colour index is laid out in cubes of 16 x 16 x 16 colours (4 KiB), fewer and larger than the
// counts': the table of their places stays small enough for the nearest cache, which a lookup for every
// pixel of a row needs more than the few cubes it saves.
constexpr int IndexCubeShift = 12;
constexpr int IndexCubeBytes = 1 << IndexCubeShift;

constexpr TCubeSpread IndexSpread = MakeSpread<IndexCubeShift / 3>();
static_assert(IndexSpread.Red[255] == (15u << 20 | 15u << 8) &&
              IndexSpread.Green[17] == (1u << 16 | 1u << 4));

inline std::uint32_t IndexPosition(const std::uint8_t* Pixel) {
    return IndexSpread.Red[Pixel[2]] | IndexSpread.Green[Pixel[1]] | IndexSpread.Blue[Pixel[0]];
}

constexpr std::uint32_t IndexPositionOf(std::uint32_t Color) {
    return IndexSpread.Red[Color >> 16 & 0xFF] | IndexSpread.Green[Color >> 8 & 0xFF] |
           IndexSpread.Blue[Color & 0xFF];
}

}  // namespace

void TZvColorIndex::Assign(const TZvColorCount* Entries, std::size_t Count, const std::uint8_t* IndexOfKey) {
    constexpr std::uint16_t Unused = 0xFFFF;
    static_assert(std::size(decltype(FCubeOf){}) == 1 << (24 - IndexCubeShift));
    std::fill(std::begin(FCubeOf), std::end(FCubeOf), Unused);
    std::uint16_t cubes = 0;
    for (std::size_t e = 0; e < Count; ++e) {
        std::uint16_t& cube = FCubeOf[IndexPositionOf(Entries[e].Color) >> IndexCubeShift];
        if (cube == Unused) cube = cubes++;
    }
    for (std::uint16_t& cube : FCubeOf)
        if (cube == Unused) cube = 0;  // no pixel looks there
    FCubes =
        std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(std::max<int>(cubes, 1)) * IndexCubeBytes);
    for (std::size_t e = 0; e < Count; ++e) {
        const std::uint32_t position = IndexPositionOf(Entries[e].Color);
        FCubes[std::size_t(FCubeOf[position >> IndexCubeShift]) * IndexCubeBytes +
               (position & (IndexCubeBytes - 1))] = IndexOfKey[Entries[e].Count];
    }
}

void TZvColorIndex::IndexRow(const std::uint8_t* Source, std::int64_t Width, std::uint8_t* Indices) const {
    const std::uint8_t* const cubes = FCubes.get();
    for (std::int64_t x = 0; x < Width; ++x, Source += 3) {
        const std::uint32_t position = IndexPosition(Source);
        Indices[x] = cubes[std::size_t(FCubeOf[position >> IndexCubeShift]) * IndexCubeBytes +
                           (position & (IndexCubeBytes - 1))];
    }
}

bool CountColors(const TZvDIBRecord& Source, std::int64_t Budget, std::vector<TZvColorCount>& Counts,
                 std::uint8_t* Scratch, std::size_t ScratchBytes) {
    Counts.clear();
    const std::int64_t pixels = std::int64_t(Source.Header.biWidth) * RowCount(Source.Header);
    // Carries: at most one per 256 pixels, in the slab that holds the most pixels.
    const std::int64_t carryBytes = std::int64_t(sizeof(std::uint32_t)) * (pixels / 256 + 1);
    // Half of the rest goes to the slab table, the other half and what the table does not take to the list.
    const std::int64_t blocks = std::min<std::int64_t>(RedBlocks, (Budget - carryBytes) / 2 / RedBlockBytes);
    if (blocks < 1) return false;
    const std::int64_t tableBytes = blocks * RedBlockBytes;
    const std::int64_t capacity = std::min<std::int64_t>(
        pixels, (Budget - carryBytes - tableBytes) / std::int64_t(sizeof(TZvColorCount)));

    std::vector<std::uint32_t> carries;
    carries.reserve(static_cast<std::size_t>(pixels / 256 + 1));
    Counts.reserve(static_cast<std::size_t>(capacity));
    if (blocks == RedBlocks && WorkerCount() > 1 && pixels >= ParallelCountPixels) {
        // The pool takes the memory the table would.
        switch (CountInBands(Source, static_cast<std::size_t>(capacity), Scratch, ScratchBytes, carries,
                             Counts)) {
            case TBandResult::Counted:
                return true;
            case TBandResult::TooMany:
                std::vector<TZvColorCount>().swap(Counts);
                return false;
            case TBandResult::PoolFull:
                Counts.clear();
                carries.clear();
                break;
        }
    }
    TSlabTable table(static_cast<std::size_t>(tableBytes));
    for (int first = 0; first < RedBlocks; first += int(blocks)) {
        const int span = std::min(int(blocks), RedBlocks - first);
        if (span == RedBlocks && WorkerCount() > 1 && pixels >= ParallelCountPixels)
            CountCubeInParts(Source, table.Bytes(), carries);
        else if (span == RedBlocks)
            CountSlab<true>(Source, 0, span, table.Bytes(), carries);
        else
            CountSlab<false>(Source, first, span, table.Bytes(), carries);
        if (!GatherSlab(table.Bytes(), std::int64_t(span) * RedBlockBytes, std::uint32_t(first) << 20,
                        carries, Counts, static_cast<std::size_t>(capacity))) {
            std::vector<TZvColorCount>().swap(Counts);
            return false;
        }
    }
    return true;
}

}  // namespace zv
