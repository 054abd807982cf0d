// The answers of a TZvNearestColor remembered for the colours met, so that each distinct colour of an
// image is searched about once however many pixels share it: a photograph of 12 million pixels holds a few
// hundred thousand colours, and a look-up in the memo costs a fraction of a search.
//
// The memo is a table of 2^SlotBits slots of 16 bits (512 KiB, within a core's second-level cache). A
// colour's 24 bits are multiplied by an odd number modulo 2^24, which maps colours to numbers one to one; the
// high SlotBits bits of the product choose the slot and the low ones (the tag) are kept in it beside the
// answer, so that a slot says exactly which colour it answers for. A slot holds one colour at a time, the
// last one searched there: any slot's content is a true answer, so the indices never depend on what was
// remembered or forgotten.
#pragma once

#include <cstdint>
#include <memory>

#include "image/convert/NearestColor.h"

namespace zv {

class TZvNearestColorMemo {
  public:
    // An empty memo of Search's answers; Search must outlive it.
    explicit TZvNearestColorMemo(const TZvNearestColor& Search);

    // Whether an image of Pixels pixels is worth a new memo rather than a search of every pixel.
    static bool Pays(std::int64_t Pixels) { return Pixels >= MinPixels; }

    // The indices of a row of 24-bit pixels (blue, green, red bytes), as TZvNearestColor::IndexRow gives
    // them, and remembers the colours it searched. One thread at a time: each of a mapping's threads has a
    // memo of its own.
    void IndexRow(const std::uint8_t* Pixels, std::int64_t Width, std::uint8_t* Indices);

    static constexpr int SlotBits = 18;

  private:
    static constexpr std::int64_t MinPixels = std::int64_t(1) << 16;
    // A slot: Known, the tag above the answer, and the answer in the low byte; 0 is an empty slot.
    static constexpr std::uint16_t Known = 0x8000;
    static constexpr std::uint32_t Spread = 0x9E3779B1;  // odd: a one-to-one map of the colours mod 2^24
    static constexpr int TagBits = 24 - SlotBits;        // at most 7, to fit below Known

#if defined(ZV_NEAREST_SSE41)
    // IndexRow sixteen pixels at a time, for processors with AVX-512 and its byte permutes.
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) void IndexRowWide(const std::uint8_t* Pixels,
                                                                             std::int64_t Width,
                                                                             std::uint8_t* Indices);
#endif
    // Searches the Count colours (blue, green, red bytes) that were not remembered, writes each answer to
    // Indices[Where[m]], and remembers it in its slot (the low 24 bits of SlotAndTag[m], with the tag in
    // the high byte).
    void Remember(const std::uint8_t* Colours, int Count, const std::int32_t* Where,
                  const std::uint32_t* SlotAndTag, std::uint8_t* Indices);

    struct TUnmapSlots {
        void operator()(std::uint16_t* Slots) const;
    };

    const TZvNearestColor& FSearch;
    std::unique_ptr<std::uint16_t[], TUnmapSlots> FSlots;
};

}  // namespace zv
