// The converters onto fixed palettes: the one-bit masks of a key colour, and the two error-diffusion
// halftones (the 215-colour halftone palette, and black and white).

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/convert/ConvertSupport.h"
#include "image/convert/Converters.h"
#include "image/convert/FutexWaits.h"
#include "image/convert/HalfTonePalette.h"
#include "image/convert/ProcessorExtensions.h"
#include "image/convert/Workers.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"

namespace zv {

namespace {

// ---- One-bit reductions ----------------------------------------------------------------------------

// Writes a one-bit mask of Source: bit 7 - (x mod 8) of byte x div 8 of row y is set when IsKey(row, x)
// says that pixel x of source row y has the key colour. Bits after the last pixel and the line padding
// stay 0.
template <class TIsKey>
void WriteKeyMask(const TZvDIBRecord& Source, TZvDIBRecord& Dest, TIsKey IsKey) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, Source.Header.biBitCount);
    const std::int64_t destLine = LineSize(width, 1);

    TDestinationRecord result(Source, destLine * height);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* source = Source.Bits + y * sourceLine;
        std::uint8_t* dest = result.Bits + y * destLine;
        std::int64_t x0 = 0;
        for (; x0 + 8 <= width; x0 += 8) {
            unsigned bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= unsigned(IsKey(source, x0 + i)) << (7 - i);
            dest[x0 / 8] = std::uint8_t(bits);
        }
        if (x0 < width) {
            unsigned bits = 0;
            for (int i = 0; x0 + i < width; ++i)
                bits |= unsigned(IsKey(source, x0 + i)) << (7 - i);
            dest[x0 / 8] = std::uint8_t(bits);
        }
    }
    result.SetColors(BWPaletteColors, BWPaletteSize);
    result.CommitTo(Dest, 1);
}

// For every colour-table entry (all 256, whatever biClrUsed says): does it have the key colour?
std::array<bool, MaxColorTableEntries> KeyEntries(const TZvDIBRecord& Source, COLORREF KeyColor) {
    std::array<bool, MaxColorTableEntries> isKey{};
    for (int i = 0; i < MaxColorTableEntries; ++i) {
        const RGBQUAD& c = Source.Colors[i];
        isKey[i] = c.rgbRed == GetRValue(KeyColor) && c.rgbGreen == GetGValue(KeyColor) &&
                   c.rgbBlue == GetBValue(KeyColor);
    }
    return isKey;
}

// ---- Halftones -------------------------------------------------------------------------------------

// Both halftones diffuse the same way. Each channel of a pixel is corrected by 12/32 of the error above,
// 12/32 of the error of the pixel just processed and 5/32 of the error above on the side the scan comes
// from, the division truncating towards zero; the error is the output value minus the corrected value.
// Even rows run left to right, odd rows right to left.
//
// Only the error just made feeds the next pixel, so a row goes in two passes over chunks of pixels: a
// vector pass computes what comes from the row above (12 times the error above plus 5 times the diagonal
// one, per channel) for a whole chunk, and the serial pass then carries the one error through the chunk.
// The errors of the row above live in one error row that the serial pass overwrites slot by slot; the
// vector pass of a chunk runs before the serial pass of the chunk before it, while every slot it reads
// still holds the row above. The error row has Width + 2 triples, slots 0 and Width + 1 standing for the
// pixels outside, always 0; an image of one row needs none. Channels are kept in memory order: blue,
// green, red.

constexpr std::int64_t ChunkPixels = 512;

// Every corrected value maps to a level through fixed bands covering -256 to 512. The colour halftone's
// errors never exceed 32 in magnitude (a band's level is within 32 of its ends, and 29/32 of an error is
// passed on), so its corrected values stay within -29 to 284 and its errors fit a signed byte.
constexpr int BandMin = -256;
constexpr int BandMax = 512;
constexpr int BandValueCount = BandMax - BandMin + 1;

// What a corrected value v of one channel gives: the error level - v, minus twelve times it (the next
// pixel's share, negated), and the channel's part of the halftone palette index.
struct TBand {
    std::int16_t MinusTwelveErrors;
    std::int8_t Error;
    std::uint8_t Index;
};
using TBandTable = std::array<TBand, BandValueCount>;

// LowerBounds[n] is the smallest value of band n (band 0 starts at BandMin). The table holds errors only
// for the values a colour halftone can meet.
template <int N>
constexpr TBandTable MakeBands(const int (&LowerBounds)[N], const BYTE (&Levels)[N], int IndexWeight) {
    TBandTable table{};
    int band = 0;
    for (int v = BandMin; v <= BandMax; ++v) {
        while (band + 1 < N && v >= LowerBounds[band + 1])
            ++band;
        const int error = v >= -32 && v <= 288 ? Levels[band] - v : 0;
        table[v - BandMin] = TBand{static_cast<std::int16_t>(-12 * error), static_cast<std::int8_t>(error),
                                   static_cast<std::uint8_t>(band * IndexWeight)};
    }
    return table;
}

// The red band 179 to 230 is one value wider than its neighbours, the green band 193 to 233 one narrower.
constexpr int RedBandStarts[HalfToneRedLevelCount] = {BandMin, 26, 77, 128, 179, 231};
constexpr int GreenBandStarts[HalfToneGreenLevelCount] = {BandMin, 22, 64, 107, 150, 193, 234};
constexpr int BlueBandStarts[HalfToneBlueLevelCount] = {BandMin, 32, 96, 160, 224};

// Blue, green, red.
constexpr TBandTable ChannelBands[3] = {
    MakeBands(BlueBandStarts, HalfToneBlueLevels, HalfToneIndex(0, 0, 1)),
    MakeBands(GreenBandStarts, HalfToneGreenLevels, HalfToneIndex(0, 1, 0)),
    MakeBands(RedBandStarts, HalfToneRedLevels, HalfToneIndex(1, 0, 0))};

static_assert(ChannelBands[2][230 - BandMin].Error == 204 - 230 &&
              ChannelBands[2][231 - BandMin].Error == 24);
static_assert(ChannelBands[1][233 - BandMin].Error == 214 - 233 &&
              ChannelBands[1][234 - BandMin].Error == 21);
static_assert(ChannelBands[0][BandMax - BandMin].Index == 4 &&
              ChannelBands[2][BandMax - BandMin].Index == 175);

// Pixel x of a source row of BitCount bits, as its colour.
template <int BitCount>
[[gnu::always_inline]] inline RGBQUAD SourceColor(const std::uint8_t* Row, std::int64_t x,
                                                  const RGBQUAD* Colors) {
    if constexpr (BitCount == 24) {
        const std::uint8_t* p = Row + 3 * x;
        return RGBQUAD{p[0], p[1], p[2], 0};
    } else if constexpr (BitCount == 8) {
        return Colors[Row[x]];
    } else if constexpr (BitCount == 4) {
        const std::uint8_t pair = Row[x / 2];
        return Colors[(x & 1) != 0 ? pair & 0x0F : pair >> 4];
    } else {
        static_assert(BitCount == 1);
        return Colors[(Row[x / 8] >> (7 - (x & 7))) & 1];
    }
}

// The colour halftone's serial step: the corrected channels through the band tables. It works with the
// negated shares, v - (a + b) / 32 being v + (-a - b) / 32, so that the table row of the source value is
// indexed by the quotient itself. Errors fit a byte, what comes from above 16 bits.
struct TColorKernel {
    using TError = std::int8_t;
    using TAbove = std::int16_t;
    static constexpr int ShareSign = -1;

    std::uint8_t* Row;
    // Minus twelve times each channel's last error; 64 bits wide, as the quotient that indexes the table.
    std::int64_t MinusTwelve[3] = {0, 0, 0};

    void StartRow(std::uint8_t* DestRow) {
        Row = DestRow;
        MinusTwelve[0] = MinusTwelve[1] = MinusTwelve[2] = 0;
    }

    // Channel K of value Value: stores its error and gives its part of the index.
    template <int K>
    [[gnu::always_inline]] unsigned Channel(int Value, const TAbove* MinusAbove, TError* Error) {
        const TBand* bandsFromValue = ChannelBands[K].data() + (Value - BandMin);
        // Held in a register, so that the quotient goes straight into the load's address instead of first
        // being added to the value.
        asm("" : "+r"(bandsFromValue));
        const TBand& band = bandsFromValue[(std::int64_t(MinusAbove[K]) + MinusTwelve[K]) / 32];
        MinusTwelve[K] = band.MinusTwelveErrors;
        Error[K] = band.Error;
        return band.Index;
    }

    [[gnu::always_inline]] void Pixel(std::int64_t x, const RGBQUAD& c, const TAbove* MinusAbove,
                                      TError* Error) {
        const unsigned index = Channel<0>(c.rgbBlue, MinusAbove, Error) +
                               Channel<1>(c.rgbGreen, MinusAbove, Error) +
                               Channel<2>(c.rgbRed, MinusAbove, Error);
        Row[x] = std::uint8_t(index);
    }

    void StartChunk(std::int64_t, std::int64_t) {}
    void EndChunk(std::int64_t, std::int64_t) {}
};

// The black-and-white halftone's serial step: white when the corrected colour sums to 384 or more. Its
// errors reach 2720 in magnitude and take 16 bits, what comes from above 32. Each pixel's choice goes as
// a byte, all ones for white, into a buffer of the chunk, in the order of the output's bits (the first
// pixel of a byte at its end); the chunk's bytes are gathered from it when the chunk is done.
struct TBlackWhiteKernel {
    using TError = std::int16_t;
    using TAbove = std::int32_t;
    static constexpr int ShareSign = 1;

    std::uint8_t* Row;
    std::uint8_t* Choices;  // ChunkPixels + 16 bytes
    std::uint8_t* ChunkChoices = nullptr;
    int Twelve[3] = {0, 0, 0};

    explicit TBlackWhiteKernel(std::uint8_t* ChoiceBuffer) : Choices(ChoiceBuffer) {}

    void StartRow(std::uint8_t* DestRow) {
        Row = DestRow;
        Twelve[0] = Twelve[1] = Twelve[2] = 0;
    }

    // Chunks start at a multiple of 8 pixels. The last byte's pixels past High gather as black.
    void StartChunk(std::int64_t Low, std::int64_t High) {
        ChunkChoices = Choices - Low;
        const std::int64_t bytes = (High - Low + 7) / 8;
        std::fill(Choices + 8 * (bytes - 1), Choices + 8 * bytes, std::uint8_t(0));
    }

    // The sums are grouped so that the chain from one pixel's quotients to the next one's is short: the
    // quotients' sum against the source's, then the next quotient, whatever depends on the source
    // alone being ready before.
    [[gnu::always_inline]] void Pixel(std::int64_t x, const RGBQUAD& c, const TAbove* Above, TError* Error) {
        const int q0 = (Above[0] + Twelve[0]) / 32;
        const int q1 = (Above[1] + Twelve[1]) / 32;
        const int q2 = (Above[2] + Twelve[2]) / 32;
        // The corrected colour c - q sums to 384 or more.
        const int sourceSum = c.rgbBlue + c.rgbGreen + c.rgbRed;
        const int white = ((q0 + q1) + (q2 - (sourceSum - 383))) >> 31;  // all ones or 0
        const int output = white & 255;
        const int twelveOutput = white & (12 * 255);
        Twelve[0] = twelveOutput + 12 * (q0 - c.rgbBlue);
        Twelve[1] = twelveOutput + 12 * (q1 - c.rgbGreen);
        Twelve[2] = twelveOutput + 12 * (q2 - c.rgbRed);
        Error[0] = std::int16_t(output + q0 - c.rgbBlue);
        Error[1] = std::int16_t(output + q1 - c.rgbGreen);
        Error[2] = std::int16_t(output + q2 - c.rgbRed);
        ChunkChoices[x ^ 7] = std::uint8_t(white);
    }

    void EndChunk(std::int64_t Low, std::int64_t High) {
        const std::int64_t bytes = (High - Low + 7) / 8;
        std::uint8_t* out = Row + Low / 8;
        std::int64_t i = 0;
#if defined(__SSE2__)
        for (; i < bytes; i += 2) {
            const __m128i choices = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Choices + 8 * i));
            const unsigned bits = unsigned(_mm_movemask_epi8(choices));
            out[i] = std::uint8_t(bits);
            if (i + 1 < bytes) out[i + 1] = std::uint8_t(bits >> 8);
        }
#endif
        for (; i < bytes; ++i) {
            unsigned bits = 0;
            for (int k = 0; k < 8; ++k)
                bits |= unsigned(Choices[8 * i + k] >> 7) << k;
            out[i] = std::uint8_t(bits);
        }
    }
};

// What comes from the row above for pixels Low to High - 1, three values a pixel from Out[0]:
// Sign * (12 * Errors[x + 1] + 5 * Errors[x + 1 - Step]) per channel.
template <int Sign>
void AboveShares(const std::int8_t* Errors, std::int64_t Low, std::int64_t High, int Step,
                 std::int16_t* Out) {
    const std::int8_t* above = Errors + 3 * (Low + 1);
    const std::int8_t* behind = Errors + 3 * (Low + 1 - Step);
    const std::int64_t n = 3 * (High - Low);
    std::int64_t j = 0;
#if defined(__SSE2__)
    const __m128i twelve = _mm_set1_epi16(12 * Sign);
    const __m128i five = _mm_set1_epi16(5 * Sign);
    for (; j + 16 <= n; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(behind + j));
        // Sign-extended by putting each byte in the high half of a word and shifting it down.
        const __m128i aLow = _mm_srai_epi16(_mm_unpacklo_epi8(a, a), 8);
        const __m128i aHigh = _mm_srai_epi16(_mm_unpackhi_epi8(a, a), 8);
        const __m128i bLow = _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
        const __m128i bHigh = _mm_srai_epi16(_mm_unpackhi_epi8(b, b), 8);
        const __m128i low = _mm_add_epi16(_mm_mullo_epi16(aLow, twelve), _mm_mullo_epi16(bLow, five));
        const __m128i high = _mm_add_epi16(_mm_mullo_epi16(aHigh, twelve), _mm_mullo_epi16(bHigh, five));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + j), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + j + 8), high);
    }
#endif
    for (; j < n; ++j)
        Out[j] = std::int16_t(Sign * (12 * above[j] + 5 * behind[j]));
}

template <int Sign>
void AboveShares(const std::int16_t* Errors, std::int64_t Low, std::int64_t High, int Step,
                 std::int32_t* Out) {
    const std::int16_t* above = Errors + 3 * (Low + 1);
    const std::int16_t* behind = Errors + 3 * (Low + 1 - Step);
    const std::int64_t n = 3 * (High - Low);
    std::int64_t j = 0;
#if defined(__SSE2__)
    // 12 for the word above, 5 for the one behind.
    const __m128i weights = _mm_set1_epi32(int(std::uint16_t(12 * Sign)) | (5 * Sign) << 16);
    for (; j + 8 <= n; j += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(behind + j));
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + j), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + j + 4), high);
    }
#endif
    for (; j < n; ++j)
        Out[j] = Sign * (12 * above[j] + 5 * behind[j]);
}

// The pixels of chunk Chunk of a row in the scan direction Step, as the range [Low, High). Chunks start
// at multiples of ChunkPixels in both directions.
template <int Step>
void ChunkRange(std::int64_t Width, std::int64_t Chunk, std::int64_t& Low, std::int64_t& High) {
    Low = (Step > 0 ? Chunk : (Width - 1) / ChunkPixels - Chunk) * ChunkPixels;
    High = std::min(Width, Low + ChunkPixels);
}

// Diffuses one row in the scan direction Step. Errors is the error row (the row above's errors on entry,
// this row's on return), or nil for an image of one row.
template <int BitCount, int Step, class TKernel>
void DiffuseRow(const std::uint8_t* Source, const RGBQUAD* Colors, std::int64_t Width,
                typename TKernel::TError* Errors, TKernel& RowKernel) {
    // A copy of its own, so that the stores of bytes cannot make the state go through memory.
    TKernel kernel = RowKernel;
    using TError = typename TKernel::TError;
    using TAbove = typename TKernel::TAbove;
    alignas(16) TAbove above[2][3 * ChunkPixels];
    TError discarded[3];
    const std::int64_t chunks = (Width + ChunkPixels - 1) / ChunkPixels;
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (Errors == nullptr)
        std::fill(&above[0][0], &above[0][0] + 3 * ChunkPixels, TAbove(0));
    else {
        ChunkRange<Step>(Width, 0, low, high);
        AboveShares<TKernel::ShareSign>(Errors, low, high, Step, above[0]);
    }
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        const TAbove* shares = above[Errors == nullptr ? 0 : chunk & 1];
        if (Errors != nullptr && chunk + 1 < chunks) {
            std::int64_t nextLow = 0;
            std::int64_t nextHigh = 0;
            ChunkRange<Step>(Width, chunk + 1, nextLow, nextHigh);
            AboveShares<TKernel::ShareSign>(Errors, nextLow, nextHigh, Step, above[(chunk + 1) & 1]);
        }
        ChunkRange<Step>(Width, chunk, low, high);
        // This row's errors go into the error row, or all into one discarded triple.
        const std::int64_t first = Step > 0 ? low : high - 1;
        TError* error = Errors != nullptr ? Errors + 3 * (first + 1) : discarded;
        const std::int64_t errorStep = Errors != nullptr ? 3 * Step : 0;
        kernel.StartChunk(low, high);
        for (std::int64_t x = first; x != (Step > 0 ? high : low - 1); x += Step, error += errorStep)
            kernel.Pixel(x, SourceColor<BitCount>(Source, x, Colors), shares + 3 * (x - low), error);
        kernel.EndChunk(low, high);
    }
}

#if defined(__x86_64__)

// ---- The black-and-white halftone with its chain in one vector register ----------------------------
//
// For processors with AVX2. The three channels of a pixel travel together as the 32-bit lanes 0 to 2 of
// one register, lane 3 always 0. Only the quotients, the white test on their sum and the choice between
// the next pixel's two possible sums wait for the last error; what comes from the colour and the row
// above is computed beside that chain in the same loop, where the processor runs it ahead. The error row
// holds a slot of four 16-bit values a pixel (blue, green, red, 0), read and written whole; pixel x has
// slot x + 1, and slots 0 and Width + 1 stand for the pixels outside, always 0. Each pixel reads the slot
// of the next one in the scan, which still holds the row above, before it writes its own; the diagonal
// is the slot read by the pixel before.

struct alignas(8) TErrorSlot {
    std::int16_t Channel[4];
};

[[gnu::target("avx2"), gnu::always_inline]] inline __m128i LoadSlot(const TErrorSlot* Slot) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Slot));
}

// Sums of 12 times the 16-bit values of Above and 5 times those of Diagonal, as 32-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i AboveSums(__m128i Above, __m128i Diagonal) {
    return _mm_madd_epi16(_mm_unpacklo_epi16(Above, Diagonal), _mm_set1_epi32(12 | 5 << 16));
}

// Pixel x's colour as the bytes blue, green, red, 0 at the start of a register.
template <int BitCount>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i ColorBytes(const std::uint8_t* Row, std::int64_t x,
                                                                      std::int64_t Width,
                                                                      const RGBQUAD* Colors) {
    const __m128i colorBytes = _mm_setr_epi32(0xFFFFFF, 0, 0, 0);
    if constexpr (BitCount == 24) {
        // Four bytes at once, but for the row's last pixel, whose fourth byte may lie past the pixels.
        const std::uint8_t* p = Row + 3 * x;
        if (x + 1 < Width) return _mm_and_si128(_mm_loadu_si32(p), colorBytes);
        return _mm_cvtsi32_si128(
            int(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16));
    } else {
        const RGBQUAD color = SourceColor<BitCount>(Row, x, Colors);
        return _mm_and_si128(_mm_loadu_si32(&color), colorBytes);
    }
}

template <int BitCount, int Step>
[[gnu::target("avx2")]] void DiffuseBlackWhiteRow(const std::uint8_t* Source, const RGBQUAD* Colors,
                                                  std::int64_t Width, const TErrorSlot* Above,
                                                  TErrorSlot* Errors, TBlackWhiteKernel& Kernel) {
    const __m128i twelveWhite = _mm_setr_epi32(12 * 255, 12 * 255, 12 * 255, 0);
    const __m128i whiteLevel = _mm_setr_epi32(255, 255, 255, 0);
    const __m128i threshold = _mm_set1_epi32(383);
    const std::int64_t chunks = (Width + ChunkPixels - 1) / ChunkPixels;
    std::int64_t low = 0;
    std::int64_t high = 0;
    ChunkRange<Step>(Width, 0, low, high);
    const std::int64_t start = Step > 0 ? 0 : Width - 1;
    __m128i above = LoadSlot(Above + start + 1);
    // The corrected sums of the pixel at hand, 12 and 5 times the errors above and on the diagonal plus
    // 12 times the last error, per lane.
    __m128i sums = AboveSums(above, LoadSlot(Above + start + 1 - Step));
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        ChunkRange<Step>(Width, chunk, low, high);
        Kernel.StartChunk(low, high);
        std::uint8_t* const choices = Kernel.ChunkChoices;
        const std::int64_t end = Step > 0 ? high : low - 1;
        for (std::int64_t x = Step > 0 ? low : high - 1; x != end; x += Step) {
            // Beside the chain: the colour, its sum less 383 in every lane, and the next pixel's sums
            // from the row above less 12 times this colour, with 12 * 255 more should this pixel be white.
            const __m128i bytes = ColorBytes<BitCount>(Source, x, Width, Colors);
            const __m128i color = _mm_cvtepu8_epi16(bytes);
            const __m128i colorSum =
                _mm_sub_epi32(_mm_broadcastd_epi32(_mm_sad_epu8(bytes, _mm_setzero_si128())), threshold);
            const __m128i nextAbove = LoadSlot(Above + x + Step + 1);  // or an outside slot
            const __m128i next = AboveSums(_mm_sub_epi16(nextAbove, color), above);
            above = nextAbove;
            __m128i nextWhite = _mm_add_epi32(next, twelveWhite);
            asm("" : "+x"(nextWhite));  // ready before the quotients, not added to them one after the other

            // The quotients, truncated towards zero.
            const __m128i q = _mm_sign_epi32(_mm_srli_epi32(_mm_abs_epi32(sums), 5), sums);
            // White when the colour minus the quotients sums to 384 or more: in every lane k,
            // q[k] + q[k + 1] < colour sum - 383 - q[k + 2].
            const __m128i pair = _mm_add_epi32(q, _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 0, 2, 1)));
            const __m128i rest = _mm_sub_epi32(colorSum, _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 1, 0, 2)));
            const __m128i white = _mm_cmpgt_epi32(rest, pair);
            const __m128i twelveQ = _mm_add_epi32(_mm_slli_epi32(q, 3), _mm_slli_epi32(q, 2));
            sums = _mm_blendv_epi8(_mm_add_epi32(twelveQ, next), _mm_add_epi32(twelveQ, nextWhite), white);

            // The error, the output less the corrected colour, into this pixel's slot.
            const __m128i output = _mm_add_epi32(_mm_and_si128(white, whiteLevel), q);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Errors + x + 1),
                             _mm_sub_epi16(_mm_packs_epi32(output, output), color));
            choices[x ^ 7] = std::uint8_t(_mm_cvtsi128_si32(white));
        }
        Kernel.EndChunk(low, high);
    }
}

// Up to this width the error rows take turns, as the colour halftone's do; past it one row is read and
// overwritten in place, each slot read before it is written.
constexpr std::int64_t MaxAlternatingWidth = std::int64_t(1) << 20;

template <int BitCount>
void DiffuseBlackWhite(const TZvDIBRecord& Source, TZvDIBRecord& Result, std::int64_t DestLine,
                       TBlackWhiteKernel& Kernel) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, BitCount);
    const bool alternate = width <= MaxAlternatingWidth;
    std::vector<TErrorSlot> slots(std::size_t(width + 2) * (alternate ? 2 : 1), TErrorSlot{});
    TErrorSlot* const rows[2] = {slots.data(), slots.data() + (alternate ? width + 2 : 0)};
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* source = Source.Bits + y * sourceLine;
        const TErrorSlot* above = rows[(y + 1) & 1];
        TErrorSlot* errors = rows[y & 1];
        Kernel.StartRow(Result.Bits + y * DestLine);
        if (y % 2 == 0)
            DiffuseBlackWhiteRow<BitCount, +1>(source, Source.Colors, width, above, errors, Kernel);
        else
            DiffuseBlackWhiteRow<BitCount, -1>(source, Source.Colors, width, above, errors, Kernel);
    }
}

#endif

// ---- The colour halftone, a thread per channel ------------------------------------------------------
//
// The three channels never mix: each one's errors and levels depend on that channel alone, and the index is
// the sum of the three channels' parts. Where there are threads enough, each channel runs on one of its
// own, writing its parts into a ring of rows, and the calling thread adds the rings up into the result
// row by row. No byte depends on how many threads ran.
//
// Each channel keeps two error rows of Width + 2 signed bytes (pixel x in slot x + 1, slots 0 and
// Width + 1 standing for the pixels outside, always 0). They take turns: one holds the errors of the row
// above while the other takes those of the row at hand, so that no load of the row above waits on a
// store into the same row (a load of a byte next to one just stored is held up until the store is done).
//
// The truncated quotient goes into a table's index instead of being computed: with t the negated sum of
// the shares (12 times the error above, 12 times the last one, 5 times the diagonal one) and v the source
// value, the corrected value v + trunc(t / 32) is the integer part of u / 32 for u = 32 v + t, plus 31
// when t is negative. The table of minus twelve times the error holds every u, 32 entries per corrected
// value, so that only the choice of the 31 and one load wait for the last error; the error itself and the
// index part come from u / 32.

// The corrected values a colour halftone can meet lie within -29 to 284.
constexpr int CorrectedMin = -32;
constexpr int CorrectedMax = 288;
constexpr int CorrectedCount = CorrectedMax - CorrectedMin + 1;

struct TLevelChoice {
    std::int8_t Error;
    std::uint8_t Index;
};

struct TChannelChain {
    std::int16_t MinusTwelve[32 * CorrectedCount];  // by 32 (corrected value - CorrectedMin) + 0 to 31
    TLevelChoice Choice[CorrectedCount];            // by corrected value - CorrectedMin
};

constexpr TChannelChain MakeChannelChain(const TBandTable& Bands) {
    TChannelChain chain{};
    for (int v = CorrectedMin; v <= CorrectedMax; ++v) {
        const TBand& band = Bands[v - BandMin];
        for (int r = 0; r < 32; ++r)
            chain.MinusTwelve[32 * (v - CorrectedMin) + r] = band.MinusTwelveErrors;
        chain.Choice[v - CorrectedMin] = TLevelChoice{band.Error, band.Index};
    }
    return chain;
}

// Blue, green, red.
constexpr TChannelChain ChannelChains[3] = {
    MakeChannelChain(ChannelBands[0]), MakeChannelChain(ChannelBands[1]), MakeChannelChain(ChannelBands[2])};

// Channel K of pixel x of a source row.
template <int BitCount, int K>
[[gnu::always_inline]] inline std::int64_t SourceChannel(const std::uint8_t* Row, std::int64_t x,
                                                         const RGBQUAD* Colors) {
    if constexpr (BitCount == 24) return Row[3 * x + K];
    const RGBQUAD color = SourceColor<BitCount>(Row, x, Colors);
    return K == 0 ? color.rgbBlue : K == 1 ? color.rgbGreen : color.rgbRed;
}

// Diffuses channel K over one row in the scan direction Step: the row above's errors in Above, this
// row's into Errors, the index parts into Parts.
template <int BitCount, int K, int Step>
void DiffuseChannelRow(const std::uint8_t* Source, const RGBQUAD* Colors, std::int64_t Width,
                       const std::int8_t* Above, std::int8_t* Errors, std::uint8_t* Parts) {
    const TChannelChain& chain = ChannelChains[K];
    std::int64_t minusTwelve = 0;  // minus twelve times the last error
    for (std::int64_t x = Step > 0 ? 0 : Width - 1; x != (Step > 0 ? Width : -1); x += Step) {
        const std::int64_t minusAbove =
            -(12 * std::int64_t(Above[x + 1]) + 5 * std::int64_t(Above[x + 1 - Step]));
        const std::int16_t* const low =
            chain.MinusTwelve +
            (32 * (SourceChannel<BitCount, K>(Source, x, Colors) - CorrectedMin) + minusAbove);
        const std::int16_t* const row = minusTwelve < -minusAbove ? low + 31 : low;
        const std::int64_t u = (row - chain.MinusTwelve) + minusTwelve;
        minusTwelve = row[minusTwelve];
        const TLevelChoice choice = chain.Choice[u >> 5];
        Errors[x + 1] = choice.Error;
        Parts[x] = choice.Index;
    }
}

// A count of rows that one thread raises and others wait for, on a cache line of its own. A waiter that
// has to sleep asks to be woken only once a later count is reached, so that the thread raising it makes a
// system call once for many rows. Sleepers sleep on a count of the wake-ups, which every wake-up raises:
// one that asked and was then overtaken by another's lower request, already used, finds it raised and
// asks again instead of sleeping on.
struct alignas(64) TRowCount {
    std::atomic<std::uint32_t> Rows{0};
    std::atomic<std::uint32_t> WakeAt{0};  // the least count a sleeper waits for; 0: none sleeps
    std::atomic<std::uint32_t> Wakes{0};

    void Publish(std::uint32_t Count) {
        Rows.store(Count);
        const std::uint32_t wakeAt = WakeAt.load();
        if (wakeAt != 0 && wakeAt <= Count) {
            WakeAt.store(0);
            Wakes.fetch_add(1);
            WakeAll(Wakes);
        }
    }

    // Returns once Rows has reached Count: spinning for about the time of a few rows, then asleep until
    // Rows has reached Later, at least Count and at most the last count to be published.
    void WaitFor(std::uint32_t Count, std::uint32_t Later) {
        for (int spin = 0; spin < 2048; ++spin) {
            if (Rows.load(std::memory_order_acquire) >= Count) return;
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        for (;;) {
            const std::uint32_t wakes = Wakes.load();
            std::uint32_t wakeAt = WakeAt.load();
            while ((wakeAt == 0 || wakeAt > Later) && !WakeAt.compare_exchange_weak(wakeAt, Later)) {
            }
            if (Rows.load() >= Later) return;
            WaitWhileEqual(Wakes, wakes);
        }
    }
};

// A thread per channel and the calling thread adding up. On fewer threads one of them would run two chains,
// or a chain and the adding up, which is slower than the one loop that carries all three.
constexpr int SharedChannelThreads = 4;
// Below this many pixels, or above this width, the colour halftone runs on one thread.
constexpr std::int64_t MinSharedPixels = std::int64_t(1) << 18;
constexpr std::int64_t MaxSharedWidth = std::int64_t(1) << 16;
// The rows of index parts a channel may run ahead of the adding up: about 1 MiB.
constexpr std::int64_t RingBytes = std::int64_t(1) << 20;
// The rows a sleeping thread lets go by before it is woken.
constexpr std::uint32_t WakeRows = 16;

template <int BitCount>
class TChannelThreads {
  public:
    TChannelThreads(const TZvDIBRecord& Source, TZvDIBRecord& Result, std::int64_t DestLine)
        : FSource(Source),
          FResult(Result),
          FDestLine(DestLine),
          FWidth(Source.Header.biWidth),
          FHeight(RowCount(Source.Header)),
          FRingRows(std::max<std::int64_t>(4, RingBytes / FWidth)),
          FErrors(6 * std::size_t(FWidth + 2), 0),
          FRings(3 * std::size_t(FRingRows * FWidth), 0) {}

    // False when not every thread could be started; the result is then untouched.
    bool Run() {
        std::thread channels[3];
        int started = 0;
        for (; started < 3; ++started) {
            try {
                channels[started] = std::thread([this, started] { RunChannel(started); });
            } catch (...) {
                break;
            }
        }
        FGo.Publish(started == 3 ? GoRun : GoStop);
        if (started == 3) AddUp();
        for (int k = 0; k < started; ++k)
            channels[k].join();
        return started == 3;
    }

  private:
    static constexpr std::uint32_t GoRun = 1;
    static constexpr std::uint32_t GoStop = 2;

    // What a sleeper waiting for Count asks to be woken at: WakeRows later, but no later than Reachable,
    // the count that the threads it waits for can reach without it.
    static std::uint32_t WakeAtRow(std::int64_t Count, std::int64_t Reachable) {
        return std::uint32_t(std::min(Count + WakeRows, Reachable));
    }

    std::uint8_t* RingRow(int K, std::int64_t y) {
        return FRings.data() + (K * FRingRows + y % FRingRows) * FWidth;
    }

    // Channel K's error row for image row y; the row above's errors are in that of row y + 1.
    std::int8_t* ErrorRow(int K, std::int64_t y) { return FErrors.data() + (2 * K + (y & 1)) * (FWidth + 2); }

    void RunChannel(int K) {
        FGo.WaitFor(GoRun, GoRun);
        if (FGo.Rows.load() != GoRun) return;
        switch (K) {
            case 0:
                return RunChannel<0>();
            case 1:
                return RunChannel<1>();
            default:
                return RunChannel<2>();
        }
    }

    template <int K>
    void RunChannel() {
        const std::int64_t sourceLine = LineSize(FWidth, BitCount);
        for (std::int64_t y = 0; y < FHeight; ++y) {
            // The ring's row that y takes has been added up; the adding up can reach this channel's row.
            if (y >= FRingRows)
                FAdded.WaitFor(std::uint32_t(y - FRingRows + 1), WakeAtRow(y - FRingRows + 1, y));
            const std::uint8_t* source = FSource.Bits + y * sourceLine;
            const std::int8_t* above = ErrorRow(K, y + 1);
            std::int8_t* errors = ErrorRow(K, y);
            if (y % 2 == 0)
                DiffuseChannelRow<BitCount, K, +1>(source, FSource.Colors, FWidth, above, errors,
                                                   RingRow(K, y));
            else
                DiffuseChannelRow<BitCount, K, -1>(source, FSource.Colors, FWidth, above, errors,
                                                   RingRow(K, y));
            FDone[K].Publish(std::uint32_t(y + 1));
        }
    }

    void AddUp() {
        for (std::int64_t y = 0; y < FHeight; ++y) {
            for (TRowCount& done : FDone)
                done.WaitFor(std::uint32_t(y + 1), WakeAtRow(y + 1, std::min(y + FRingRows, FHeight)));
            const std::uint8_t* __restrict blue = RingRow(0, y);
            const std::uint8_t* __restrict green = RingRow(1, y);
            const std::uint8_t* __restrict red = RingRow(2, y);
            std::uint8_t* __restrict dest = FResult.Bits + y * FDestLine;
            for (std::int64_t x = 0; x < FWidth; ++x)
                dest[x] = std::uint8_t(blue[x] + green[x] + red[x]);
            FAdded.Publish(std::uint32_t(y + 1));
        }
    }

    const TZvDIBRecord& FSource;
    TZvDIBRecord& FResult;
    const std::int64_t FDestLine;
    const std::int64_t FWidth;
    const std::int64_t FHeight;
    const std::int64_t FRingRows;
    std::vector<std::int8_t> FErrors;  // two rows per channel
    std::vector<std::uint8_t> FRings;  // FRingRows rows per channel
    TRowCount FGo;
    TRowCount FDone[3];
    TRowCount FAdded;
};

// The colour halftone on a thread per channel where that is worth it; false when it has not run.
template <int BitCount>
bool DiffuseColorOnThreads(const TZvDIBRecord& Source, TZvDIBRecord& Result, std::int64_t DestLine) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    if (WorkerCount() < SharedChannelThreads || height < 2 || width > MaxSharedWidth ||
        width * height < MinSharedPixels)
        return false;
    TChannelThreads<BitCount> threads(Source, Result, DestLine);
    return threads.Run();
}

// Runs the error diffusion over every row of Source into Result's pixel memory (rows of DestLine bytes).
template <int BitCount, class TKernel>
void Diffuse(const TZvDIBRecord& Source, TZvDIBRecord& Result, std::int64_t DestLine, TKernel& Kernel) {
    using TError = typename TKernel::TError;
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t height = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, BitCount);
    std::vector<TError> errorRow(height > 1 ? 3 * std::size_t(width + 2) : 0);
    TError* const errors = height > 1 ? errorRow.data() : nullptr;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* source = Source.Bits + y * sourceLine;
        Kernel.StartRow(Result.Bits + y * DestLine);
        if (y % 2 == 0)
            DiffuseRow<BitCount, +1>(source, Source.Colors, width, errors, Kernel);
        else
            DiffuseRow<BitCount, -1>(source, Source.Colors, width, errors, Kernel);
    }
}

// Calls Run with the source's bit count as a constant; false for a bit count no halftone reads.
template <class TRun>
bool WithSourceDepth(WORD BitCount, const TRun& Run) {
    switch (BitCount) {
        case 1:
            return Run(std::integral_constant<int, 1>{}), true;
        case 4:
            return Run(std::integral_constant<int, 4>{}), true;
        case 8:
            return Run(std::integral_constant<int, 8>{}), true;
        case 24:
            return Run(std::integral_constant<int, 24>{}), true;
        default:
            return false;
    }
}

template <class TKernel>
void DiffuseAnyDepth(const TZvDIBRecord& Source, TZvDIBRecord& Result, std::int64_t DestLine, TKernel& Kernel,
                     const char* InvalidBitCount) {
    bool done = false;
    if constexpr (std::is_same_v<TKernel, TColorKernel>)
        WithSourceDepth(Source.Header.biBitCount,
                        [&](auto Depth) { done = DiffuseColorOnThreads<Depth()>(Source, Result, DestLine); });
#if defined(__x86_64__)
    // An image of one row, which needs no error row, takes the portable loop.
    if constexpr (std::is_same_v<TKernel, TBlackWhiteKernel>)
        if (!done && UseAvx2() && RowCount(Source.Header) > 1)
            done = WithSourceDepth(Source.Header.biBitCount, [&](auto Depth) {
                DiffuseBlackWhite<Depth()>(Source, Result, DestLine, Kernel);
            });
#endif
    if (!done)
        DIBAssert(WithSourceDepth(Source.Header.biBitCount,
                                  [&](auto Depth) { Diffuse<Depth()>(Source, Result, DestLine, Kernel); }),
                  InvalidBitCount);
}

// The checks both halftones make before they obtain anything.
void CheckHalfToneSource(const TZvDIBRecord& Source, const char* InvalidFormat) {
    DIBAssert(Source.Header.biCompression == BI_RGB, InvalidFormat);
    DIBAssert(!IsHeldBitCount(Source.Header.biBitCount) || HoldsAllRows(Source), InvalidFormat);
}

}  // namespace

void ConvertTrueColorTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor) {
    RequireSource(Source, 24, AnyCompression, "ConvertTrueColorTo1BitRGB: Invalid Bitcount");
    const std::uint8_t red = GetRValue(KeyColor);
    const std::uint8_t green = GetGValue(KeyColor);
    const std::uint8_t blue = GetBValue(KeyColor);
    WriteKeyMask(Source, Dest, [=](const std::uint8_t* row, std::int64_t x) {
        const std::uint8_t* p = row + 3 * x;
        return (p[0] == blue) & (p[1] == green) & (p[2] == red);
    });
}

void Convert8BitTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor) {
    RequireSource(Source, 8, BI_RGB, "Convert8BitTo1BitRGB: Invalid Bitcount or Compression");
    const auto isKey = KeyEntries(Source, KeyColor);
    WriteKeyMask(Source, Dest, [&](const std::uint8_t* row, std::int64_t x) { return isKey[row[x]]; });
}

void Convert4BitRGBTo1BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest, COLORREF KeyColor) {
    RequireSource(Source, 4, BI_RGB, "Convert4BitRGBTo1BitRGB: Invalid Bitcount");
    const auto isKey = KeyEntries(Source, KeyColor);
    WriteKeyMask(Source, Dest, [&](const std::uint8_t* row, std::int64_t x) {
        const std::uint8_t pair = row[x / 2];
        return isKey[(pair >> (4 * (~x & 1))) & 0x0F];  // the high nibble for even x
    });
}

void ConvertToHalfTone(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    CheckHalfToneSource(Source, "ConvertToHalfTone: Invalid DIB Format");
    const std::int64_t destLine = LineSize(Source.Header.biWidth, 8);
    TDestinationRecord result(Source, destLine * RowCount(Source.Header));
    TColorKernel kernel;
    DiffuseAnyDepth(Source, result, destLine, kernel, "ConvertToHalfTone: Invalid Bit Count");
    RGBQUAD palette[HalfTonePaletteSize];
    FillHalfTonePalette(palette);
    result.SetColors(palette, HalfTonePaletteSize);  // entries 215 to 255 keep the source's values
    result.CommitTo(Dest, 8);
}

void ConvertToHalfToneBW(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    CheckHalfToneSource(Source, "ConvertToHalfToneBW: Invalid DIB Format");
    const std::int64_t destLine = LineSize(Source.Header.biWidth, 1);
    TDestinationRecord result(Source, destLine * RowCount(Source.Header));
    alignas(16) std::uint8_t choices[ChunkPixels + 16] = {};
    TBlackWhiteKernel kernel(choices);
    DiffuseAnyDepth(Source, result, destLine, kernel, "ConvertToHalfToneBW: Invalid Bit Count");
    result.SetColors(BWPaletteColors, BWPaletteSize);
    result.CommitTo(Dest, 1);
}

}  // namespace zv
