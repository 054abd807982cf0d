#include "image/convert/NearestColor.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv {

namespace {

// A fine cell's record: four 64-bit words of eight 4-byte slots. Slot 0 holds the state, slots 1 to 7 the
// candidates as (blue, green, red, index); after the last candidate the slots repeat it.
constexpr int FineWords = 4;
constexpr int FineCandidates = 7;
constexpr std::uint64_t Unknown = 0;      // not yet used
constexpr std::uint64_t Candidates = 1;   // slots 1 to 7 hold its candidates
constexpr std::uint64_t SearchCoarse = 2; // more than seven candidates: search the coarse cell's list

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

// Writes to Kept those of the Count ascending Candidates that can be nearest to some colour of the cell,
// in the same order, and returns how many. Every colour's nearest entry is one of the candidates when it
// comes in, so it stays: a colour's nearest entry is no farther than the entry whose farthest colour of
// the cell is nearest (Most), and no other entry dominates it. Only the Rivals entries of smallest Most
// are tried as dominators; any entry may be, so that is a matter of time, not of the answer.
int KeepPossibleNearest(const TPalette& P, const TCell& Cell, const std::uint8_t* Candidates, int Count,
                        int Rivals, std::uint8_t* Kept) {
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

// Squared distance and index in one key: the least key is the nearest entry, the lowest index of equals.
inline int Key(const TPalette& P, int e, int Red, int Green, int Blue) {
    const int dr = Red - P.Red[e];
    const int dg = Green - P.Green[e];
    const int db = Blue - P.Blue[e];
    return (dr * dr + dg * dg + db * db) << 8 | e;
}

// The candidate of List nearest to the colour; the lowest index of equals.
inline std::uint8_t NearestOf(const TPalette& P, const std::uint8_t* List, int Count, int Red, int Green,
                              int Blue) {
    int best = INT_MAX;
    for (int k = 0; k < Count; ++k)
        best = std::min(best, Key(P, List[k], Red, Green, Blue));
    return std::uint8_t(best);
}

// The candidate of a fine cell's record nearest to the colour; the lowest index of equals.
inline std::uint8_t NearestOfRecord(std::uint64_t Word0, std::uint64_t Word1, std::uint64_t Word2,
                                    std::uint64_t Word3, int Red, int Green, int Blue) {
#if defined(__SSE2__)
    // Eight slots of (blue, green, red, index) bytes, two registers of four, made in registers (a
    // 16-byte load of words just stored one by one would wait for them).
    const __m128i first = _mm_unpacklo_epi64(_mm_cvtsi64_si128(std::int64_t(Word0)),
                                             _mm_cvtsi64_si128(std::int64_t(Word1)));
    const __m128i second = _mm_unpacklo_epi64(_mm_cvtsi64_si128(std::int64_t(Word2)),
                                              _mm_cvtsi64_si128(std::int64_t(Word3)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set_epi16(0, std::int16_t(Red), std::int16_t(Green), std::int16_t(Blue), 0,
                                         std::int16_t(Red), std::int16_t(Green), std::int16_t(Blue));
    const __m128i channels = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);  // not the index byte
    // Per pair of 16-bit lanes of two slots: blue² + green², red² + 0.
    auto squares = [&](__m128i Slots) {
        const __m128i d = _mm_and_si128(_mm_sub_epi16(Slots, colour), channels);
        return _mm_madd_epi16(d, d);
    };
    auto distances = [&](__m128i Slots) {
        const __m128i low = squares(_mm_unpacklo_epi8(Slots, zero));
        const __m128i high = squares(_mm_unpackhi_epi8(Slots, zero));
        const __m128 l = _mm_castsi128_ps(low);
        const __m128 h = _mm_castsi128_ps(high);
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    // Key: distance above, index below; slot 0, the state, never wins.
    const __m128i stateSlot = _mm_set_epi32(0, 0, 0, INT_MAX);
    const __m128i a = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(distances(first), 8), _mm_srli_epi32(first, 24)),
                                   stateSlot);
    const __m128i b = _mm_or_si128(_mm_slli_epi32(distances(second), 8), _mm_srli_epi32(second, 24));
    auto least = [](__m128i x, __m128i y) {
        const __m128i yLess = _mm_cmplt_epi32(y, x);
        return _mm_or_si128(_mm_and_si128(yLess, y), _mm_andnot_si128(yLess, x));
    };
    __m128i m = least(a, b);
    m = least(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = least(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return std::uint8_t(_mm_cvtsi128_si32(m));
#else
    const std::uint64_t words[FineWords] = {Word0, Word1, Word2, Word3};
    int best = INT_MAX;
    for (int slot = 1; slot <= FineCandidates; ++slot) {
        const std::uint32_t value = std::uint32_t(words[slot / 2] >> (32 * (slot % 2)));
        const int db = Blue - int(value & 0xFF);
        const int dg = Green - int(value >> 8 & 0xFF);
        const int dr = Red - int(value >> 16 & 0xFF);
        best = std::min(best, (dr * dr + dg * dg + db * db) << 8 | int(value >> 24));
    }
    return std::uint8_t(best);
#endif
}

// How many entries are tried as dominators while the coarse cells are divided: a few catch nearly all.
constexpr int CoarseRivals = 6;

}  // namespace

void TZvNearestColor::TFreeWords::operator()(std::uint64_t* Words) const {
    std::free(Words);
}

TZvNearestColor::TZvNearestColor(const RGBQUAD* Palette) {
    // Zero-filled memory whose pages are only touched where a fine cell is used.
    FFine.reset(static_cast<std::uint64_t*>(
        std::calloc(std::size_t(FineSide) * FineSide * FineSide * FineWords, sizeof(std::uint64_t))));
    if (FFine == nullptr) throw std::bad_alloc();
    for (int i = 0; i < 256; ++i) {
        FRed[i] = Palette[i].rgbRed;
        FGreen[i] = Palette[i].rgbGreen;
        FBlue[i] = Palette[i].rgbBlue;
        FNorm[i] = FRed[i] * FRed[i] + FGreen[i] * FGreen[i] + FBlue[i] * FBlue[i];
    }
    const TPalette p{FRed, FGreen, FBlue, FNorm};

    // The whole cube: every entry but the repeats of an earlier one, which can never win a tie.
    std::vector<std::uint32_t> first{0};
    std::vector<std::uint8_t> pool;
    for (int i = 0; i < 256; ++i) {
        bool repeat = false;
        for (int j = 0; j < i && !repeat; ++j)
            repeat = FRed[j] == FRed[i] && FGreen[j] == FGreen[i] && FBlue[j] == FBlue[i];
        if (!repeat) pool.push_back(std::uint8_t(i));
    }
    first.push_back(std::uint32_t(pool.size()));

    // Halve the cells until they are coarse cells; each child keeps what its parent's list allows.
    std::vector<std::uint32_t> childFirst;
    std::vector<std::uint8_t> childPool;
    std::uint8_t kept[256];
    for (int side = 1; side < CoarseSide; side *= 2) {
        const int childSide = 2 * side;
        const int size = 256 / childSide;
        childFirst.assign(1, 0);
        childPool.clear();
        for (int r = 0; r < childSide; ++r)
            for (int g = 0; g < childSide; ++g)
                for (int b = 0; b < childSide; ++b) {
                    const int parent = ((r / 2) * side + g / 2) * side + b / 2;
                    const TCell cell{{r * size, g * size, b * size}, size};
                    const int count = KeepPossibleNearest(p, cell, pool.data() + first[parent],
                                                          int(first[parent + 1] - first[parent]),
                                                          CoarseRivals, kept);
                    childPool.insert(childPool.end(), kept, kept + count);
                    childFirst.push_back(std::uint32_t(childPool.size()));
                }
        first.swap(childFirst);
        pool.swap(childPool);
    }
    FCoarseFirst = std::move(first);
    FCoarsePool = std::move(pool);
}

void TZvNearestColor::FillFineCell(int Red, int Green, int Blue, std::uint64_t* Record) const {
    const int coarse = ((Red >> CoarseShift) * CoarseSide + (Green >> CoarseShift)) * CoarseSide +
                       (Blue >> CoarseShift);
    const int size = 1 << FineShift;
    const TCell cell{{Red & -size, Green & -size, Blue & -size}, size};
    std::uint8_t kept[256];
    const int count = KeepPossibleNearest({FRed, FGreen, FBlue, FNorm}, cell,
                                          FCoarsePool.data() + FCoarseFirst[coarse],
                                          int(FCoarseFirst[coarse + 1] - FCoarseFirst[coarse]), 256, kept);
    std::uint64_t words[FineWords] = {count > FineCandidates ? SearchCoarse : Candidates};
    for (int slot = 1; slot <= FineCandidates; ++slot) {
        const int e = kept[std::min(slot, count) - 1];
        const std::uint64_t value = std::uint64_t(FBlue[e]) | std::uint64_t(FGreen[e]) << 8 |
                                    std::uint64_t(FRed[e]) << 16 | std::uint64_t(e) << 24;
        words[slot / 2] |= value << (32 * (slot % 2));
    }
    // The state last: whoever sees it set also sees the candidates. Threads that fill the same cell at
    // once store the same values.
    for (int w = 1; w < FineWords; ++w)
        std::atomic_ref<std::uint64_t>(Record[w]).store(words[w], std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(Record[0]).store(words[0], std::memory_order_release);
}

std::uint8_t TZvNearestColor::SearchCoarseCell(int Red, int Green, int Blue) const {
    const int coarse = ((Red >> CoarseShift) * CoarseSide + (Green >> CoarseShift)) * CoarseSide +
                       (Blue >> CoarseShift);
    const std::uint32_t begin = FCoarseFirst[coarse];
    return NearestOf({FRed, FGreen, FBlue, FNorm}, FCoarsePool.data() + begin,
                     int(FCoarseFirst[coarse + 1] - begin), Red, Green, Blue);
}

std::uint8_t TZvNearestColor::IndexOf(int Red, int Green, int Blue) const {
    std::uint64_t* record =
        FFine.get() +
        FineWords * (((Red >> FineShift) * FineSide + (Green >> FineShift)) * FineSide + (Blue >> FineShift));
    std::uint64_t state = std::atomic_ref<std::uint64_t>(record[0]).load(std::memory_order_acquire);
    if (state == Unknown) {
        FillFineCell(Red, Green, Blue, record);
        state = std::atomic_ref<std::uint64_t>(record[0]).load(std::memory_order_relaxed);
    }
    if ((state & 0xFF) == SearchCoarse) return SearchCoarseCell(Red, Green, Blue);
    auto word = [&](int w) { return std::atomic_ref<std::uint64_t>(record[w]).load(std::memory_order_relaxed); };
    return NearestOfRecord(state, word(1), word(2), word(3), Red, Green, Blue);
}

void TZvNearestColor::IndexRow(const std::uint8_t* Pixels, std::int64_t Width, std::uint8_t* Indices) const {
    for (std::int64_t x = 0; x < Width; ++x)
        Indices[x] = IndexOf(Pixels[3 * x + 2], Pixels[3 * x + 1], Pixels[3 * x]);
}

}  // namespace zv
