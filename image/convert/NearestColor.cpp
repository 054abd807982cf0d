#include "image/convert/NearestColor.h"

#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "image/convert/Workers.h"

namespace zv {

namespace {

// A cell of the colour cube: channel c (0 red, 1 green, 2 blue) runs from Lo[c] to Lo[c] + Size - 1.
struct TCell {
    int Lo[3];
    int Size;
};

struct TPalette {
    const int* Red;
    const int* Green;
    const int* Blue;
    const int* Norm;
};

// The smallest and the largest squared distance from entry e to any colour of the cell.
void DistanceBounds(const TPalette& P, int e, const TCell& Cell, int& Least, int& Most) {
    const int value[3] = {P.Red[e], P.Green[e], P.Blue[e]};
    Least = 0;
    Most = 0;
    for (int c = 0; c < 3; ++c) {
        const int lo = Cell.Lo[c];
        const int hi = lo + Cell.Size - 1;
        const int outside = value[c] < lo ? lo - value[c] : value[c] > hi ? value[c] - hi : 0;
        const int far = std::max(value[c] - lo, hi - value[c]);
        Least += outside * outside;
        Most += far * far;
    }
}

// True when entry f is at least as near as entry e to every colour of the cell, and nearer wherever the
// tie would go to e: then e is nearest nowhere in it. The difference of the squared distances,
// |e|² - |f|² - 2 p·(e - f), is linear in p, so its least value over the cell lies at a corner.
bool Dominates(const TPalette& P, int f, int e, const TCell& Cell) {
    const int delta[3] = {P.Red[e] - P.Red[f], P.Green[e] - P.Green[f], P.Blue[e] - P.Blue[f]};
    int least = P.Norm[e] - P.Norm[f];
    for (int c = 0; c < 3; ++c)
        least -= 2 * delta[c] * (delta[c] > 0 ? Cell.Lo[c] + Cell.Size - 1 : Cell.Lo[c]);
    return least > 0 || (least == 0 && f < e);
}

// A cell whose parent has a list this short takes it as it is: any list that holds every colour's
// nearest entry, in ascending order, gives the same answers, and up to four candidates cost every search
// the same as one (the packed search takes them four at a time, the others eight).
constexpr int InheritedList = 4;

// How many entries are tried as dominators of the others in a cell: a few catch nearly all.
constexpr int Rivals = 6;

// Writes to Kept those of the Count ascending Candidates that can be nearest to some colour of the cell,
// in the same order, and returns how many. Every colour's nearest entry is one of the candidates when it
// comes in, so it stays: a colour's nearest entry is no farther than the entry whose farthest colour of
// the cell is nearest (Most), and no other entry dominates it. Only the Rivals entries of smallest Most
// are tried as dominators; any entry may be, so that is a matter of time, not of the answer.
int KeepPossibleNearest(const TPalette& P, const TCell& Cell, const std::uint8_t* Candidates, int Count,
                        std::uint8_t* Kept) {
    int least[256];
    int most[256];
    int bound = INT_MAX;
    for (int k = 0; k < Count; ++k) {
        DistanceBounds(P, Candidates[k], Cell, least[k], most[k]);
        bound = std::min(bound, most[k]);
    }
    std::uint8_t near[256];
    int nearMost[256];
    int nearCount = 0;
    for (int k = 0; k < Count; ++k)
        if (least[k] <= bound) {
            nearMost[nearCount] = most[k];
            near[nearCount++] = Candidates[k];
        }

    // The rivals: the entries whose farthest colour is nearest, the likeliest to dominate the others.
    int order[256];
    for (int k = 0; k < nearCount; ++k)
        order[k] = k;
    const int rivalCount = std::min(Rivals, nearCount);
    std::partial_sort(order, order + rivalCount, order + nearCount,
                      [&](int a, int b) { return nearMost[a] < nearMost[b]; });

    int kept = 0;
    for (int k = 0; k < nearCount; ++k) {
        bool dominated = false;
        for (int r = 0; r < rivalCount && !dominated; ++r)
            dominated = order[r] != k && Dominates(P, near[order[r]], near[k], Cell);
        if (!dominated) Kept[kept++] = near[k];
    }
    return kept;
}

}  // namespace

TZvNearestColor::TZvNearestColor(const RGBQUAD* Palette, const std::bitset<256>& Allowed) {
    int red[256], green[256], blue[256], norm[256];
    for (int i = 0; i < 256; ++i) {
        red[i] = Palette[i].rgbRed;
        green[i] = Palette[i].rgbGreen;
        blue[i] = Palette[i].rgbBlue;
        norm[i] = red[i] * red[i] + green[i] * green[i] + blue[i] * blue[i];
    }
    const TPalette p{red, green, blue, norm};

    // The whole cube: every allowed entry but the repeats of an earlier one, which can never win a tie.
    std::vector<std::uint32_t> first{0};
    std::vector<std::uint8_t> pool;
    for (int i = 0; i < 256; ++i) {
        bool repeat = !Allowed[std::size_t(i)];
        for (int j = 0; j < i && !repeat; ++j)
            repeat =
                Allowed[std::size_t(j)] && red[j] == red[i] && green[j] == green[i] && blue[j] == blue[i];
        if (!repeat) pool.push_back(std::uint8_t(i));
    }
    first.push_back(std::uint32_t(pool.size()));

    // Halve the cells until they are 8 x 8 x 8 colours; each child keeps what its parent's list allows.
    // The children of a level are found a slab of one red step at a time, the slabs shared among threads
    // once there are enough cells, and joined in order.
    struct TSlab {
        std::vector<std::uint32_t> Ends;  // the end of each cell's list within Pool
        std::vector<std::uint8_t> Pool;
    };
    std::vector<TSlab> slabs;
    for (int side = 1; side < CellSide; side *= 2) {
        const int childSide = 2 * side;
        const int size = 256 / childSide;
        slabs.assign(std::size_t(childSide), TSlab{});
        auto findSlab = [&](int r) {
            TSlab& slab = slabs[std::size_t(r)];
            std::uint8_t kept[256];
            for (int g = 0; g < childSide; ++g)
                for (int b = 0; b < childSide; ++b) {
                    const int parent = ((r / 2) * side + g / 2) * side + b / 2;
                    const TCell cell{{r * size, g * size, b * size}, size};
                    const std::uint8_t* list = pool.data() + first[parent];
                    const int listCount = int(first[parent + 1] - first[parent]);
                    if (listCount <= InheritedList) {
                        slab.Pool.insert(slab.Pool.end(), list, list + listCount);
                    } else {
                        const int count = KeepPossibleNearest(p, cell, list, listCount, kept);
                        slab.Pool.insert(slab.Pool.end(), kept, kept + count);
                    }
                    slab.Ends.push_back(std::uint32_t(slab.Pool.size()));
                }
        };
        if (childSide >= 8)
            RunParts(childSide, findSlab);
        else
            for (int r = 0; r < childSide; ++r)
                findSlab(r);
        std::vector<std::uint32_t> childFirst{0};
        std::vector<std::uint8_t> childPool;
        for (const TSlab& slab : slabs) {
            const std::uint32_t base = std::uint32_t(childPool.size());
            for (const std::uint32_t end : slab.Ends)
                childFirst.push_back(base + end);
            childPool.insert(childPool.end(), slab.Pool.begin(), slab.Pool.end());
        }
        first.swap(childFirst);
        pool.swap(childPool);
    }
    // Each candidate's colour beside its index, each list padded to whole groups of four by repeating its
    // last candidate.
    FCellFirst.resize(first.size());
    FCandidates.clear();
    FCandidates.reserve(pool.size() + 3 * (first.size() - 1));
    for (std::size_t c = 0; c + 1 < first.size(); ++c) {
        FCellFirst[c] = std::uint32_t(FCandidates.size());
        const std::uint32_t begin = first[c], end = first[c + 1];
        for (std::uint32_t k = 0; k < (end - begin + 3) / 4 * 4; ++k) {
            const int e = pool[std::min(begin + k, end - 1)];
            FCandidates.push_back(std::uint32_t(Palette[e].rgbBlue) |
                                  std::uint32_t(Palette[e].rgbGreen) << 8 |
                                  std::uint32_t(Palette[e].rgbRed) << 16 | std::uint32_t(e) << 24);
        }
    }
    FCellFirst.back() = std::uint32_t(FCandidates.size());

    auto fill = [&](TCellEntries& Entries, const std::uint8_t* List, int Count) {
        for (int k = 0; k < CellLanes; ++k) {
            const int e = List[std::min(k, Count - 1)];
            Entries.Red[k] = Palette[e].rgbRed;
            Entries.Green[k] = Palette[e].rgbGreen;
            Entries.Blue[k] = Palette[e].rgbBlue;
            Entries.Index[k] = std::uint8_t(e);
        }
    };
    // Cuts a cell of a long list into eighths; returns the first of them, or NoParts past MostParts.
    auto cut = [&](auto& Self, const TCell& Cell, const std::uint8_t* List, int Count) -> std::uint32_t {
        if (Cell.Size == 1 || FParts.size() + 8 > MostParts) return NoParts;
        const std::uint32_t base = std::uint32_t(FParts.size());
        FParts.resize(FParts.size() + 8);
        const int half = Cell.Size / 2;
        for (int child = 0; child < 8; ++child) {
            const TCell part{{Cell.Lo[0] + (child >> 2) * half, Cell.Lo[1] + (child >> 1 & 1) * half,
                              Cell.Lo[2] + (child & 1) * half},
                             half};
            std::uint8_t kept[256];
            const int count = KeepPossibleNearest(p, part, List, Count, kept);
            std::uint32_t next = LeafPart;
            if (count <= CellLanes)
                fill(FParts[base + std::uint32_t(child)].Entries, kept, count);
            else
                next = Self(Self, part, kept, count);
            FParts[base + std::uint32_t(child)].Next = next;
        }
        return base;
    };
    FCells.resize(first.size() - 1);
    FLongList.resize(first.size() - 1);
    FSplit.assign(first.size() - 1, NoParts);
    for (std::size_t c = 0; c + 1 < first.size(); ++c) {
        const std::uint32_t begin = first[c], end = first[c + 1];
        FLongList[c] = end - begin > CellLanes;
        if (!FLongList[c]) {
            fill(FCells[c], pool.data() + begin, int(end - begin));
            continue;
        }
        const int r = int(c) / (CellSide * CellSide), g = int(c) / CellSide % CellSide, b = int(c) % CellSide;
        const TCell cell{{r << CellShift, g << CellShift, b << CellShift}, 1 << CellShift};
        FSplit[c] = cut(cut, cell, pool.data() + begin, int(end - begin));
    }
    for (int i = 0; i < 256; ++i)
        FColors[i] = std::uint32_t(Palette[i].rgbBlue) | std::uint32_t(Palette[i].rgbGreen) << 8 |
                     std::uint32_t(Palette[i].rgbRed) << 16;
}

const TZvNearestColor::TCellEntries* TZvNearestColor::PartEntries(int Cell, int Red, int Green,
                                                                  int Blue) const {
    std::uint32_t parts = FSplit[std::size_t(Cell)];
    for (int shift = CellShift - 1; parts != NoParts; --shift) {
        const TPart& part = FParts[parts + std::uint32_t((Red >> shift & 1) << 2 | (Green >> shift & 1) << 1 |
                                                         (Blue >> shift & 1))];
        if (part.Next == LeafPart) return &part.Entries;
        parts = part.Next;
    }
    return nullptr;
}

#if defined(ZV_NEAREST_SSE41)
void TZvNearestColor::IndexRowSse41(const std::uint8_t* Pixels, std::int64_t Width,
                                    std::uint8_t* Indices) const {
    for (std::int64_t x = 0; x < Width; ++x)
        Indices[x] = std::uint8_t(NearestEntry(Pixels[3 * x + 2], Pixels[3 * x + 1], Pixels[3 * x]).Index);
}

// GCC 12 takes the undefined upper halves inside its own AVX-512 intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

#define ZV_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

ZV_WIDE __m512i Words(__m256i Bytes) {
    return _mm512_cvtepu8_epi16(Bytes);
}

ZV_WIDE __m512i Squares(__m512i A, __m512i B) {
    const __m512i d = _mm512_sub_epi16(A, B);
    return _mm512_mullo_epi16(d, d);
}

// Two 32-byte lists side by side.
ZV_WIDE __m512i ListPair(const void* First, const void* Second) {
    return _mm512_shuffle_i64x2(
        _mm512_zextsi256_si512(_mm256_load_si256(static_cast<const __m256i*>(First))),
        _mm512_zextsi256_si512(_mm256_load_si256(static_cast<const __m256i*>(Second))),
        _MM_SHUFFLE(1, 0, 1, 0));
}

#undef ZV_WIDE

}  // namespace

// Four pixels against the eight lanes of their cells' lists at once, one pixel in each 128-bit lane: the
// same distances as NearestEntry, and the lowest lane of the least. A group with a pixel that has no list
// of at most eight candidates, or whose least distance saturated, is searched by NearestEntry.
void TZvNearestColor::IndexRowWide(const std::uint8_t* Pixels, std::int64_t Width,
                                   std::uint8_t* Indices) const {
    // From the two pairs of lists, a list's red, green, blue and index bytes side by side: byte j of
    // list k's channel c (offset 8 c + j in its 32 bytes) lands at 32 (c % 2) + 8 k + j.
    alignas(64) std::uint8_t channelOrder[2][64];
    for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 8; ++j)
                    channelOrder[half][32 * c + 8 * k + j] =
                        std::uint8_t((k >= 2 ? 64 : 0) + 32 * (k % 2) + 8 * (2 * half + c) + j);
    // From sixteen pixel bytes, pixel k's red (then green, then blue) repeated over 8 bytes.
    alignas(64) std::uint8_t pixelOrder[2][64];
    for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 8; ++j)
                    pixelOrder[half][32 * c + 8 * k + j] = std::uint8_t(3 * k + 2 - (2 * half + c));
    const __m512i redGreenOrder = _mm512_load_si512(channelOrder[0]);
    const __m512i blueIndexOrder = _mm512_load_si512(channelOrder[1]);
    const __m512i pixelRedGreen = _mm512_load_si512(pixelOrder[0]);
    const __m512i pixelBlue = _mm512_load_si512(pixelOrder[1]);
    std::int64_t x = 0;
    // Sixteen bytes are read for the twelve of a group, so the last group or so is left to the end.
    for (; 3 * x + 16 <= 3 * Width; x += 4) {
        const std::uint8_t* p = Pixels + 3 * x;
        const TCellEntries* lists[4];
        bool whole = true;
        for (int k = 0; k < 4; ++k) {
            const int red = p[3 * k + 2], green = p[3 * k + 1], blue = p[3 * k];
            const int cell = CellOf(red, green, blue);
            lists[k] = FLongList[std::size_t(cell)] ? PartEntries(cell, red, green, blue)
                                                    : &FCells[std::size_t(cell)];
            whole = whole && lists[k] != nullptr;
        }
        if (whole) {
            const __m512i pair01 = ListPair(lists[0], lists[1]);
            const __m512i pair23 = ListPair(lists[2], lists[3]);
            const __m512i redGreen = _mm512_permutex2var_epi8(pair01, redGreenOrder, pair23);
            const __m512i blueIndex = _mm512_permutex2var_epi8(pair01, blueIndexOrder, pair23);
            const __m512i pixel =
                _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            const __m512i colourRedGreen = _mm512_permutexvar_epi8(pixelRedGreen, pixel);
            const __m512i colourBlue = _mm512_permutexvar_epi8(pixelBlue, pixel);
            const __m512i distances = _mm512_adds_epu16(
                _mm512_adds_epu16(Squares(Words(_mm512_castsi512_si256(redGreen)),
                                          Words(_mm512_castsi512_si256(colourRedGreen))),
                                  Squares(Words(_mm512_extracti64x4_epi64(redGreen, 1)),
                                          Words(_mm512_extracti64x4_epi64(colourRedGreen, 1)))),
                Squares(Words(_mm512_castsi512_si256(blueIndex)), Words(_mm512_castsi512_si256(colourBlue))));
            __m512i least = _mm512_min_epu16(distances, _mm512_shuffle_epi32(distances, _MM_PERM_BADC));
            least = _mm512_min_epu16(least, _mm512_shuffle_epi32(least, _MM_PERM_CDAB));
            least = _mm512_min_epu16(least, _mm512_rol_epi32(least, 16));
            if (_mm512_cmpeq_epi16_mask(least, _mm512_set1_epi16(-1)) == 0) {
                const std::uint32_t equal = _mm512_cmpeq_epi16_mask(distances, least);
                for (int k = 0; k < 4; ++k)
                    Indices[x + k] = lists[k]->Index[__builtin_ctz(equal >> (8 * k) | 0x100)];
                continue;
            }
        }
        for (int k = 0; k < 4; ++k)
            Indices[x + k] = std::uint8_t(NearestEntry(p[3 * k + 2], p[3 * k + 1], p[3 * k]).Index);
    }
    IndexRowSse41(Pixels + 3 * x, Width - x, Indices + x);
}

#pragma GCC diagnostic pop
#endif

void TZvNearestColor::IndexRow(const std::uint8_t* Pixels, std::int64_t Width, std::uint8_t* Indices) const {
#if defined(ZV_NEAREST_SSE41)
    if (HasWideRowSearch()) return IndexRowWide(Pixels, Width, Indices);
    if (HasEntrySearch()) return IndexRowSse41(Pixels, Width, Indices);
#endif
    for (std::int64_t x = 0; x < Width; ++x)
        Indices[x] = IndexOf(Pixels[3 * x + 2], Pixels[3 * x + 1], Pixels[3 * x]);
}

}  // namespace zv
