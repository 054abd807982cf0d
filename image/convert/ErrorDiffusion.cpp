// Error diffusion. The rows are scanned from the top of the picture down (whatever their order in memory),
// every row left to right, or, when the job asks for a serpentine scan, every other row right to left.
// A pixel's error, per channel, is its corrected value minus the value of the palette colour chosen for
// it; it goes to the pixels after it as the kernel's weights say (mirrored on a row scanned right to left).
// Each pixel sums the weighted errors that reach it, S, exactly, and is corrected by
// floor((S * P + 50 * D) / (100 * D)) for the strength P and the kernel's divisor D (at P = 100 the sum
// divided by D, rounded to nearest with halves up), then clamped to 0 .. 255 before its nearest entry is
// looked up, so that an error is at most 255 however poorly the palette covers the image. Errors that
// would leave the picture are dropped; a transparent pixel gets the transparent index and neither takes
// error nor passes any on.
//
// Each pixel gathers the errors of the pixels that reach it instead of each pixel spreading its own, so
// the sums are the same whoever computes them. In the left-to-right order a row may run as soon as the
// row above is KernelReach pixels ahead of it: the rows run on several threads at once, each behind the
// one above (a wavefront), with the same bytes as on one thread. Each thread takes two rows at a time and
// runs them side by side, as each pixel waits for the one before it. Each row in flight keeps its errors (3
// 16-bit numbers a pixel) while the two rows below still need them: at most min(rows - 1, 2 threads + 2)
// rows of errors, 6 bytes a pixel of the image at most; the last row keeps none.
#include "image/convert/ErrorDiffusion.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "image/convert/FutexWaits.h"
#include "image/convert/Workers.h"
#include "image/storage/DIBErrors.h"

namespace zv {

namespace {

using TError = std::int16_t;
constexpr std::int64_t Chunk = 64;  // pixels a row runs between looks at the row above
constexpr std::int64_t WakeLead = 4 * Chunk;
// The rows a thread runs side by side (in the default order); three or four gained nothing measurable.
constexpr int RowsSideBySide = 2;
// A sleeping thread can take long to wake (on a virtual machine, an idle processor is halted, and a wake-up
// costs tens of microseconds), and a row asleep holds up every row below it: a row spins as long as the row
// above is likely just a little slow or briefly without its processor (a row takes about 100 microseconds
// of a 4000-pixel picture), and sleeps only once it has clearly lost it.
constexpr std::chrono::microseconds SpinFor{500};
constexpr std::chrono::milliseconds StallAfter{1};
constexpr int RetireAfterStalls = 4;

// A row's errors: blue, green and red of pixel x at 3 * (x + KernelReach), with KernelReach pixels of
// zeros on each side.
inline std::int64_t ErrorAt(std::int64_t X) {
    return 3 * (X + KernelReach);
}

#define ZV_ALWAYS_INLINE __attribute__((always_inline)) inline

// The errors of the two pixels before the current one on its own row, carried along the scan.
struct TCarry {
    int Previous[3] = {0, 0, 0};
    int BeforePrevious[3] = {0, 0, 0};
};

// One span of a row: Dir is the row's scan direction, AboveDir that of the row above.
template <const TZvDiffusionKernel& K, int Dir, int AboveDir>
struct TSpan {
    const std::uint8_t* Colours;      // pixel x at Colours + 3 * (x - First)
    const std::uint8_t* Transparent;  // pixel x at Transparent[x - First]; nullptr: none is
    std::int64_t First;
    const TError* Above;     // nullptr for the first row
    const TError* TwoAbove;  // nullptr for the first two
    TError* Errors;          // nullptr for the last row
    std::uint8_t* Out;
    int Strength;
    int TransparentIndex;
    TCarry Carry;

    ZV_ALWAYS_INLINE bool IsTransparent(std::int64_t X) const {
        return Transparent != nullptr && Transparent[X - First];
    }

    template <int J, int Step, std::size_t... N>
    ZV_ALWAYS_INLINE static void Gather(const TError* Row, std::int64_t X, int (&S)[3],
                                        std::index_sequence<N...>) {
        auto tap = [&](auto Column) {
            constexpr int k = int(decltype(Column)::value) - KernelReach;
            constexpr int w = K.Weights[J][k + KernelReach];
            if constexpr (w != 0) {
                const TError* e = Row + ErrorAt(X - Step * k);
                S[0] += w * e[0];
                S[1] += w * e[1];
                S[2] += w * e[2];
            }
        };
        (tap(std::integral_constant<std::size_t, N>{}), ...);
    }

    // floor((S P + 50 D) / (100 D)), the numerator above -25600 D as |S| <= 255 D; at P = 100,
    // floor((S + D / 2) / D), which is a shift for a divisor that is a power of two.
    ZV_ALWAYS_INLINE int Correction(int S) const {
        constexpr int d = K.Divisor;
        if (Strength == 100) {
            if constexpr ((d & (d - 1)) == 0) return (S + d / 2) >> std::countr_zero(unsigned(d));
            return int(unsigned(S + d / 2 + 256 * d) / unsigned(d)) - 256;
        }
        return int(unsigned(S * Strength + 50 * d + 25600 * d) / unsigned(100 * d)) - 256;
    }

    // The pixel's value corrected by the errors that reach it, clamped: blue, green, red.
    ZV_ALWAYS_INLINE void Corrected(std::int64_t X, int (&V)[3]) const {
        int s[3];
        for (int c = 0; c < 3; ++c)
            s[c] = K.Weights[0][KernelReach + 1] * Carry.Previous[c] +
                   K.Weights[0][KernelReach + 2] * Carry.BeforePrevious[c];
        if (Above != nullptr)
            Gather<1, AboveDir>(Above, X, s, std::make_index_sequence<2 * KernelReach + 1>{});
        if (TwoAbove != nullptr)
            Gather<2, Dir>(TwoAbove, X, s, std::make_index_sequence<2 * KernelReach + 1>{});
        const std::uint8_t* pixel = Colours + 3 * (X - First);
        for (int c = 0; c < 3; ++c)
            V[c] = std::clamp(pixel[c] + Correction(s[c]), 0, 255);
    }

    ZV_ALWAYS_INLINE void Record(std::int64_t X, const int (&E)[3], int Index) {
        Out[X] = std::uint8_t(Index);
        if (Errors != nullptr) {
            TError* e = Errors + ErrorAt(X);
            e[0] = TError(E[0]);
            e[1] = TError(E[1]);
            e[2] = TError(E[2]);
        }
        for (int c = 0; c < 3; ++c) {
            Carry.BeforePrevious[c] = Carry.Previous[c];
            Carry.Previous[c] = E[c];
        }
    }

    ZV_ALWAYS_INLINE void Chosen(std::int64_t X, const int (&V)[3], const TZvNearestEntry& Entry) {
        const int e[3] = {V[0] - Entry.Blue, V[1] - Entry.Green, V[2] - Entry.Red};
        Record(X, e, Entry.Index);
    }

    ZV_ALWAYS_INLINE void Skipped(std::int64_t X) {
        const int none[3] = {0, 0, 0};
        Record(X, none, TransparentIndex);
    }
};

// Both take the span as a copy of their own, so that its fields stay in registers while the results are
// written; they return the errors carried to the next span.
template <const TZvDiffusionKernel& K, int Dir, int AboveDir>
TCarry RunSpan(TSpan<K, Dir, AboveDir> Span, std::int64_t Count, const TZvPaletteSearch& Search) {
    std::int64_t x = Dir > 0 ? Span.First : Span.First + Count - 1;
    for (std::int64_t n = 0; n < Count; ++n, x += Dir) {
        if (Span.IsTransparent(x)) {
            Span.Skipped(x);
            continue;
        }
        int v[3];
        Span.Corrected(x, v);
        Span.Chosen(x, v, Search.EntryOf(Search.IndexOf(v[2], v[1], v[0])));
    }
    return Span.Carry;
}

#if defined(ZV_NEAREST_SSE41)
// Weight times V, lane by lane, with shifts where they do.
template <int W>
__attribute__((target("sse4.1"), always_inline)) inline __m128i Weighted(__m128i V) {
    if constexpr (W == 1) return V;
    if constexpr ((W & (W - 1)) == 0) return _mm_slli_epi32(V, std::countr_zero(unsigned(W)));
    if constexpr (W == 3 || W == 5) return _mm_add_epi32(_mm_slli_epi32(V, W == 3 ? 1 : 2), V);
    if constexpr (W == 7) return _mm_sub_epi32(_mm_slli_epi32(V, 3), V);
    return _mm_mullo_epi32(V, _mm_set1_epi32(W));
}

// Division by D of every numerator below 767 D as a multiplication and a shift, in 32 bits.
constexpr int DivisionShift = 22;
template <int D>
constexpr std::uint32_t DivisionMultiplier = (std::uint32_t(1) << DivisionShift) / D + 1;

template <int D>
constexpr bool DividesEveryNumerator() {
    for (std::uint64_t n = 0; n < 767 * D; ++n)
        if (n * DivisionMultiplier<D> >= std::uint64_t(1) << 32 ||
            (n * DivisionMultiplier<D>) >> DivisionShift != n / D)
            return false;
    return true;
}

// Sum plus the weighted errors of tap Tap of row J (scanned in direction Step) for four channel values in a
// row: Row points at the errors of the first of them.
template <const TZvDiffusionKernel& K, int J, int Step, int Tap>
__attribute__((target("sse4.1"), always_inline)) inline __m128i AddTap(__m128i Sum, const TError* Row) {
    constexpr int w = K.Weights[J][Tap + KernelReach];
    if constexpr (w == 0) return Sum;
    const __m128i e =
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Row - 3 * Step * Tap)));
    return _mm_add_epi32(Sum, Weighted<w>(e));
}

template <const TZvDiffusionKernel& K, int J, int Step, std::size_t... N>
__attribute__((target("sse4.1"), always_inline)) inline __m128i AddRow(__m128i Sum, const TError* Row,
                                                                       std::index_sequence<N...>) {
    ((Sum = AddTap<K, J, Step, int(N) - KernelReach>(Sum, Row)), ...);
    return Sum;
}

template <const TZvDiffusionKernel& K, int J, int Step>
ZV_ALWAYS_INLINE int RowSum(const TError* Row) {
    int sum = 0;
    for (int k = -KernelReach; k <= KernelReach; ++k)
        sum += K.Weights[J][k + KernelReach] * Row[-3 * Step * k];
    return sum;
}

// A full-strength span with the search of SSE4.1 (TZvNearestColor::NearestEntry), for squared RGB. What does
// not wait for the pixels before it on its row (the colour, the rounding and the errors of the rows above)
// is summed first for the whole span, four channel values at a time in memory order; then each pixel in
// scan order adds the errors of the one or two before it, each channel in a register of its own, and is
// looked up.
template <const TZvDiffusionKernel& K, int Dir, int AboveDir>
struct TFastSpan {
    static constexpr int d = K.Divisor;
    static constexpr bool shift = (d & (d - 1)) == 0;
    static_assert(shift || DividesEveryNumerator<d>(), "the multiplication must divide every numerator");
    static constexpr int w1 = K.Weights[0][KernelReach + 1];
    static constexpr int w2 = K.Weights[0][KernelReach + 2];
    // floor((S + d / 2) / d) + colour = floor((S + d / 2 + d colour) / d); for a divisor that is no power
    // of two the numerator is made positive with 256 d more (below 767 d, as |S| <= 255 d).
    static constexpr int Rounding = d / 2 + (shift ? 0 : 256 * d);

    // Where the pixel at hand finds its early sums (blue, green, red) and whether it is transparent, and
    // where its index and errors go: each steps a pixel on in the scan direction.
    const int* Sums;
    const std::uint8_t* Transparent;  // nullptr: no pixel of the span is
    std::uint8_t* Out;
    TError* Errors;
    int TransparentIndex;
    int Previous[3];
    int BeforePrevious[3];

    // Early holds room for the span's 3 Count sums; the errors of a last row go to Scratch, of as many.
    __attribute__((target("sse4.1"), always_inline))
    TFastSpan(const TSpan<K, Dir, AboveDir>& S, std::int64_t Count, int* Early, TError* Scratch)
        : Sums(Early + (Dir > 0 ? 0 : 3 * (Count - 1))),
          Transparent(S.Transparent == nullptr ? nullptr : S.Transparent + (Dir > 0 ? 0 : Count - 1)),
          Out(S.Out + (Dir > 0 ? S.First : S.First + Count - 1)),
          Errors(S.Errors != nullptr ? S.Errors + ErrorAt(Dir > 0 ? S.First : S.First + Count - 1)
                                     : Scratch + (Dir > 0 ? 0 : 3 * (Count - 1))),
          TransparentIndex(S.TransparentIndex),
          Previous{S.Carry.Previous[0], S.Carry.Previous[1], S.Carry.Previous[2]},
          BeforePrevious{S.Carry.BeforePrevious[0], S.Carry.BeforePrevious[1], S.Carry.BeforePrevious[2]} {
        const TError* above = S.Above != nullptr ? S.Above + ErrorAt(S.First) : nullptr;
        const TError* twoAbove = S.TwoAbove != nullptr ? S.TwoAbove + ErrorAt(S.First) : nullptr;
        if (above == nullptr)
            SumEarly<false, false>(S.Colours, above, twoAbove, 3 * Count, Early);
        else if (twoAbove == nullptr)
            SumEarly<true, false>(S.Colours, above, twoAbove, 3 * Count, Early);
        else
            SumEarly<true, true>(S.Colours, above, twoAbove, 3 * Count, Early);
    }

    template <bool HasAbove, bool HasTwoAbove>
    __attribute__((target("sse4.1"), always_inline)) static void SumEarly(const std::uint8_t* Colours,
                                                                          const TError* Above,
                                                                          const TError* TwoAbove,
                                                                          std::int64_t Values, int* Early) {
        constexpr auto taps = std::make_index_sequence<2 * KernelReach + 1>{};
        const __m128i rounding = _mm_set1_epi32(Rounding);
        const std::int64_t whole = Values & ~std::int64_t(3);
        for (std::int64_t i = 0; i < whole; i += 4) {
            std::int32_t colours;
            std::memcpy(&colours, Colours + i, sizeof colours);
            __m128i sum = _mm_add_epi32(Weighted<d>(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(colours))), rounding);
            if constexpr (HasAbove) sum = AddRow<K, 1, AboveDir>(sum, Above + i, taps);
            if constexpr (HasTwoAbove) sum = AddRow<K, 2, Dir>(sum, TwoAbove + i, taps);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Early + i), sum);
        }
        for (std::int64_t i = whole; i < Values; ++i) {
            int sum = d * Colours[i] + Rounding;
            if constexpr (HasAbove) sum += RowSum<K, 1, AboveDir>(Above + i);
            if constexpr (HasTwoAbove) sum += RowSum<K, 2, Dir>(TwoAbove + i);
            Early[i] = sum;
        }
    }

    __attribute__((always_inline)) static int Correct(int Numerator) {
        const int q = shift ? Numerator >> std::countr_zero(unsigned(d))
                            : int((std::uint32_t(Numerator) * DivisionMultiplier<d>) >> DivisionShift) - 256;
        return q < 0 ? 0 : q > 255 ? 255 : q;
    }

    // Each channel spelled out, so that each stays in a register of its own; AnyTransparent: whether
    // Transparent is to be looked at.
    template <bool AnyTransparent>
    __attribute__((target("sse4.1"), always_inline)) void Step(const TZvNearestColor& Nearest) {
        int eb = 0, eg = 0, er = 0;
        if (AnyTransparent && *Transparent) {
            *Out = std::uint8_t(TransparentIndex);
        } else {
            const int vb = Correct(Sums[0] + w1 * Previous[0] + w2 * BeforePrevious[0]);
            const int vg = Correct(Sums[1] + w1 * Previous[1] + w2 * BeforePrevious[1]);
            const int vr = Correct(Sums[2] + w1 * Previous[2] + w2 * BeforePrevious[2]);
            const TZvNearestEntry entry = Nearest.NearestEntry(vr, vg, vb);
            *Out = std::uint8_t(entry.Index);
            eb = vb - entry.Blue;
            eg = vg - entry.Green;
            er = vr - entry.Red;
        }
        Errors[0] = TError(eb);
        Errors[1] = TError(eg);
        Errors[2] = TError(er);
        BeforePrevious[0] = Previous[0];
        BeforePrevious[1] = Previous[1];
        BeforePrevious[2] = Previous[2];
        Previous[0] = eb;
        Previous[1] = eg;
        Previous[2] = er;
        Sums += 3 * Dir;
        if constexpr (AnyTransparent) Transparent += Dir;
        Out += Dir;
        Errors += 3 * Dir;
    }

    TCarry Carry() const {
        TCarry carry;
        std::copy(Previous, Previous + 3, carry.Previous);
        std::copy(BeforePrevious, BeforePrevious + 3, carry.BeforePrevious);
        return carry;
    }
};

template <const TZvDiffusionKernel& K, int Dir, int AboveDir>
__attribute__((target("sse4.1"))) TCarry RunSpanSse41(TSpan<K, Dir, AboveDir> Span, std::int64_t Count,
                                                      const TZvNearestColor& Nearest) {
    if (Span.Strength != 100) {
        std::int64_t x = Dir > 0 ? Span.First : Span.First + Count - 1;
        for (std::int64_t n = 0; n < Count; ++n, x += Dir) {
            if (Span.IsTransparent(x)) {
                Span.Skipped(x);
                continue;
            }
            int v[3];
            Span.Corrected(x, v);
            Span.Chosen(x, v, Nearest.NearestEntry(v[2], v[1], v[0]));
        }
        return Span.Carry;
    }
    int early[3 * Chunk];
    TError scratch[3 * Chunk];
    TCarry carry = Span.Carry;
    for (std::int64_t done = 0; done < Count;) {  // a chunk at a time, for the early sums' room
        const std::int64_t count = std::min(Chunk, Count - done);
        TSpan<K, Dir, AboveDir> part = Span;
        part.First = Dir > 0 ? Span.First + done : Span.First + Count - done - count;
        part.Colours = Span.Colours + 3 * (part.First - Span.First);
        if (part.Transparent != nullptr) part.Transparent += part.First - Span.First;
        part.Carry = carry;
        TFastSpan<K, Dir, AboveDir> fast(part, count, early, scratch);
        if (fast.Transparent != nullptr)
            for (std::int64_t n = 0; n < count; ++n)
                fast.template Step<true>(Nearest);
        else
            for (std::int64_t n = 0; n < count; ++n)
                fast.template Step<false>(Nearest);
        carry = fast.Carry();
        done += count;
    }
    return carry;
}

// Full-strength spans of a chunk each of consecutive rows, left to right, a pixel of each in turn: the
// chains of pixels that wait for each other run side by side. The early sums of every span are made before
// any of them runs, so each span starts at least KernelReach pixels more than a chunk behind the span of
// the row above: every error of the row above that its pixels gather is there.
template <const TZvDiffusionKernel& K, std::size_t... I>
__attribute__((target("sse4.1"))) void RunSpansSideBySideSse41(const TSpan<K, 1, 1>* Spans,
                                                               const TZvNearestColor& Nearest,
                                                               TCarry* Carries, std::index_sequence<I...>) {
    int early[sizeof...(I)][3 * Chunk];
    TError scratch[3 * Chunk];  // only the last row has no row below
    // Either every span has pixels marked transparent or none has: the job has them or not.
    TFastSpan<K, 1, 1> fast[] = {TFastSpan<K, 1, 1>(Spans[I], Chunk, early[I], scratch)...};
    if (((fast[I].Transparent != nullptr) || ...))
        for (std::int64_t n = 0; n < Chunk; ++n)
            (fast[I].template Step<true>(Nearest), ...);
    else
        for (std::int64_t n = 0; n < Chunk; ++n)
            (fast[I].template Step<false>(Nearest), ...);
    ((Carries[I] = fast[I].Carry()), ...);
}
#endif

// Where a row's neighbours and its own results are.
struct TRowPlace {
    const TError* Above;
    const TError* TwoAbove;
    TError* Errors;
    std::uint8_t* Out;
    bool AboveMirrored;  // the row above ran the other way
};

// How far a row in flight has come: Scan * (width + 1) + the pixels done, so that a slot's value only grows
// as its rows follow each other; on a cache line of its own, as each is read by the row below as it is
// written.
struct alignas(64) TProgress {
    std::atomic<std::int64_t> Done{0};
    std::atomic<std::int64_t> WakeAt{0};     // the value the sleeping row below waits for; 0: none sleeps
    std::atomic<std::uint32_t> Sequence{0};  // counts the wake-ups; the sleeper sleeps on it
};

class TDiffusion {
  public:
    TDiffusion(const TZvMapJob& Job, int Threads)
        : FJob(Job),
          FWidth(Job.Width()),
          FRows(Job.Rows()),
          FThreads(Threads),
          FRowsAtOnce(Job.Serpentine ? 1 : RowsSideBySide),
          FSlots(int(std::min<std::int64_t>(FRows - 1, FRowsAtOnce * Threads + 2))),
          FProgressSlots(FRowsAtOnce * Threads + 2),
          FRowErrors(std::size_t(ErrorAt(FWidth + KernelReach + 1))),
          FErrors(std::size_t(std::max(FSlots, 0)) * FRowErrors),
          FProgress(new TProgress[std::size_t(FProgressSlots)]) {}

    template <const TZvDiffusionKernel& K>
    void Run() {
        std::atomic<std::int64_t> nextRow{0};
        std::atomic<std::int64_t> finished{0};
        const std::thread::id caller = std::this_thread::get_id();
        int reported = 0;
        // Each worker takes the next row as it finishes one, so the rows in flight are always the ones
        // right after the last finished. A worker other than the calling one leaves once it has slept
        // more than StallAfter waiting for the rows above in RetireAfterStalls of its rows in a row: the
        // threads have lost their processors to other work for good, and each that does holds up every
        // row below it; a thread held up now and then stays.
        // Once the progress step has raised, no row goes on and no row publishes more than it has done,
        // so that no slot of progress or errors is taken by a later row while one still reads it.
        const auto work = [&](int) {
            const bool reports = std::this_thread::get_id() == caller;
            int stalls = 0;
            for (std::int64_t scan;
                 !FStop.load(std::memory_order_relaxed) && (scan = nextRow.fetch_add(FRowsAtOnce)) < FRows;) {
                std::chrono::steady_clock::duration slept{};
                const int rows = int(std::min<std::int64_t>(FRowsAtOnce, FRows - scan));
                if (!RunRows<K>(scan, rows, slept)) return;
                finished.fetch_add(rows, std::memory_order_relaxed);
                if (!reports) {
                    stalls = slept > StallAfter ? stalls + 1 : 0;
                    if (stalls == RetireAfterStalls) return;
                    continue;
                }
                try {
                    ReportRows(FJob.Progress, finished.load(std::memory_order_relaxed), FRows, reported);
                } catch (...) {
                    StopAll();
                    throw;
                }
            }
        };
        RunParts(FThreads, work, FThreads);
        // A helper that left may have been handed the calling thread's part before the calling thread came
        // to it; whatever rows no one took are the calling thread's now, the others all gone.
        work(0);
        ReportRows(FJob.Progress, FRows, FRows, reported);
    }

  private:
    TError* ErrorsOf(std::int64_t Scan) { return FErrors.data() + std::size_t(Scan % FSlots) * FRowErrors; }
    TProgress& ProgressOf(std::int64_t Scan) const { return FProgress[std::size_t(Scan % FProgressSlots)]; }

    // Stops every row and wakes those asleep, so that they see it. (A sleeper reads its slot's Sequence
    // before it looks at FStop, and the change of Sequence comes after FStop is set: either it sees the
    // stop, or its sleep ends at once.)
    void StopAll() {
        FStop.store(true);
        for (int i = 0; i < FProgressSlots; ++i) {
            FProgress[std::size_t(i)].Sequence.fetch_add(1);
            WakeAll(FProgress[std::size_t(i)].Sequence);
        }
    }

    // Waits until the row above has done its first Pixels pixels: spinning first, as the row above is
    // usually just ahead; asleep when its thread has lost its processor, so as to leave ours to it, until
    // the row above is WakeLead pixels further on (or done), so that rows that fall behind do not sleep
    // and wake at every chunk.
    // False, at once, when the rows have been stopped instead.
    bool WaitForAbove(std::int64_t Scan, std::int64_t Pixels,
                      std::chrono::steady_clock::duration& Slept) const {
        if (Scan == 0 || FThreads == 1) return true;
        const std::int64_t tag = (Scan - 1) * (FWidth + 1);
        TProgress& above = ProgressOf(Scan - 1);
        const auto start = std::chrono::steady_clock::now();
        for (int spins = 1;; ++spins) {
            if (above.Done.load(std::memory_order_acquire) >= tag + Pixels) return true;
            if (FStop.load(std::memory_order_relaxed)) return false;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (spins % 64 == 0 && std::chrono::steady_clock::now() - start > SpinFor) break;
        }
        while (true) {  // arm the wake-up, look once more, sleep unless it has come in between
            const std::uint32_t sequence = above.Sequence.load();
            above.WakeAt.store(tag + std::min(Pixels + WakeLead, FWidth));
            if (above.Done.load() >= tag + Pixels) break;
            if (FStop.load()) return false;
            WaitWhileEqual(above.Sequence, sequence);
        }
        above.WakeAt.store(0);
        Slept += std::chrono::steady_clock::now() - start;
        return true;
    }

    // Publishes that the row has done its first Done pixels, and wakes the row below if it sleeps and the
    // row has come as far as it asked. (The sleeper stores WakeAt before it looks at Done, and the row
    // stores Done before it looks at WakeAt, both in one total order: one of them sees the other.)
    void Publish(std::int64_t Scan, std::int64_t Done) const {
        TProgress& progress = ProgressOf(Scan);
        const std::int64_t value = Scan * (FWidth + 1) + Done;
        progress.Done.store(value);
        const std::int64_t wakeAt = progress.WakeAt.load();
        if (wakeAt != 0 && value >= wakeAt) {
            progress.WakeAt.store(0);
            progress.Sequence.fetch_add(1);
            WakeAll(progress.Sequence);
        }
    }

    // Where the row of scan Scan, memory row Y, finds what it needs and puts its results; its slot of errors
    // made ready: the pads stay zero, and its pixels are all written.
    TRowPlace PlaceOf(std::int64_t Scan, std::int64_t Y) {
        const TRowPlace place{
            Scan >= 1 ? ErrorsOf(Scan - 1) : nullptr, Scan >= 2 ? ErrorsOf(Scan - 2) : nullptr,
            Scan < FRows - 1 ? ErrorsOf(Scan) : nullptr, FJob.Dest + Y * FJob.DestLine, FJob.Serpentine};
        if (place.Errors != nullptr) {
            std::fill(place.Errors, place.Errors + ErrorAt(0), 0);
            std::fill(place.Errors + ErrorAt(FWidth), place.Errors + FRowErrors, 0);
        }
        return place;
    }

    template <const TZvDiffusionKernel& K>
    bool RunRow(std::int64_t Scan, std::chrono::steady_clock::duration& Slept) {
        const std::int64_t y = FJob.PictureRow(Scan);
        const bool backward = FJob.Serpentine && Scan % 2 == 1;
        const TRowPlace place = PlaceOf(Scan, y);
        std::uint8_t colours[3 * Chunk];
        std::uint8_t transparent[Chunk];
        const bool palette = FJob.Source.Header.biBitCount != 24;
        const std::uint8_t* sourceRow = FJob.Source.Bits + y * FJob.SourceLine();
        TCarry carry;
        for (std::int64_t done = 0; done < FWidth;) {
            const std::int64_t count = std::min(Chunk, FWidth - done);
            const std::int64_t first = backward ? FWidth - done - count : done;
            if (!WaitForAbove(Scan, std::min(done + count + KernelReach, FWidth), Slept)) return false;
            const std::uint8_t* c = sourceRow + 3 * first;
            if (palette) {
                ReadColours(FJob.Source, y, first, count, colours);
                c = colours;
            }
            const std::uint8_t* t = nullptr;
            if (FJob.HasTransparency()) {
                ReadTransparency(FJob, y, first, count, c, transparent);
                t = transparent;
            }
            if (!backward && !place.AboveMirrored)
                RunSpanOf<K, 1, 1>(place, c, t, first, count, carry);
            else if (!backward)
                RunSpanOf<K, 1, -1>(place, c, t, first, count, carry);
            else
                RunSpanOf<K, -1, 1>(place, c, t, first, count, carry);
            done += count;
            Publish(Scan, done);
        }
        return true;
    }

    // A row of a group run left to right: where it is, how far it has come, and its chunk's colours.
    struct TGroupRow {
        std::int64_t Y;  // its memory row
        TRowPlace Place;
        TCarry Carry;
        std::int64_t Done = 0;
        std::uint8_t Colours[3 * Chunk];
        std::uint8_t Transparent[Chunk];
    };

    void BeginGroupRow(TGroupRow& Row, std::int64_t Scan) {
        Row.Y = FJob.PictureRow(Scan);
        Row.Place = PlaceOf(Scan, Row.Y);
    }

    // The span of Row's next Count pixels.
    template <const TZvDiffusionKernel& K>
    TSpan<K, 1, 1> GroupSpan(TGroupRow& Row, std::int64_t Count) const {
        const std::uint8_t* c = FJob.Source.Bits + Row.Y * FJob.SourceLine() + 3 * Row.Done;
        if (FJob.Source.Header.biBitCount != 24) {
            ReadColours(FJob.Source, Row.Y, Row.Done, Count, Row.Colours);
            c = Row.Colours;
        }
        const std::uint8_t* t = nullptr;
        if (FJob.HasTransparency()) {
            ReadTransparency(FJob, Row.Y, Row.Done, Count, c, Row.Transparent);
            t = Row.Transparent;
        }
        return {.Colours = c,
                .Transparent = t,
                .First = Row.Done,
                .Above = Row.Place.Above,
                .TwoAbove = Row.Place.TwoAbove,
                .Errors = Row.Place.Errors,
                .Out = Row.Place.Out,
                .Strength = FJob.Strength,
                .TransparentIndex = FJob.TransparentIndex,
                .Carry = Row.Carry};
    }

    // Rows Scan to Scan + N - 1 on this thread, left to right, each a chunk and KernelReach pixels or more
    // behind the one above: with the search of SSE4.1 at full strength, while every row has a whole chunk to
    // run, a pixel of each in turn, so that the chains of pixels that wait for each other run side by side;
    // otherwise a chunk of each in turn, from the top.
    template <const TZvDiffusionKernel& K, int N>
    bool RunGroup(std::int64_t Scan, std::chrono::steady_clock::duration& Slept) {
        TGroupRow rows[N];
        for (int i = 0; i < N; ++i)
            BeginGroupRow(rows[i], Scan + i);
        const bool together = FJob.Strength == 100 && FJob.Search.Rgb() != nullptr && HasEntrySearch();
        while (rows[N - 1].Done < FWidth) {
            std::int64_t counts[N];
            bool whole = true;
            for (int i = 0; i < N; ++i) {
                // A row's chunk goes with those above once the row above has done the chunk and the
                // KernelReach pixels after it (or is done).
                const bool due =
                    i == 0 || rows[i - 1].Done >= std::min(rows[i].Done + Chunk + KernelReach, FWidth);
                counts[i] = due ? std::min(Chunk, FWidth - rows[i].Done) : 0;
                whole = whole && counts[i] == Chunk;
            }
            if (counts[0] > 0 &&
                !WaitForAbove(Scan, std::min(rows[0].Done + counts[0] + KernelReach, FWidth), Slept))
                return false;
            TSpan<K, 1, 1> spans[N];
            for (int i = 0; i < N; ++i)
                spans[i] = GroupSpan<K>(rows[i], counts[i]);
#if defined(ZV_NEAREST_SSE41)
            if (together && whole) {
                TCarry carries[N];
                RunSpansSideBySideSse41(spans, *FJob.Search.Rgb(), carries, std::make_index_sequence<N>{});
                for (int i = 0; i < N; ++i)
                    rows[i].Carry = carries[i];
            } else
#endif
            {
                for (int i = 0; i < N; ++i)
                    rows[i].Carry = RunSpanWith(spans[i], counts[i]);
            }
            for (int i = 0; i < N; ++i)
                if (counts[i] > 0) Publish(Scan + i, rows[i].Done += counts[i]);
        }
        return true;
    }

    template <const TZvDiffusionKernel& K>
    bool RunRows(std::int64_t Scan, int Rows, std::chrono::steady_clock::duration& Slept) {
        return Rows == RowsSideBySide ? RunGroup<K, RowsSideBySide>(Scan, Slept) : RunRow<K>(Scan, Slept);
    }

    static bool HasEntrySearch() {
#if defined(ZV_NEAREST_SSE41)
        return TZvNearestColor::HasEntrySearch();
#else
        return false;
#endif
    }

    // Count pixels of Span with the fastest search the job allows.
    template <const TZvDiffusionKernel& K, int Dir, int AboveDir>
    TCarry RunSpanWith(const TSpan<K, Dir, AboveDir>& Span, std::int64_t Count) const {
#if defined(ZV_NEAREST_SSE41)
        if (FJob.Search.Rgb() != nullptr && HasEntrySearch())
            return RunSpanSse41(Span, Count, *FJob.Search.Rgb());
#endif
        return RunSpan(Span, Count, FJob.Search);
    }

    template <const TZvDiffusionKernel& K, int Dir, int AboveDir>
    void RunSpanOf(const TRowPlace& Place, const std::uint8_t* Colours, const std::uint8_t* Transparent,
                   std::int64_t First, std::int64_t Count, TCarry& Carry) const {
        TSpan<K, Dir, AboveDir> span{.Colours = Colours,
                                     .Transparent = Transparent,
                                     .First = First,
                                     .Above = Place.Above,
                                     .TwoAbove = Place.TwoAbove,
                                     .Errors = Place.Errors,
                                     .Out = Place.Out,
                                     .Strength = FJob.Strength,
                                     .TransparentIndex = FJob.TransparentIndex,
                                     .Carry = Carry};
        Carry = RunSpanWith(span, Count);
    }

    const TZvMapJob& FJob;
    const std::int64_t FWidth;
    const std::int64_t FRows;
    const int FThreads;
    const int FRowsAtOnce;  // the rows a thread takes at a time
    const int FSlots;       // rows of errors
    const int FProgressSlots;
    // The numbers of a row of errors, its pads included, and a pixel more, as the errors are read four
    // numbers at a time.
    const std::size_t FRowErrors;
    std::vector<TError> FErrors;
    std::unique_ptr<TProgress[]> FProgress;
    std::atomic<bool> FStop{false};  // the progress step has raised
};

// The processors of ours that no other task is running on or waiting for now, from the system's count of
// runnable tasks (this thread among them); every processor when the count cannot be read. Each row of a
// diffusion waits for the row above, so a thread that has to share its processor holds up all rows below
// it: on a machine whose processors are all busy, one thread alone is faster than several. The count is
// of the whole machine: when the process may use only some of its processors, the other tasks are taken to
// be spread evenly over all of them, and only the whole tasks that fall on ours are counted.
int IdleProcessors() {
    const int processors = WorkerCount();
    const int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0) return processors;
    char text[128];
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (length <= 0) return processors;
    text[length] = '\0';
    int running = 0;  // the fourth field: runnable tasks / all tasks
    if (std::sscanf(text, "%*s %*s %*s %d/", &running) != 1 || running < 1) return processors;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    long ours = online;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) ours = std::min<long>(CPU_COUNT(&set), online);
    const long others = online > 0 && ours > 0 ? (running - 1) * ours / online : running - 1;
    return int(std::max<long>(1, processors - others));
}

}  // namespace

void DiffuseImage(const TZvMapJob& Job, const TZvDiffusionKernel& Kernel) {
    // A narrow image gains nothing from threads: each row would wait for the one above at every chunk.
    const int threads =
        Job.Serpentine
            ? 1
            : std::clamp(std::min(MappingThreads(Job, Job.Width() * Job.Rows()), IdleProcessors()), 1,
                         int(std::max<std::int64_t>(1, std::min(Job.Rows(), Job.Width() / (4 * Chunk)))));
    TDiffusion diffusion(Job, Job.Threads > 0 && !Job.Serpentine ? Job.Threads : threads);
    if (&Kernel == &FloydSteinbergKernel) return diffusion.Run<FloydSteinbergKernel>();
    if (&Kernel == &AtkinsonKernel) return diffusion.Run<AtkinsonKernel>();
    if (&Kernel == &JarvisJudiceNinkeKernel) return diffusion.Run<JarvisJudiceNinkeKernel>();
    if (&Kernel == &StuckiKernel) return diffusion.Run<StuckiKernel>();
    if (&Kernel == &BurkesKernel) return diffusion.Run<BurkesKernel>();
    if (&Kernel == &SierraKernel) return diffusion.Run<SierraKernel>();
    if (&Kernel == &Sierra2Kernel) return diffusion.Run<Sierra2Kernel>();
    if (&Kernel == &SierraLiteKernel) return diffusion.Run<SierraLiteKernel>();
    throw EZvDIBAssert("ConvertToPalette: Invalid Dither Mode");
}

}  // namespace zv
