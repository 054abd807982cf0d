/*
 * Moves rectangles of pixels between pictures of any supported depth in two phases. PlanTransfer
 * first works out, for each axis on its own, which target positions are written and which source
 * position each takes; TTransferRows then carries that plan out row by row. A row is fetched at
 * the planned columns, turned into target values through a lookup table, a nearest-colour cache or
 * bit packing, and stored by a routine chosen once from the raster operation. 8-bit indices copied
 * into 32-bit pixels skip the intermediate values. The single-pixel helpers at the end use the
 * same value format, so their values and those of a transfer are interchangeable.
 */
#include "platform/gdi/PixelTransfer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zv {

namespace {

constexpr DWORD PackRGB(DWORD Red, DWORD Green, DWORD Blue) {
    return (Red << 16) | (Green << 8) | Blue;
}

// Keeps the top five bits of each channel. Red 255, green 128, blue 8 become 31, 16, 1 and pack to
// 0x7E01; bit 15 stays 0.
constexpr DWORD Pack555(DWORD Red, DWORD Green, DWORD Blue) {
    return ((Red >> 3) << 10) | ((Green >> 3) << 5) | (Blue >> 3);
}

bool IsIndexed(int BitCount) {
    return BitCount <= 8;
}

// The bits of a value that belong to the pixel: 15 for 4 bits, 0x7FFF for 16. For 32 bits the
// fourth byte is left out, since StoreRow sets it separately.
DWORD ValueMask(int BitCount) {
    switch (BitCount) {
        case 1:
        case 4:
        case 8:
            return (DWORD(1) << BitCount) - 1;
        case 16:
            return 0x7FFF;
        default:
            return 0xFFFFFF;
    }
}

}  // namespace

// The nearest colour-table index of true colours, remembered for the colours met most recently.
class TNearestCache {
  public:
    // The table is referenced, not copied: it must outlive the cache and stay unchanged, or
    // remembered indices go stale.
    TNearestCache(const RGBQUAD* Colors, int Count) : FColors(Colors), FCount(Count) { FKeys.fill(0); }
    DWORD operator()(DWORD Red, DWORD Green, DWORD Blue) {
        // Bit 24 marks a used slot. Without it black would have key 0, match the zero-filled keys
        // and return an index that was never looked up.
        const DWORD key = PackRGB(Red, Green, Blue) | 0x1000000;
        // The slot takes the top four bits of each channel, giving 12 bits for 4096 slots: 0x12,
        // 0x34, 0x56 goes to slot 0x135. Similar colours such as 0x13, 0x35, 0x57 share it, so the
        // full key is compared and a newcomer replaces the old entry.
        const std::size_t slot = ((Red >> 4) << 8) | ((Green >> 4) << 4) | (Blue >> 4);
        if (FKeys[slot] != key) {
            FKeys[slot] = key;
            FValues[slot] = BYTE(NearestColorIndex(FColors, FCount, BYTE(Red), BYTE(Green), BYTE(Blue)));
        }
        return FValues[slot];
    }

  private:
    const RGBQUAD* FColors;
    int FCount;
    std::array<DWORD, 4096> FKeys;
    std::array<BYTE, 4096> FValues{};
};

namespace {

// True colours to the values of a target without a colour table.
struct TPackTrueColor {
    DWORD operator()(DWORD Red, DWORD Green, DWORD Blue) const { return PackRGB(Red, Green, Blue); }
};
struct TPack16 {
    DWORD operator()(DWORD Red, DWORD Green, DWORD Blue) const { return Pack555(Red, Green, Blue); }
};

// One row of source pixels, taken at the planned columns, as target values.
template <class ToValue>
void FetchTrueColorRow(int BitCount, const std::uint8_t* Row, const std::int32_t* SourceX, std::size_t Count,
                       DWORD* Values, ToValue& Convert) {
    switch (BitCount) {
        case 16:
            for (std::size_t k = 0; k < Count; ++k) {
                const std::uint8_t* p = Row + 2 * std::ptrdiff_t(SourceX[k]);
                const DWORD v = DWORD(p[0]) | (DWORD(p[1]) << 8);
                // Each 5-bit channel moves to bits 3 to 7 with zeros below, so 31 becomes 248, not
                // 255. Pack555 drops those three bits again, which keeps a 16-bit to 16-bit copy
                // exact, while a match against a colour table sees the slightly darker colour.
                Values[k] = Convert((v >> 7) & 0xF8, (v >> 2) & 0xF8, (v << 3) & 0xF8);
            }
            break;
        case 24:
            for (std::size_t k = 0; k < Count; ++k) {
                const std::uint8_t* p = Row + 3 * std::ptrdiff_t(SourceX[k]);
                Values[k] = Convert(p[2], p[1], p[0]);
            }
            break;
        case 32:
            for (std::size_t k = 0; k < Count; ++k) {
                const std::uint8_t* p = Row + 4 * std::ptrdiff_t(SourceX[k]);
                Values[k] = Convert(p[2], p[1], p[0]);
            }
            break;
    }
}

void FetchIndexedRow(int BitCount, const std::uint8_t* Row, const std::int32_t* SourceX, std::size_t Count,
                     DWORD* Values, const DWORD* Lookup) {
    switch (BitCount) {
        case 1:
            for (std::size_t k = 0; k < Count; ++k) {
                const std::int32_t x = SourceX[k];
                // The leftmost pixel sits in the highest bit: column 10 is in byte 1, shifted
                // right by 5.
                Values[k] = Lookup[(Row[x >> 3] >> (7 - (x & 7))) & 1];
            }
            break;
        case 4:
            for (std::size_t k = 0; k < Count; ++k) {
                const std::int32_t x = SourceX[k];
                // An even column is the high half of its byte, an odd one the low half.
                Values[k] = Lookup[(Row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
            }
            break;
        case 8:
            for (std::size_t k = 0; k < Count; ++k)
                Values[k] = Lookup[Row[SourceX[k]]];
            break;
    }
}

// ReadsTarget tells StoreRow whether the old pixel value matters. An operation that leaves it
// false receives 0 for D and must not depend on it.
struct TOpCopy {
    static constexpr bool ReadsTarget = false;
    DWORD operator()(DWORD S, DWORD) const { return S; }
};
struct TOpPaint {
    static constexpr bool ReadsTarget = true;
    DWORD operator()(DWORD S, DWORD D) const { return S | D; }
};
struct TOpAnd {
    static constexpr bool ReadsTarget = true;
    DWORD operator()(DWORD S, DWORD D) const { return S & D; }
};
struct TOpInvert {
    static constexpr bool ReadsTarget = true;
    DWORD operator()(DWORD S, DWORD D) const { return S ^ D; }
};
struct TOpNotCopy {
    static constexpr bool ReadsTarget = false;
    // This also sets bits above the pixel's depth; the mask in StoreRow removes them.
    DWORD operator()(DWORD S, DWORD) const { return ~S; }
};

// Stores Count values into a target row from column X on, combined with what is there by Op.
template <class Op>
void StoreRow(const TTargetPixels& Target, std::uint8_t* Row, std::int64_t X, std::size_t Count,
              const DWORD* Values) {
    const Op op;
    const DWORD mask = ValueMask(Target.BitCount);
    switch (Target.BitCount) {
        case 1:
            for (std::size_t k = 0; k < Count; ++k) {
                const std::int64_t x = X + std::int64_t(k);
                std::uint8_t& byte = Row[x >> 3];
                const int shift = 7 - int(x & 7);
                const DWORD d = Op::ReadsTarget ? (byte >> shift) & 1 : 0;
                // Only the pixel's own bit is replaced. The byte is read even for a plain copy,
                // because its other bits belong to neighbours that may lie outside the span.
                byte = std::uint8_t((byte & ~(1 << shift)) | ((op(Values[k], d) & mask) << shift));
            }
            break;
        case 4:
            for (std::size_t k = 0; k < Count; ++k) {
                const std::int64_t x = X + std::int64_t(k);
                std::uint8_t& byte = Row[x >> 1];
                const int shift = (x & 1) ? 0 : 4;
                const DWORD d = Op::ReadsTarget ? (byte >> shift) & 0xF : 0;
                byte = std::uint8_t((byte & ~(0xF << shift)) | ((op(Values[k], d) & mask) << shift));
            }
            break;
        case 8: {
            std::uint8_t* p = Row + X;
            for (std::size_t k = 0; k < Count; ++k)
                p[k] = std::uint8_t(op(Values[k], Op::ReadsTarget ? p[k] : 0) & mask);
            break;
        }
        case 16: {
            std::uint8_t* p = Row + 2 * X;
            for (std::size_t k = 0; k < Count; ++k, p += 2) {
                const DWORD d = Op::ReadsTarget ? DWORD(p[0]) | (DWORD(p[1]) << 8) : 0;
                const DWORD v = op(Values[k], d) & mask;
                p[0] = std::uint8_t(v);
                p[1] = std::uint8_t(v >> 8);
            }
            break;
        }
        case 24: {
            std::uint8_t* p = Row + 3 * X;
            for (std::size_t k = 0; k < Count; ++k, p += 3) {
                const DWORD d = Op::ReadsTarget ? PackRGB(p[2], p[1], p[0]) : 0;
                const DWORD v = op(Values[k], d) & mask;
                p[0] = std::uint8_t(v);
                p[1] = std::uint8_t(v >> 8);
                p[2] = std::uint8_t(v >> 16);
            }
            break;
        }
        case 32: {
            std::uint8_t* p = Row + 4 * X;
            const DWORD reserved = DWORD(Target.Reserved) << 24;
            for (std::size_t k = 0; k < Count; ++k, p += 4) {
                DWORD d = 0;
                if constexpr (Op::ReadsTarget) std::memcpy(&d, p, 4);
                // The mask drops the old fourth byte from the result and the target's Reserved
                // takes its place, so no raster operation combines or inverts that byte.
                const DWORD v = (op(Values[k], d) & mask) | reserved;
                std::memcpy(p, &v, 4);
            }
            break;
        }
    }
}

using TStoreRow = void (*)(const TTargetPixels&, std::uint8_t*, std::int64_t, std::size_t, const DWORD*);

// The one list of supported operations: IsSupportedRop and TTransferRows both take nullptr to mean
// unknown, so an operation added here is accepted by both.
TStoreRow StoreRowFor(DWORD Rop) {
    switch (Rop) {
        case SRCCOPY:
            return StoreRow<TOpCopy>;
        case SRCPAINT:
            return StoreRow<TOpPaint>;
        case SRCAND:
            return StoreRow<TOpAnd>;
        case SRCINVERT:
            return StoreRow<TOpInvert>;
        case NOTSRCCOPY:
            return StoreRow<TOpNotCopy>;
        default:
            return nullptr;
    }
}

// The target value of every index of an indexed source (past its colour table: black).
std::array<DWORD, 256> IndexLookup(const TSourcePixels& Source, const TTargetPixels& Target,
                                   bool KeepIndices) {
    std::array<DWORD, 256> lookup{};
    const int entries = 1 << Source.BitCount;
    // With a colour table in the target this is the entry nearest to black, which need not be
    // index 0.
    const DWORD black = PixelValueOf(Target, RGB(0, 0, 0));
    for (int i = 0; i < entries; ++i) {
        DWORD& value = lookup[std::size_t(i)];
        // Kept indices pass through without regard to either colour table, including those past
        // the source's ColorCount.
        if (KeepIndices)
            value = DWORD(i);
        else if (i < Source.ColorCount)
            value = PixelValueOf(
                Target, RGB(Source.Colors[i].rgbRed, Source.Colors[i].rgbGreen, Source.Colors[i].rgbBlue));
        else
            value = black;
    }
    return lookup;
}

// The planned target positions along one axis: [first, first + count) of the positions
// [TargetStart, TargetStart + TargetExtent) within [ClipStart, ClipEnd), each with a source position
// inside [0, SourceLimit).
void PlanAxis(std::int64_t TargetStart, std::int64_t TargetExtent, std::int64_t ClipStart,
              std::int64_t ClipEnd, std::int64_t SourceStart, std::int64_t SourceExtent, bool Mirror,
              std::int64_t SourceLimit, std::int64_t& First, std::vector<std::int32_t>& Map) {
    Map.clear();
    const std::int64_t from = std::max(TargetStart, ClipStart);
    const std::int64_t to = std::min(TargetStart + TargetExtent, ClipEnd);
    First = from;
    // No shared positions leave Map empty. Past this point every position is at or after
    // TargetStart, so the unsigned offset below cannot wrap.
    if (from >= to) return;
    auto sourceOf = [&](std::int64_t Position) {
        const auto i = std::uint64_t(Position - TargetStart);
        // Samples at pixel centres. Shrinking 5 source pixels to 2 gives 5 / 4 = 1 and 15 / 4 = 3;
        // mirrored, they become 3 and 1. As i is below TargetExtent, the result stays below
        // SourceExtent.
        auto s = std::int64_t((2 * i + 1) * std::uint64_t(SourceExtent) / (2 * std::uint64_t(TargetExtent)));
        if (Mirror) s = SourceExtent - 1 - s;
        return SourceStart + s;
    };
    // Positions whose source lies inside the picture form one run, as the source moves one way with the
    // position: find its ends by bisection, then fill it.
    auto firstWhere = [&](std::int64_t Low, std::int64_t High, auto Holds) {  // Holds: false ... true
        // Finds the first position where Holds is true, provided it never turns false again later;
        // High comes back when it holds nowhere.
        while (Low < High) {
            const std::int64_t middle = Low + (High - Low) / 2;
            if (Holds(sourceOf(middle)))
                High = middle;
            else
                Low = middle + 1;
        }
        return Low;
    };
    const auto notBelow = [](std::int64_t s) { return s >= 0; };
    const auto atOrPastEnd = [&](std::int64_t s) { return s >= SourceLimit; };
    const auto beforeEnd = [&](std::int64_t s) { return s < SourceLimit; };
    const auto below = [](std::int64_t s) { return s < 0; };
    // Unmirrored sources rise, so the run starts at the first one not below 0 and ends at the
    // first past the picture; mirrored sources fall, so the two tests swap roles. At equal scale,
    // sources -2 to 7 against a limit of 5 leave the five positions whose sources are 0 to 4.
    // Searching for the end from begin keeps the count from going negative.
    const std::int64_t begin = Mirror ? firstWhere(from, to, beforeEnd) : firstWhere(from, to, notBelow);
    const std::int64_t end = Mirror ? firstWhere(begin, to, below) : firstWhere(begin, to, atOrPastEnd);
    First = begin;
    Map.resize(std::size_t(end - begin));
    if (Map.empty()) return;
    // sourceOf stepped without a division: the numerator (2 i + 1) m grows by 2 m a position.
    const std::uint64_t denominator = 2 * std::uint64_t(TargetExtent);
    const auto i0 = std::uint64_t(begin - TargetStart);
    // Stretching 2 pixels to 4 has denominator 8 and starts at quotient 0, remainder 2. Each step
    // adds 4 to the remainder: 2, 6, then 10 carries to 2, then 6, giving sources 0, 0, 1, 1.
    std::uint64_t quotient = (2 * i0 + 1) * std::uint64_t(SourceExtent) / denominator;
    std::uint64_t remainder = (2 * i0 + 1) * std::uint64_t(SourceExtent) % denominator;
    const std::uint64_t stepQuotient = 2 * std::uint64_t(SourceExtent) / denominator;
    const std::uint64_t stepRemainder = 2 * std::uint64_t(SourceExtent) % denominator;
    for (std::int32_t& source : Map) {
        source = std::int32_t(SourceStart +
                              (Mirror ? SourceExtent - 1 - std::int64_t(quotient) : std::int64_t(quotient)));
        quotient += stepQuotient;
        remainder += stepRemainder;
        // One carry is enough, since both remainders are below the denominator. The arithmetic is
        // exact, so the steps agree with sourceOf however long the run.
        if (remainder >= denominator) {
            remainder -= denominator;
            ++quotient;
        }
    }
}

}  // namespace

bool IsSupportedRop(DWORD Rop) {
    return StoreRowFor(Rop) != nullptr;
}

TTransferPlan PlanTransfer(const TArea& Target, const TRect& Clip, const TArea& Source, bool MirrorX,
                           bool MirrorY, std::int64_t SourceWidth, std::int64_t SourceHeight) {
    TTransferPlan plan;
    // Keeps a zero extent from reaching the division in PlanAxis; the plan returned is empty.
    if (Target.Width <= 0 || Target.Height <= 0 || Source.Width <= 0 || Source.Height <= 0) return plan;
    PlanAxis(Target.Left, Target.Width, Clip.Left, Clip.Right, Source.Left, Source.Width, MirrorX,
             SourceWidth, plan.FirstX, plan.SourceX);
    PlanAxis(Target.Top, Target.Height, Clip.Top, Clip.Bottom, Source.Top, Source.Height, MirrorY,
             SourceHeight, plan.FirstY, plan.SourceY);
    if (plan.Empty()) return plan;
    // Mirrored rows run downwards, so neither end of SourceY is known to be the lowest. An empty
    // plan has returned already, keeping its row range of 0 to -1.
    const auto [low, high] = std::minmax_element(plan.SourceY.begin(), plan.SourceY.end());
    plan.FirstSourceRow = *low;
    plan.LastSourceRow = *high;
    return plan;
}

// Strip must be positive, or the loop makes no progress. A width of 40000 in strips of 16384 gives
// 16384, 16384 and 7232 columns.
int TransferInStrips(const TArea& Target, const TRect& Clip, const TArea& Source, bool MirrorX, bool MirrorY,
                     std::int64_t SourceWidth, std::int64_t SourceHeight, std::int64_t Strip,
                     const std::function<int(const TTransferPlan&)>& Step) {
    int result = 0;
    // Only the columns that the target and the clip share.
    const std::int64_t right = std::min<std::int64_t>(Clip.Right, Target.Left + Target.Width);
    for (std::int64_t left = std::max<std::int64_t>(Clip.Left, Target.Left); left < right;) {
        TRect strip = Clip;
        strip.Left = LONG(left);
        strip.Right = LONG(std::min<std::int64_t>(right, left + Strip));
        left = strip.Right;
        // Only the clip is narrowed. Passing the whole Target and Source gives each column the
        // same source as in a single plan, so a scaled picture shows no seams between strips.
        const TTransferPlan plan =
            PlanTransfer(Target, strip, Source, MirrorX, MirrorY, SourceWidth, SourceHeight);
        // The result is replaced, not summed: every strip covers the same rows, so adding would
        // count them repeatedly. A result of 0 from Step does not stop later strips.
        if (!plan.Empty()) result = Step(plan);
    }
    return result;
}

// Plan is held by reference and must outlive this object. Target is copied, but its pixels and
// colour table remain the caller's and must stay alive too. Source is needed only during
// construction.
TTransferRows::TTransferRows(const TTransferPlan& Plan, const TSourcePixels& Source,
                             const TTargetPixels& Target, DWORD Rop, bool KeepIndices)
    : FPlan(Plan),
      FSourceBits(Source.BitCount),
      FTarget(Target),
      FNearest(std::make_unique<TNearestCache>(Target.Colors, Target.ColorCount)),
      FValues(Plan.SourceX.size()) {
    FStore = StoreRowFor(Rop);
    // Leaves FValid false, and also guards front() and back() below, which need at least one
    // column.
    if (FStore == nullptr || Plan.Empty()) return;
    FValid = true;
    KeepIndices = KeepIndices && Source.BitCount == Target.BitCount && IsIndexed(Source.BitCount);
    if (IsIndexed(Source.BitCount)) FLookup = IndexLookup(Source, Target, KeepIndices);
    // Columns 5, 6, 7, 8 pass, as 8 - 5 = 4 - 1. Comparing the ends suffices because steps under
    // one scale differ by at most one. A mirrored run of several columns has a negative difference
    // and fails.
    FStraight = Plan.SourceX.back() - Plan.SourceX.front() == std::int32_t(Plan.SourceX.size()) - 1;
    // Limited to SRCCOPY because this path overwrites whole pixels without reading them. The
    // fourth byte is therefore merged into the lookup in advance.
    FWords = FSourceBits == 8 && Target.BitCount == 32 && Rop == SRCCOPY;
    const DWORD reserved = DWORD(Target.Reserved) << 24;
    for (DWORD& value : FLookup)
        if (FWords) value = (value & 0xFFFFFF) | reserved;
}

// Defined here, where TNearestCache is complete: the header only declares it, and unique_ptr needs
// the full type to delete it.
TTransferRows::~TTransferRows() = default;

// Call only when Valid() is true and Row is below the size of SourceY. SourceRow must point to
// column 0 of the source row, not to the first planned column. Rows may come in any order, as the
// cache carried between them affects speed only.
void TTransferRows::WriteRow(std::size_t Row, const std::uint8_t* SourceRow) {
    const std::size_t count = FPlan.SourceX.size();
    const std::int32_t* sourceX = FPlan.SourceX.data();
    std::uint8_t* target = FTarget.Row(FPlan.FirstY + std::int64_t(Row));
    if (FWords) {
        // The common case of painting: 8-bit indices into the 32-bit surface, one lookup and one store
        // per pixel.
        std::uint8_t* t = target + 4 * FPlan.FirstX;
        if (FStraight) {
            const std::uint8_t* s = SourceRow + sourceX[0];
            for (std::size_t k = 0; k < count; ++k)
                std::memcpy(t + 4 * k, &FLookup[s[k]], 4);
        } else {
            for (std::size_t k = 0; k < count; ++k)
                std::memcpy(t + 4 * k, &FLookup[SourceRow[sourceX[k]]], 4);
        }
        return;
    }
    DWORD* values = FValues.data();
    // Lookup entries are already target values, so an indexed source needs no conversion whatever
    // the target's depth.
    if (IsIndexed(FSourceBits)) {
        FetchIndexedRow(FSourceBits, SourceRow, sourceX, count, values, FLookup.data());
    } else if (IsIndexed(FTarget.BitCount)) {
        FetchTrueColorRow(FSourceBits, SourceRow, sourceX, count, values, *FNearest);
    } else if (FTarget.BitCount == 16) {
        TPack16 pack;
        FetchTrueColorRow(FSourceBits, SourceRow, sourceX, count, values, pack);
    } else {
        // 24-bit and 32-bit targets share this value form; they differ only in how StoreRow writes
        // it.
        TPackTrueColor pack;
        FetchTrueColorRow(FSourceBits, SourceRow, sourceX, count, values, pack);
    }
    FStore(FTarget, target, FPlan.FirstX, count, values);
}

int ExecuteTransfer(const TTransferPlan& Plan, const TSourcePixels& Source, const TTargetPixels& Target,
                    DWORD Rop, bool KeepIndices) {
    TTransferRows rows(Plan, Source, Target, Rop, KeepIndices);
    if (!rows.Valid()) return 0;
    for (std::size_t r = 0; r < Plan.SourceY.size(); ++r)
        rows.WriteRow(r, Source.Row(Plan.SourceY[r]));
    return int(Plan.SourceY.size());
}

// An empty table gives 0. The largest distance is 3 * 255 * 255 = 195075, well within int. With
// black at 0 and white at 1, grey 128 is 49152 from black and 48387 from white, so it takes index
// 1.
int NearestColorIndex(const RGBQUAD* Colors, int Count, BYTE Red, BYTE Green, BYTE Blue) {
    int best = 0;
    int bestDistance = 0x7FFFFFFF;
    for (int i = 0; i < Count; ++i) {
        const int dr = int(Colors[i].rgbRed) - Red;
        const int dg = int(Colors[i].rgbGreen) - Green;
        const int db = int(Colors[i].rgbBlue) - Blue;
        const int distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equals.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
            if (distance == 0) break;
        }
    }
    return best;
}

// COLORREF holds red in its lowest byte, stored values hold it highest: RGB(255, 0, 0) is 0xFF but
// becomes 0xFF0000 here. For an indexed target each call searches the table without a cache.
DWORD PixelValueOf(const TTargetPixels& Target, COLORREF Color) {
    const BYTE red = GetRValue(Color);
    const BYTE green = GetGValue(Color);
    const BYTE blue = GetBValue(Color);
    if (IsIndexed(Target.BitCount))
        return DWORD(NearestColorIndex(Target.Colors, Target.ColorCount, red, green, blue));
    if (Target.BitCount == 16) return Pack555(red, green, blue);
    return PackRGB(red, green, blue);
}

// Does not fully undo PixelValueOf: a 16-bit target returns 255 as 248, and an indexed one returns
// the matched entry's colour.
COLORREF ColorOfValue(const TTargetPixels& Target, DWORD Value) {
    if (IsIndexed(Target.BitCount)) {
        if (Value >= DWORD(Target.ColorCount)) return RGB(0, 0, 0);
        const RGBQUAD& c = Target.Colors[Value];
        return RGB(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
    if (Target.BitCount == 16)
        return RGB(BYTE((Value >> 7) & 0xF8), BYTE((Value >> 2) & 0xF8), BYTE((Value << 3) & 0xF8));
    return RGB(BYTE(Value >> 16), BYTE(Value >> 8), BYTE(Value));
}

// X and Y must lie inside the picture; they are not checked.
COLORREF PixelColor(const TTargetPixels& Target, std::int64_t X, std::int64_t Y) {
    const std::uint8_t* row = Target.Row(Y);
    DWORD value = 0;
    switch (Target.BitCount) {
        case 1:
            value = (row[X >> 3] >> (7 - (X & 7))) & 1;
            break;
        case 4:
            value = (row[X >> 1] >> ((X & 1) ? 0 : 4)) & 0xF;
            break;
        case 8:
            value = row[X];
            break;
        case 16:
            value = DWORD(row[2 * X]) | (DWORD(row[2 * X + 1]) << 8);
            break;
        case 24:
        case 32: {
            const std::uint8_t* p = row + X * (Target.BitCount / 8);
            value = PackRGB(p[2], p[1], p[0]);
            break;
        }
    }
    return ColorOfValue(Target, value);
}

// Value is in the target's stored form, as PixelValueOf returns it, not a COLORREF.
void FillSpan(const TTargetPixels& Target, std::int64_t X0, std::int64_t X1, std::int64_t Y, DWORD Value) {
    // Also keeps a reversed span from turning into a huge unsigned length below.
    if (X0 >= X1) return;
    std::uint8_t* row = Target.Row(Y);
    if (Target.BitCount == 8) {
        std::memset(row + X0, int(Value & 0xFF), std::size_t(X1 - X0));
        return;
    }
    // Other depths go through StoreRow, which keeps neighbours sharing a byte and fills in the
    // fourth byte of 32-bit pixels. This allocates one value per pixel on each call.
    std::vector<DWORD> values(std::size_t(X1 - X0), Value);
    StoreRow<TOpCopy>(Target, row, X0, values.size(), values.data());
}

}  // namespace zv
