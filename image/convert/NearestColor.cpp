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

// Eighth Child of Cell (its next lower bit of red, green and blue, in that order), of half its side.
TCell EighthOf(const TCell& Cell, int Child) {
    const int half = Cell.Size / 2;
    return {{Cell.Lo[0] + (Child >> 2) * half, Cell.Lo[1] + (Child >> 1 & 1) * half,
             Cell.Lo[2] + (Child & 1) * half},
            half};
}

struct TPalette {
    const int* Red;
    const int* Green;
    const int* Blue;
    const int* Norm;
    bool Wide;  // KeepPossibleNearest takes sixteen candidates at a time (AVX-512)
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

// The cells of the search are FinalSide colours a side, and their own lists may be as long as
// FinalInheritedList, their lanes, for the same cost: a cell of that side whose parent has a list that
// short takes it as it is.
constexpr int FinalSide = 1 << TZvNearestColor::CellShift;
constexpr int FinalInheritedList = 8;

// How many entries are tried as dominators of the others in a cell: a few catch nearly all.
constexpr int Rivals = 6;

// GCC 12 does not see that the arrays the rivals are chosen from are filled as far as they are read, and
// takes the undefined upper halves inside its own AVX-512 intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The rivals KeepPossibleNearest tries: the positions of the (at most) Rivals of the Count entries of
// least Most, the earlier of equals first; returns how many.
int ChooseRivals(const int* Most, int Count, int* Chosen) {
    int chosen = 0;
    for (int k = 0; k < Count; ++k) {
        if (chosen == Rivals && Most[k] >= Most[Chosen[chosen - 1]]) continue;
        int place = chosen < Rivals ? chosen++ : Rivals - 1;
        for (; place > 0 && Most[Chosen[place - 1]] > Most[k]; --place)
            Chosen[place] = Chosen[place - 1];
        Chosen[place] = k;
    }
    return chosen;
}

// Writes to Kept those of the Count ascending Candidates that can be nearest to some colour of the cell,
// in the same order, and returns how many. Every colour's nearest entry is one of the candidates when it
// comes in, so it stays: a colour's nearest entry is no farther than the entry whose farthest colour of
// the cell is nearest (Most), and no other entry dominates it. Only the Rivals entries of smallest Most
// are tried as dominators; any entry may be, so that is a matter of time, not of the answer.
int KeepPossibleNearestPortable(const TPalette& P, const TCell& Cell, const std::uint8_t* Candidates,
                                int Count, std::uint8_t* Kept) {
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
    int order[Rivals];
    const int rivalCount = ChooseRivals(nearMost, nearCount, order);

    int kept = 0;
    for (int k = 0; k < nearCount; ++k) {
        bool dominated = false;
        for (int r = 0; r < rivalCount && !dominated; ++r)
            dominated = order[r] != k && Dominates(P, near[order[r]], near[k], Cell);
        if (!dominated) Kept[kept++] = near[k];
    }
    return kept;
}

#if defined(__x86_64__) || defined(__i386__)
// KeepPossibleNearest sixteen candidates at a time: the same bounds, rivals and dominance, so the same
// list.
__attribute__((target("avx512f,avx512bw,avx512vl"))) int KeepPossibleNearestWide(
    const TPalette& P, const TCell& Cell, const std::uint8_t* Candidates, int Count, std::uint8_t* Kept) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = _mm512_set1_epi32(Cell.Lo[c]);
        hi[c] = _mm512_set1_epi32(Cell.Lo[c] + Cell.Size - 1);
    }
    const auto valid = [&](int K, int End) {
        return End - K >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (End - K)) - 1);
    };
    // Each candidate's bounds, and the least of their Most.
    alignas(64) int least[256], most[256], colour[4][256], index[256];
    const int* channels[4] = {P.Red, P.Green, P.Blue, P.Norm};
    __m512i bound = _mm512_set1_epi32(INT_MAX);
    for (int k = 0; k < Count; k += 16) {
        const __mmask16 m = valid(k, Count);
        const __m512i e = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, Candidates + k));
        __m512i l = _mm512_setzero_si512(), f = _mm512_setzero_si512();
        for (int c = 0; c < 4; ++c) {
            const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, e, channels[c], 4);
            _mm512_store_si512(colour[c] + k, v);
            if (c == 3) break;
            const __m512i outside =
                _mm512_add_epi32(_mm512_max_epi32(_mm512_sub_epi32(lo[c], v), _mm512_setzero_si512()),
                                 _mm512_max_epi32(_mm512_sub_epi32(v, hi[c]), _mm512_setzero_si512()));
            const __m512i far = _mm512_max_epi32(_mm512_sub_epi32(v, lo[c]), _mm512_sub_epi32(hi[c], v));
            l = _mm512_add_epi32(l, _mm512_mullo_epi32(outside, outside));
            f = _mm512_add_epi32(f, _mm512_mullo_epi32(far, far));
        }
        _mm512_store_si512(index + k, e);
        _mm512_store_si512(least + k, l);
        _mm512_store_si512(most + k, f);
        bound = _mm512_mask_min_epi32(bound, m, bound, f);
    }
    const int boundValue = _mm512_reduce_min_epi32(bound);

    // The candidates that may be nearest somewhere, in order. Compressed in registers and stored whole
    // (the arrays have room for the lanes past the end): a compressing store is slow.
    alignas(64) int nearMost[256 + 16], near[4][256 + 16], nearIndex[256 + 16];
    int nearCount = 0;
    int* const to[6] = {nearMost, nearIndex, near[0], near[1], near[2], near[3]};
    const int* const from[6] = {most, index, colour[0], colour[1], colour[2], colour[3]};
    for (int k = 0; k < Count; k += 16) {
        const __mmask16 n = _mm512_mask_cmple_epi32_mask(valid(k, Count), _mm512_load_si512(least + k),
                                                         _mm512_set1_epi32(boundValue));
        for (int j = 0; j < 6; ++j)
            _mm512_storeu_si512(to[j] + nearCount,
                                _mm512_maskz_compress_epi32(n, _mm512_load_si512(from[j] + k)));
        nearCount += __builtin_popcount(n);
    }
    int order[Rivals];
    const int rivalCount = ChooseRivals(nearMost, nearCount, order);

    // Those no rival dominates: f dominates e where |e|² - |f|² - 2 Σ (e - f) corner > 0, the corner the
    // far side of the cell wherever e - f is positive, or = 0 and f's index is lower.
    int kept = 0;
    for (int k = 0; k < nearCount; k += 16) {
        const __mmask16 m = valid(k, nearCount);
        __m512i e[4];
        for (int c = 0; c < 4; ++c)
            e[c] = _mm512_loadu_si512(near[c] + k);
        const __m512i eIndex = _mm512_loadu_si512(nearIndex + k);
        const __m512i position = _mm512_add_epi32(lanes, _mm512_set1_epi32(k));
        __mmask16 dominated = 0;
        for (int r = 0; r < rivalCount; ++r) {
            const int f = order[r];
            __m512i sum = _mm512_setzero_si512();
            for (int c = 0; c < 3; ++c) {
                const __m512i delta = _mm512_sub_epi32(e[c], _mm512_set1_epi32(near[c][f]));
                const __m512i corner = _mm512_mask_blend_epi32(
                    _mm512_cmpgt_epi32_mask(delta, _mm512_setzero_si512()), lo[c], hi[c]);
                sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(delta, corner));
            }
            const __m512i difference = _mm512_sub_epi32(_mm512_sub_epi32(e[3], _mm512_set1_epi32(near[3][f])),
                                                        _mm512_add_epi32(sum, sum));
            const __mmask16 wins = _mm512_cmpgt_epi32_mask(difference, _mm512_setzero_si512()) |
                                   (_mm512_cmpeq_epi32_mask(difference, _mm512_setzero_si512()) &
                                    _mm512_cmpgt_epi32_mask(eIndex, _mm512_set1_epi32(nearIndex[f])));
            dominated |= wins & _mm512_cmpneq_epi32_mask(position, _mm512_set1_epi32(f));
        }
        const __mmask16 keep = m & ~dominated;
        const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(keep, eIndex));
        const int n = __builtin_popcount(keep);
        _mm_mask_storeu_epi8(Kept + kept, __mmask16((1u << n) - 1), bytes);
        kept += n;
    }
    return kept;
}

#pragma GCC diagnostic pop
#endif

int KeepPossibleNearest(const TPalette& P, const TCell& Cell, const std::uint8_t* Candidates, int Count,
                        std::uint8_t* Kept) {
#if defined(__x86_64__) || defined(__i386__)
    if (P.Wide) return KeepPossibleNearestWide(P, Cell, Candidates, Count, Kept);
#endif
    return KeepPossibleNearestPortable(P, Cell, Candidates, Count, Kept);
}

// The cells below a cell, halved until they are Stop colours a side, each with the part of its parent's
// list that KeepPossibleNearest keeps (or the list itself where it is short enough): Reach(Cell,
// List, Count) is called for every cell of side Stop, Cover(Cell, List, Count) instead for a larger cell
// whose list every cell below it inherits. A cell's list depends on its ancestors' alone, so the cells
// of a level may be descended in any order, on any thread.
template <typename TReach, typename TCover>
void Descend(const TPalette& P, const TCell& Cell, const std::uint8_t* List, int Count, int Stop,
             const TReach& Reach, const TCover& Cover) {
    if (Cell.Size == Stop) return Reach(Cell, List, Count);
    if (Count <= (Cell.Size / 2 == FinalSide ? FinalInheritedList : InheritedList))
        return Cover(Cell, List, Count);
    std::uint8_t kept[256];
    for (int child = 0; child < 8; ++child) {
        const TCell part = EighthOf(Cell, child);
        const int count = KeepPossibleNearest(P, part, List, Count, kept);
        Descend(P, part, kept, count, Stop, Reach, Cover);
    }
}

// The cells of side Stop inside Cell, as Reach takes them.
template <typename TReach>
void EveryCellOf(const TCell& Cell, int Stop, const TReach& Reach) {
    for (int r = Cell.Lo[0]; r < Cell.Lo[0] + Cell.Size; r += Stop)
        for (int g = Cell.Lo[1]; g < Cell.Lo[1] + Cell.Size; g += Stop)
            for (int b = Cell.Lo[2]; b < Cell.Lo[2] + Cell.Size; b += Stop)
                Reach(TCell{{r, g, b}, Stop});
}

// The side of the cells whose descents may be shared out among threads: 4 x 4 x 4 of them.
constexpr int SharedSide = 64;
constexpr int SharedCells = 256 / SharedSide * (256 / SharedSide) * (256 / SharedSide);
constexpr int SharedPerSide = 256 / SharedSide;

// The shared cell that holds Cell, and shared cell s itself.
int SharedCellOf(const TCell& Cell) {
    return (Cell.Lo[0] / SharedSide * SharedPerSide + Cell.Lo[1] / SharedSide) * SharedPerSide +
           Cell.Lo[2] / SharedSide;
}
TCell SharedCellAt(int S) {
    return {{S / (SharedPerSide * SharedPerSide) * SharedSide, S / SharedPerSide % SharedPerSide * SharedSide,
             S % SharedPerSide * SharedSide},
            SharedSide};
}
// Final cell c of the search's table.
TCell FinalCellAt(std::size_t C) {
    constexpr int side = TZvNearestColor::CellSide, shift = TZvNearestColor::CellShift;
    const int c = int(C);
    return {{c / (side * side) << shift, c / side % side << shift, c % side << shift}, FinalSide};
}
// Their lists' total length from which threads are worth starting. Measured on 2 processors, a palette
// of regular steps (636) builds in 1.4 ms on one thread against 1.5 on two, random colours (1683) and a
// crowded corner (939) about alike, and a grey ramp (7687) in 18 ms against 14.
constexpr int ThreadedLists = 4096;

}  // namespace

TZvNearestColor::TZvNearestColor(const RGBQUAD* Palette, const std::bitset<256>& Allowed) {
    int red[256], green[256], blue[256], norm[256];
    for (int i = 0; i < 256; ++i) {
        red[i] = Palette[i].rgbRed;
        green[i] = Palette[i].rgbGreen;
        blue[i] = Palette[i].rgbBlue;
        norm[i] = red[i] * red[i] + green[i] * green[i] + blue[i] * blue[i];
        FColors[i] = std::uint32_t(Palette[i].rgbBlue) | std::uint32_t(Palette[i].rgbGreen) << 8 |
                     std::uint32_t(Palette[i].rgbRed) << 16;
    }
    const TPalette p{red, green, blue, norm, UseAvx512Vbmi()};

    // The whole cube: every allowed entry but the repeats of an earlier one, which can never win a tie.
    // Sorted by colour and then index, the first of each colour is the one kept.
    std::uint32_t byColour[256];
    int allowedCount = 0;
    for (int i = 0; i < 256; ++i)
        if (Allowed[std::size_t(i)]) byColour[allowedCount++] = FColors[i] << 8 | std::uint32_t(i);
    std::sort(byColour, byColour + allowedCount);
    std::bitset<256> kept;
    for (int k = 0; k < allowedCount; ++k)
        if (k == 0 || byColour[k] >> 8 != byColour[k - 1] >> 8) kept.set(byColour[k] & 0xFF);
    std::uint8_t all[256];
    int allCount = 0;
    for (int i = 0; i < 256; ++i)
        if (kept[std::size_t(i)]) all[allCount++] = std::uint8_t(i);

    // The lists of the cells of side SharedSide, found here.
    std::uint8_t sharedLists[SharedCells][256];
    int sharedCounts[SharedCells];
    const auto keepShared = [&](const TCell& Cell, const std::uint8_t* List, int Count) {
        const int s = SharedCellOf(Cell);
        std::copy(List, List + Count, sharedLists[s]);
        sharedCounts[s] = Count;
    };
    Descend(p, TCell{{0, 0, 0}, 256}, all, allCount, SharedSide, keepShared,
            [&](const TCell& Cell, const std::uint8_t* List, int Count) {
                EveryCellOf(Cell, SharedSide, [&](const TCell& Shared) { keepShared(Shared, List, Count); });
            });

    // Below them, on the threads, every cell's list: packed among its shared cell's lists, FCellLists[c]
    // referring to it there for now, and for a short one its entries; a longer one is kept among its
    // shared cell's long lists too, after a byte of its length less one, SetSplit(c) holding its place
    // there for now. The cells of a larger cell that all take its list share one packed copy of it.
    constexpr std::size_t cellCount = CellCount;
    FCellLists.reset(new std::uint32_t[cellCount]);
    FCells.reset(new TCellEntries[cellCount]);
    const auto fill = [&](TCellEntries& Entries, const std::uint8_t* List, int Count) {
        for (int k = 0; k < CellLanes; ++k) {
            const int e = List[std::min(k, Count - 1)];
            Entries.Red[k] = Palette[e].rgbRed;
            Entries.Green[k] = Palette[e].rgbGreen;
            Entries.Blue[k] = Palette[e].rgbBlue;
            Entries.Index[k] = std::uint8_t(e);
        }
    };
    std::vector<std::uint32_t> packedLists[SharedCells];
    std::vector<std::uint8_t> sharedLongLists[SharedCells];
    int sharedTotal = 0;
    for (const int count : sharedCounts)
        sharedTotal += count;
    const int threads = sharedTotal > ThreadedLists ? 0 : 1;
    RunParts(
        SharedCells,
        [&](int Shared) {
            std::vector<std::uint32_t>& packed = packedLists[Shared];
            std::vector<std::uint8_t>& longList = sharedLongLists[Shared];
            packed.reserve(1024);
            // Packs the list, returns what FCellLists holds for it, and (for a short one) fills entries.
            TCellEntries entries;
            const auto pack = [&](const std::uint8_t* List, int Count) {
                const std::uint32_t begin = std::uint32_t(packed.size()),
                                    groups = std::uint32_t(Count + 3) / 4;
                for (std::uint32_t k = 0; k < 4 * groups; ++k) {
                    const int e = List[std::min(int(k), Count - 1)];
                    packed.push_back(FColors[e] | std::uint32_t(e) << 24);
                }
                if (Count <= CellLanes) fill(entries, List, Count);
                return begin << ListCountBits | groups;
            };
            const auto place = [&](const TCell& Cell, std::uint32_t List, const std::uint8_t* Long,
                                   int Count) {
                const std::size_t c = std::size_t(CellOf(Cell.Lo[0], Cell.Lo[1], Cell.Lo[2]));
                FCellLists[c] = List;
                if (Count <= CellLanes) {
                    FCells[c] = entries;
                    return;
                }
                SetSplit(c, std::uint32_t(longList.size()));
                longList.push_back(std::uint8_t(Count - 1));
                longList.insert(longList.end(), Long, Long + Count);
            };
            Descend(
                p, SharedCellAt(Shared), sharedLists[Shared], sharedCounts[Shared], FinalSide,
                [&](const TCell& Cell, const std::uint8_t* List, int Count) {
                    place(Cell, pack(List, Count), List, Count);
                },
                [&](const TCell& Cell, const std::uint8_t* List, int Count) {
                    const std::uint32_t list = pack(List, Count);
                    EveryCellOf(Cell, FinalSide,
                                [&](const TCell& Final) { place(Final, list, List, Count); });
                });
        },
        threads);

    // The shared cells' packed lists one after another, and each cell's reference moved to its own.
    std::size_t firstOf[SharedCells];
    std::size_t total = 0;
    for (int s = 0; s < SharedCells; ++s) {
        firstOf[s] = total;
        total += packedLists[s].size();
    }
    FCandidates.reset(new std::uint32_t[total]);
    for (int s = 0; s < SharedCells; ++s)
        std::copy(packedLists[s].begin(), packedLists[s].end(), FCandidates.get() + firstOf[s]);
    const auto sharedOf = [](std::size_t c) { return SharedCellOf(FinalCellAt(c)); };
    for (std::size_t word = 0; word < cellCount / 64; ++word) {
        std::uint64_t marks = 0;
        for (std::size_t c = 64 * word; c < 64 * word + 64; ++c) {
            FCellLists[c] += std::uint32_t(firstOf[sharedOf(c)]) << ListCountBits;
            marks |= std::uint64_t((FCellLists[c] & ListCountMask) * 4 > CellLanes) << (c % 64);
        }
        FLongLists[word] = marks;
    }
    // Cuts a cell of a long list into eighths; returns the first of them, or NoParts past MostParts.
    auto cut = [&](auto& Self, const TCell& Cell, const std::uint8_t* List, int Count) -> std::uint32_t {
        if (Cell.Size == 1 || FParts.size() + 8 > MostParts) return NoParts;
        const std::uint32_t base = std::uint32_t(FParts.size());
        FParts.resize(FParts.size() + 8);
        for (int child = 0; child < 8; ++child) {
            const TCell part = EighthOf(Cell, child);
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
    for (std::size_t word = 0; word < cellCount / 64; ++word)
        for (std::uint64_t marks = FLongLists[word]; marks != 0; marks &= marks - 1) {
            const std::size_t c = 64 * word + std::size_t(__builtin_ctzll(marks));
            const std::uint8_t* list = sharedLongLists[sharedOf(c)].data() + SplitOf(int(c));
            SetSplit(c, cut(cut, FinalCellAt(c), list + 1, list[0] + 1));
        }
}

const TZvNearestColor::TCellEntries* TZvNearestColor::PartEntries(int Cell, int Red, int Green,
                                                                  int Blue) const {
    std::uint32_t parts = SplitOf(Cell);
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
            lists[k] = IsLongList(cell) ? PartEntries(cell, red, green, blue) : &FCells[std::size_t(cell)];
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
