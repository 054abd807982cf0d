// The exact nearest entry of a 256-colour palette: for any colour, the entry with the smallest squared
// distance (dR² + dG² + dB²), ties to the lowest index.
//
// The colour cube is cut into cells of 8 x 8 x 8 colours, each with the list of entries that can be
// nearest to some colour inside it. A list drops an entry only when a distance bound proves that it never
// wins inside the cell, so searching the list gives the same answer as searching all 256 entries; the
// lists of a photograph's palette hold about six entries where its pixels lie.
#pragma once

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <smmintrin.h>
#define ZV_NEAREST_SSE41 1
#endif

#include "image/convert/ProcessorExtensions.h"
#include "platform/system/WinTypes.h"

namespace zv {

// The candidate nearest to the colour among Count packed candidates (blue, green, red, index bytes; Count a
// multiple of 4); the lowest index of equals.
inline std::uint8_t NearestOfPacked(const std::uint32_t* List, int Count, int Red, int Green, int Blue) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set_epi16(0, std::int16_t(Red), std::int16_t(Green), std::int16_t(Blue), 0,
                                         std::int16_t(Red), std::int16_t(Green), std::int16_t(Blue));
    const __m128i channels = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);  // not the index byte
    auto squares = [&](__m128i Slots) {
        const __m128i d = _mm_and_si128(_mm_sub_epi16(Slots, colour), channels);
        return _mm_madd_epi16(d, d);
    };
    auto least = [](__m128i x, __m128i y) {
        const __m128i yLess = _mm_cmplt_epi32(y, x);
        return _mm_or_si128(_mm_and_si128(yLess, y), _mm_andnot_si128(yLess, x));
    };
    __m128i best = _mm_set1_epi32(INT_MAX);
    for (int k = 0; k < Count; k += 4) {
        const __m128i slots = _mm_loadu_si128(reinterpret_cast<const __m128i*>(List + k));
        const __m128 l = _mm_castsi128_ps(squares(_mm_unpacklo_epi8(slots, zero)));
        const __m128 h = _mm_castsi128_ps(squares(_mm_unpackhi_epi8(slots, zero)));
        const __m128i distances =
            _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
        best = least(best, _mm_or_si128(_mm_slli_epi32(distances, 8), _mm_srli_epi32(slots, 24)));
    }
    best = least(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
    best = least(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
    return std::uint8_t(_mm_cvtsi128_si32(best));
#else
    int best = INT_MAX;
    for (int k = 0; k < Count; ++k) {
        const std::uint32_t value = List[k];
        const int db = Blue - int(value & 0xFF);
        const int dg = Green - int(value >> 8 & 0xFF);
        const int dr = Red - int(value >> 16 & 0xFF);
        best = std::min(best, (dr * dr + dg * dg + db * db) << 8 | int(value >> 24));
    }
    return std::uint8_t(best);
#endif
}

// A palette entry and its colour.
struct TZvNearestEntry {
    int Index;
    int Red;
    int Green;
    int Blue;
};

class TZvNearestColor {
  public:
    // Palette holds 256 entries; only their red, green and blue count, and only the Allowed entries are
    // ever the answer (at least one must be).
    explicit TZvNearestColor(const RGBQUAD* Palette,
                             const std::bitset<256>& Allowed = std::bitset<256>().set());

    // Only reads: any number of threads may look up at once.
    std::uint8_t IndexOf(int Red, int Green, int Blue) const;
    // The indices of a row of 24-bit pixels (blue, green, red bytes), as IndexOf gives them.
    void IndexRow(const std::uint8_t* Pixels, std::int64_t Width, std::uint8_t* Indices) const;

#if defined(ZV_NEAREST_SSE41)
    // The same answer as IndexOf, with the entry's colour, for processors with SSE4.1 (HasEntrySearch):
    // the error diffusion waits for it at every pixel, so it is searched without a loop or a branch
    // that depends on the colour.
    static bool HasEntrySearch() {
        return UseSse41();
    }
    __attribute__((target("sse4.1"))) TZvNearestEntry NearestEntry(int Red, int Green, int Blue) const;
    // Whether IndexRow searches four pixels at a time (with AVX-512 and its byte permutes), so that a row
    // of searches is quicker than a search at a time.
    static bool HasWideRowSearch() {
        return UseAvx512Vbmi();
    }
#endif
    TZvNearestEntry EntryOf(int Index) const {
        const std::uint32_t c = FColors[std::size_t(Index)];
        return {Index, int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
    }

    static constexpr int CellShift = 3;
    static constexpr int CellSide = 256 >> CellShift;

  private:
#if defined(ZV_NEAREST_SSE41)
    __attribute__((target("sse4.1"))) void IndexRowSse41(const std::uint8_t* Pixels, std::int64_t Width,
                                                         std::uint8_t* Indices) const;
    // IndexRow four pixels at a time, for processors with AVX-512 and its byte permutes.
    __attribute__((target("sse4.1,avx512f,avx512bw,avx512vbmi"))) void IndexRowWide(
        const std::uint8_t* Pixels, std::int64_t Width, std::uint8_t* Indices) const;
#endif
    static int CellOf(int Red, int Green, int Blue) {
        return ((Red >> CellShift) * CellSide + (Green >> CellShift)) * CellSide + (Blue >> CellShift);
    }
    // The candidates of cell c are the (FCellLists[c] & ListCountMask) groups of four from
    // FCandidates[FCellLists[c] >> ListCountBits], in ascending order of index, each as blue, green, red
    // and index bytes; a list is padded to whole groups with repeats of its last candidate. Cells of the
    // same list may share it.
    static constexpr int ListCountBits = 7;
    static constexpr std::uint32_t ListCountMask = (1u << ListCountBits) - 1;
    std::unique_ptr<std::uint32_t[]> FCellLists;
    std::unique_ptr<std::uint32_t[]> FCandidates;
    // The lists of at most CellLanes candidates again, channel by channel, padded with repeats of the
    // last candidate; a longer list's cell is marked in FLongLists.
    static constexpr int CellLanes = 8;
    struct alignas(32) TCellEntries {
        std::uint8_t Red[CellLanes];
        std::uint8_t Green[CellLanes];
        std::uint8_t Blue[CellLanes];
        std::uint8_t Index[CellLanes];
    };
    static constexpr std::size_t CellCount = std::size_t(CellSide) * CellSide * CellSide;
    std::unique_ptr<TCellEntries[]> FCells;  // not cleared: the build writes every cell once
    std::uint64_t FLongLists[CellCount / 64];
    bool IsLongList(int Cell) const {
        return FLongLists[Cell >> 6] >> (Cell & 63) & 1;
    }
    // A cell of a longer list is cut into eighths (halving each side), and an eighth whose list is still
    // longer again, down to single colours, so that most colours of such cells find a short list too.
    // SplitOf(c) is the first of cell c's eighths in FParts, or NoParts, kept in the first bytes of the
    // cell's entries, which a long list does not use; an eighth is a list of at most
    // CellLanes candidates (LeafPart), NoParts when its list is longer and it is not cut, or the first of
    // its own eighths. The eighth of a colour is its next lower bit of red, green and blue, in that order.
    static constexpr std::uint32_t NoParts = UINT32_MAX;
    static constexpr std::uint32_t LeafPart = UINT32_MAX - 1;
    static constexpr std::size_t MostParts = std::size_t(1) << 15;  // 2 MiB of parts
    struct TPart {
        TCellEntries Entries;
        std::uint32_t Next;
    };
    std::uint32_t SplitOf(int Cell) const {
        std::uint32_t split;
        std::memcpy(&split, &FCells[std::size_t(Cell)], sizeof(split));
        return split;
    }
    void SetSplit(std::size_t Cell, std::uint32_t Split) {
        std::memcpy(&FCells[Cell], &Split, sizeof(Split));
    }
    std::vector<TPart> FParts;
    // The short list of the part of long-list cell Cell that holds the colour, or nullptr.
    const TCellEntries* PartEntries(int Cell, int Red, int Green, int Blue) const;
    std::uint32_t FColors[256];  // blue, green and red bytes of each entry
};

// Inline: the error diffusion waits for every answer before it can go on.
inline std::uint8_t TZvNearestColor::IndexOf(int Red, int Green, int Blue) const {
    const int cell = CellOf(Red, Green, Blue);
    const std::uint32_t list = FCellLists[std::size_t(cell)];
    return NearestOfPacked(FCandidates.get() + (list >> ListCountBits), int(list & ListCountMask) * 4, Red,
                           Green, Blue);
}

#if defined(ZV_NEAREST_SSE41)
// The squares of the differences between eight channel values and Value, in 16 unsigned bits (exact, as
// they are at most 255²).
__attribute__((target("sse4.1"), always_inline)) inline __m128i SquaredDifferences(
    const std::uint8_t* Channel, int Value) {
    const __m128i values = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Channel)));
    const __m128i d = _mm_sub_epi16(values, _mm_set1_epi16(std::int16_t(Value)));
    return _mm_mullo_epi16(d, d);
}

// The squared distances to the eight candidates, summed in 16 bits that saturate at 65535; the least,
// lowest lane first, is exact unless it saturated. Lanes hold ascending indices, so the lowest lane of
// equals is the lowest index.
__attribute__((target("sse4.1"), always_inline)) inline TZvNearestEntry TZvNearestColor::NearestEntry(
    int Red, int Green, int Blue) const {
    const int cell = CellOf(Red, Green, Blue);
    const TCellEntries* entries =
        IsLongList(cell) ? PartEntries(cell, Red, Green, Blue) : &FCells[std::size_t(cell)];
    if (entries != nullptr) {
        const __m128i distances = _mm_adds_epu16(
            _mm_adds_epu16(SquaredDifferences(entries->Red, Red), SquaredDifferences(entries->Green, Green)),
            SquaredDifferences(entries->Blue, Blue));
        const int least = _mm_cvtsi128_si32(_mm_minpos_epu16(distances));
        if ((least & 0xFFFF) != 0xFFFF) {
            const int lane = least >> 16 & (CellLanes - 1);
            return {entries->Index[lane], entries->Red[lane], entries->Green[lane], entries->Blue[lane]};
        }
    }
    return EntryOf(IndexOf(Red, Green, Blue));
}
#endif

}  // namespace zv
