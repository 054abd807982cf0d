#include "image/convert/NearestColorMemo.h"

#include <algorithm>
#include <bit>
#include <new>

#include "platform/system/LargeMemory.h"

#if defined(ZV_NEAREST_SSE41)
#include <immintrin.h>
#endif

namespace zv {

namespace {

// The colours not remembered in a chunk of a row, searched together as one row of the search.
struct TMisses {
    static constexpr int Chunk = 256;
    std::uint8_t Colours[3 * Chunk];
    std::int32_t Where[Chunk];  // the pixel of the chunk
    std::uint32_t Slot[Chunk];  // its slot, and its tag in the high byte
    int Count = 0;

    void Add(const std::uint8_t* Pixel, int N, std::uint32_t SlotAndTag) {
        std::copy(Pixel, Pixel + 3, Colours + 3 * Count);
        Where[Count] = N;
        Slot[Count++] = SlotAndTag;
    }
};

// The table's memory: one slot more than the table, as the wide look-up reads 32 bits for each slot of 16.
std::size_t SlotBytes() {
    static const std::size_t bytes =
        PageRounded(sizeof(std::uint16_t) * ((std::size_t(1) << TZvNearestColorMemo::SlotBits) + 1));
    return bytes;
}

}  // namespace

TZvNearestColorMemo::TZvNearestColorMemo(const TZvNearestColor& Search) : FSearch(Search) {
    // Fresh zero-filled pages, all had from the system at once: left untouched, they would be read first,
    // as the shared zero page, and then each take a second, copy-on-write fault.
    FSlots.reset(reinterpret_cast<std::uint16_t*>(MapZeroedMemory(SlotBytes())));
    if (FSlots == nullptr) throw std::bad_alloc();
    PopulateMemory(FSlots.get(), SlotBytes());
}

void TZvNearestColorMemo::TUnmapSlots::operator()(std::uint16_t* Slots) const {
    UnmapMemory(Slots, SlotBytes());
}

void TZvNearestColorMemo::IndexRow(const std::uint8_t* Pixels, std::int64_t Width, std::uint8_t* Indices) {
#if defined(ZV_NEAREST_SSE41)
    if (TZvNearestColor::HasWideRowSearch()) return IndexRowWide(Pixels, Width, Indices);
#endif
    constexpr std::uint32_t tagMask = (std::uint32_t(1) << TagBits) - 1;
    TMisses misses;
    for (std::int64_t first = 0; first < Width; first += TMisses::Chunk) {
        const int count = int(std::min<std::int64_t>(TMisses::Chunk, Width - first));
        const std::uint8_t* p = Pixels + 3 * first;
        misses.Count = 0;
        for (int n = 0; n < count; ++n) {
            const std::uint32_t product = (std::uint32_t(p[3 * n]) | std::uint32_t(p[3 * n + 1]) << 8 |
                                           std::uint32_t(p[3 * n + 2]) << 16) *
                                          Spread;
            const std::uint32_t slot = (product << 8) >> (8 + TagBits);
            const std::uint32_t tag = product & tagMask;
            const std::uint16_t held = FSlots[slot];
            if (std::uint32_t(held >> 8) == (Known >> 8 | tag))
                Indices[first + n] = std::uint8_t(held);
            else
                misses.Add(p + 3 * n, n, slot | tag << 24);
        }
        Remember(misses.Colours, misses.Count, misses.Where, misses.Slot, Indices + first);
    }
}

void TZvNearestColorMemo::Remember(const std::uint8_t* Colours, int Count, const std::int32_t* Where,
                                   const std::uint32_t* SlotAndTag, std::uint8_t* Indices) {
    if (Count == 0) return;
    std::uint8_t found[TMisses::Chunk];
    FSearch.IndexRow(Colours, Count, found);
    for (int m = 0; m < Count; ++m) {
        Indices[Where[m]] = found[m];
        FSlots[SlotAndTag[m] & 0xFFFFFF] = std::uint16_t(Known | (SlotAndTag[m] >> 24) << 8 | found[m]);
    }
}

#if defined(ZV_NEAREST_SSE41)
// GCC 12 takes the undefined upper halves inside its own AVX-512 intrinsics for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Sixteen pixels at a time: their colours spread to 32-bit lanes, their slots gathered at once.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void TZvNearestColorMemo::IndexRowWide(
    const std::uint8_t* Pixels, std::int64_t Width, std::uint8_t* Indices) {
    alignas(64) std::uint8_t spreadOrder[64];
    for (int k = 0; k < 16; ++k)
        for (int j = 0; j < 4; ++j)
            spreadOrder[4 * k + j] = std::uint8_t(j < 3 ? 3 * k + j : 0);
    const __m512i order = _mm512_load_si512(spreadOrder);
    const __m512i spread = _mm512_set1_epi32(std::int32_t(Spread));
    const __m512i tagMask = _mm512_set1_epi32((1 << TagBits) - 1);
    const __m512i known = _mm512_set1_epi32(Known >> 8);
    const __m128i slotShift = _mm_cvtsi32_si128(8 + TagBits);
    constexpr __mmask64 colourBytes = 0x7777777777777777;
    TMisses misses;
    for (std::int64_t first = 0; first < Width; first += TMisses::Chunk) {
        const int count = int(std::min<std::int64_t>(TMisses::Chunk, Width - first));
        const std::uint8_t* p = Pixels + 3 * first;
        std::uint8_t* out = Indices + first;
        misses.Count = 0;
        for (int n = 0; n < count; n += 16) {
            const int lanes = std::min(16, count - n);
            const __mmask16 present = __mmask16((1u << lanes) - 1);
            const __m512i bytes =
                _mm512_maskz_loadu_epi8(_cvtu64_mask64(~std::uint64_t(0) >> (64 - 3 * lanes)), p + 3 * n);
            const __m512i colour = _mm512_maskz_permutexvar_epi8(colourBytes, order, bytes);
            const __m512i product = _mm512_mullo_epi32(colour, spread);
            const __m512i slot = _mm512_srl_epi32(_mm512_slli_epi32(product, 8), slotShift);
            const __m512i tag = _mm512_and_si512(product, tagMask);
            const __m512i held =
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), present, slot, FSlots.get(), 2);
            const __mmask16 hit =
                _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_srli_epi32(held, 8), _mm512_set1_epi32(0xFF)),
                                        _mm512_or_si512(tag, known));
            // A plain store: a masked one may read the page first, and a fresh page read and then
            // written takes two faults.
            alignas(16) std::uint8_t answers[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes == 16 ? out + n : answers),
                             _mm512_cvtepi32_epi8(held));
            if (lanes < 16) std::copy(answers, answers + lanes, out + n);
            std::uint32_t missed = present & ~hit;
            if (missed == 0) continue;
            alignas(64) std::uint32_t slots[16], tags[16];
            _mm512_store_si512(slots, slot);
            _mm512_store_si512(tags, tag);
            for (; missed != 0; missed &= missed - 1) {
                const int k = std::countr_zero(missed);
                misses.Add(p + 3 * (n + k), n + k, slots[k] | tags[k] << 24);
            }
        }
        Remember(misses.Colours, misses.Count, misses.Where, misses.Slot, out);
    }
}

#pragma GCC diagnostic pop
#endif

}  // namespace zv
