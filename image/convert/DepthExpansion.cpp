// Depth expansion: palette images given more bits per pixel without losing anything. The index
// expansions keep every pixel's index in a wider field; the true-colour expansions replace it with its
// colour from the colour table. Rows keep their stored order and the line padding stays 0.
//
// Pixel x of a 1-bit row is bit 7 - (x mod 8) of byte x / 8; of a 4-bit row the high nibble of byte x / 2
// for even x and the low nibble for odd x; of a 24-bit row bytes 3x .. 3x + 2, blue, green and red.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/convert/ConvertSupport.h"
#include "image/convert/Converters.h"
#include "image/convert/ProcessorExtensions.h"
#include "image/convert/Workers.h"
#include "image/storage/BmpHeaders.h"
#include "platform/system/Streams.h"

namespace zv {

static_assert(std::endian::native == std::endian::little, "the expansion tables are stored in memory order");

namespace {

// One source byte of eight 1-bit pixels as eight bytes of 8-bit pixels, in memory order.
constexpr std::array<std::uint64_t, 256> OneBitToBytes = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i)
            table[b] |= std::uint64_t((b >> (7 - i)) & 1) << (8 * i);
    return table;
}();

// One source byte of eight 1-bit pixels as four bytes of 4-bit pixels, in memory order.
constexpr std::array<std::uint32_t, 256> OneBitToNibbles = [] {
    std::array<std::uint32_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned high = (b >> (7 - 2 * i)) & 1;
            const unsigned low = (b >> (6 - 2 * i)) & 1;
            table[b] |= std::uint32_t(high << 4 | low) << (8 * i);
        }
    return table;
}();

// One source byte of two 4-bit pixels as two bytes of 8-bit pixels, in memory order.
constexpr std::array<std::uint16_t, 256> FourBitToBytes = [] {
    std::array<std::uint16_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = std::uint16_t((b >> 4) | (b & 0x0F) << 8);
    return table;
}();

// Writes the colour of entry v to the three bytes at Dest. Every pixel but a row's last may also write the
// byte after its own, which the next pixel then overwrites: one four-byte store instead of three.
inline void PutColor(std::uint8_t* Dest, const RGBQUAD& Color, bool LastOfRow) {
    if (!LastOfRow) {
        std::memcpy(Dest, &Color, 4);
        return;
    }
    Dest[0] = Color.rgbBlue;
    Dest[1] = Color.rgbGreen;
    Dest[2] = Color.rgbRed;
}

void OneBitRowToFourBit(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Width, const RGBQUAD*) {
    const std::int64_t whole = Width / 8;
    for (std::int64_t i = 0; i < whole; ++i)
        std::memcpy(Dest + 4 * i, &OneBitToNibbles[Source[i]], 4);
    unsigned bits = whole < (Width + 7) / 8 ? Source[whole] : 0;
    std::uint8_t* out = Dest + 4 * whole;
    for (std::int64_t x = 8 * whole; x < Width; ++x, bits <<= 1) {
        const std::uint8_t v = (bits >> 7) & 1;
        if ((x & 1) == 0)
            *out = std::uint8_t(v << 4);
        else
            *out++ |= v;
    }
}

void OneBitRowToEightBit(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Width, const RGBQUAD*) {
    const std::int64_t whole = Width / 8;
    for (std::int64_t i = 0; i < whole; ++i)
        std::memcpy(Dest + 8 * i, &OneBitToBytes[Source[i]], 8);
    unsigned bits = whole < (Width + 7) / 8 ? Source[whole] : 0;
    for (std::int64_t x = 8 * whole; x < Width; ++x, bits <<= 1)
        Dest[x] = (bits >> 7) & 1;
}

void FourBitRowToEightBit(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Width,
                          const RGBQUAD*) {
    const std::int64_t pairs = Width / 2;
    for (std::int64_t i = 0; i < pairs; ++i)
        std::memcpy(Dest + 2 * i, &FourBitToBytes[Source[i]], 2);
    if (Width & 1) Dest[Width - 1] = Source[pairs] >> 4;
}

void OneBitRowToTrueColor(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Width,
                          const RGBQUAD* Colors) {
    std::int64_t x = 0;
    for (; x + 8 < Width; x += 8) {  // whole bytes that do not hold the row's last pixel
        const unsigned bits = Source[x / 8];
        for (int k = 0; k < 8; ++k)
            PutColor(Dest + 3 * (x + k), Colors[(bits >> (7 - k)) & 1], false);
    }
    for (; x < Width; ++x)
        PutColor(Dest + 3 * x, Colors[(Source[x / 8] >> (7 - x % 8)) & 1], x == Width - 1);
}

void FourBitRowToTrueColor(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Width,
                           const RGBQUAD* Colors) {
    const std::int64_t pairs = Width / 2;
    for (std::int64_t i = 0; i < pairs; ++i) {
        PutColor(Dest + 6 * i, Colors[Source[i] >> 4], false);
        PutColor(Dest + 6 * i + 3, Colors[Source[i] & 0x0F], 2 * i + 1 == Width - 1);
    }
    if (Width & 1) PutColor(Dest + 3 * (Width - 1), Colors[Source[pairs] >> 4], true);
}

void EightBitRowToTrueColor(const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Width,
                            const RGBQUAD* Colors) {
    if (Width <= 0) return;
    for (std::int64_t x = 0; x < Width - 1; ++x)
        PutColor(Dest + 3 * x, Colors[Source[x]], false);
    PutColor(Dest + 3 * (Width - 1), Colors[Source[Width - 1]], true);
}

#if defined(__x86_64__)

// The same with byte permutes, 64 pixels at a time, for processors with AVX-512 VBMI: each channel of the
// colour table is a 256-byte table in four registers that two-register permutes index by the low 7 bits,
// the eighth choosing between the two halves; three more permutes interleave the three channels' 64
// bytes into the 192 bytes of the pixels.
constexpr int PermutePixels = 64;

// For output register k (bytes 64k to 64k + 63 of a block): which channel each byte takes, and the
// index into the blue and green channels (green from 64 up), or into the red one.
struct TInterleave {
    std::array<std::array<std::uint8_t, PermutePixels>, 3> BlueGreen{};
    std::array<std::array<std::uint8_t, PermutePixels>, 3> Red{};
    std::array<std::uint64_t, 3> RedBytes{};
};

constexpr TInterleave Interleave = [] {
    TInterleave t{};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < PermutePixels; ++j) {
            const int position = PermutePixels * k + j;
            const int pixel = position / 3;
            const int channel = position % 3;
            t.BlueGreen[k][j] = std::uint8_t(channel == 1 ? PermutePixels + pixel : pixel);
            t.Red[k][j] = std::uint8_t(pixel);
            if (channel == 2) t.RedBytes[k] |= std::uint64_t(1) << j;
        }
    return t;
}();

// The colour table's blue, green and red bytes, each channel a table of its own.
struct alignas(64) TChannelBytes {
    std::uint8_t Channel[3][256];
};

TChannelBytes ChannelBytesOf(const RGBQUAD* Colors) {
    TChannelBytes bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.Channel[0][i] = Colors[i].rgbBlue;
        bytes.Channel[1][i] = Colors[i].rgbGreen;
        bytes.Channel[2][i] = Colors[i].rgbRed;
    }
    return bytes;
}

struct TChannelTables {
    __m512i Quarter[4];
};

[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline __m512i LookUp(
    const TChannelTables& Table, __m512i Indexes, __mmask64 HighHalf) {
    const __m512i low = _mm512_permutex2var_epi8(Table.Quarter[0], Indexes, Table.Quarter[1]);
    const __m512i high = _mm512_permutex2var_epi8(Table.Quarter[2], Indexes, Table.Quarter[3]);
    return _mm512_mask_blend_epi8(HighHalf, low, high);
}

// Bytes holds Colors' channels.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void EightBitRowToTrueColorPermuted(
    const std::uint8_t* Source, std::uint8_t* Dest, std::int64_t Width, const RGBQUAD* Colors,
    const TChannelBytes& Bytes) {
    TChannelTables tables[3];
    for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 4; ++q)
            tables[c].Quarter[q] = _mm512_load_si512(Bytes.Channel[c] + PermutePixels * q);
    __m512i blueGreen[3];
    __m512i red[3];
    for (int k = 0; k < 3; ++k) {
        blueGreen[k] = _mm512_loadu_si512(Interleave.BlueGreen[k].data());
        red[k] = _mm512_loadu_si512(Interleave.Red[k].data());
    }
    std::int64_t x = 0;
    for (; x + PermutePixels <= Width; x += PermutePixels) {
        const __m512i indexes = _mm512_loadu_si512(Source + x);
        const __mmask64 highHalf = _mm512_movepi8_mask(indexes);
        const __m512i blue = LookUp(tables[0], indexes, highHalf);
        const __m512i green = LookUp(tables[1], indexes, highHalf);
        const __m512i redBytes = LookUp(tables[2], indexes, highHalf);
        for (int k = 0; k < 3; ++k) {
            const __m512i out =
                _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(blue, blueGreen[k], green),
                                             Interleave.RedBytes[k], red[k], redBytes);
            _mm512_storeu_si512(Dest + 3 * x + PermutePixels * k, out);
        }
    }
    EightBitRowToTrueColor(Source + x, Dest + 3 * x, Width - x, Colors);
}

#endif

// Calls With with the fastest row expansion of 8 bits to 24 that the processor has, for Colors.
template <class TWith>
void WithEightBitRowToTrueColor(const RGBQUAD* Colors, const TWith& With) {
#if defined(__x86_64__)
    if (UseAvx512Vbmi()) {
        const TChannelBytes bytes = ChannelBytesOf(Colors);
        return With([&](const std::uint8_t* From, std::uint8_t* To, std::int64_t Width, const RGBQUAD* Row) {
            EightBitRowToTrueColorPermuted(From, To, Width, Row, bytes);
        });
    }
#endif
    With(EightBitRowToTrueColor);
}

// The bytes of 24-bit rows written to a stream at a time: well inside the processor's second-level cache.
constexpr std::int64_t WrittenBandBytes = std::int64_t(512) << 10;

// Makes Dest the expansion of Source (already checked) to DestBitCount bits, row by row: ExpandRow(source
// row, destination row, width, colour table).
template <class TExpandRow>
void Expand(const TZvDIBRecord& Source, TZvDIBRecord& Dest, WORD DestBitCount, const TExpandRow& ExpandRow) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, Source.Header.biBitCount);
    const std::int64_t destLine = LineSize(width, DestBitCount);
    TDestinationRecord result(Source, destLine * rows);  // zero-filled: the padding stays 0
    // Bands of rows on the workers: each also takes the first touches of its part of the fresh memory.
    const std::uint8_t* const sourceBits = Source.Bits;
    std::uint8_t* const destBits = result.Bits;
    const RGBQUAD* const colors = Source.Colors;
    RunRowBands(rows, RowBandCount(rows, width), [&](int, std::int64_t firstRow, std::int64_t endRow) {
        for (std::int64_t y = firstRow; y < endRow; ++y)
            ExpandRow(sourceBits + sourceLine * y, destBits + destLine * y, width, colors);
    });
    result.CommitTo(Dest, DestBitCount, BI_RGB, 0);
}

// Writes the bitmap file of Source expanded to 24 bits to Stream, as Expand and the writer make it, a
// band of rows at a time through one buffer that stays in the cache: the 24-bit image never exists whole,
// so the job takes no fresh memory of its size, which costs more than the expansion itself (its first
// touch, and on a virtual machine after a pause the host's supplying it).
template <class TExpandRow>
void WriteExpanded(const TZvDIBRecord& Source, TStream& Stream, const TExpandRow& ExpandRow) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t sourceLine = LineSize(width, Source.Header.biBitCount);
    const std::int64_t destLine = LineSize(width, 24);
    TZvDIBRecord result(Source);  // the header and colour table TDestinationRecord::CommitTo leaves
    result.Header.biBitCount = 24;
    result.Header.biCompression = BI_RGB;
    result.Header.biSizeImage = 0;
    std::uint8_t head[MaxBitmapFileHeadSize];
    Stream.WriteBuffer(head, WriteBitmapFileHead(result, destLine * rows, head));
    const std::int64_t bandRows = std::clamp<std::int64_t>(WrittenBandBytes / destLine, 1, rows);
    std::vector<std::uint8_t> band(std::size_t(bandRows * destLine));  // zero-filled: the padding stays 0
    for (std::int64_t first = 0; first < rows; first += bandRows) {
        const std::int64_t count = std::min(bandRows, rows - first);
        for (std::int64_t y = 0; y < count; ++y)
            ExpandRow(Source.Bits + sourceLine * (first + y), band.data() + destLine * y, width,
                      Source.Colors);
        Stream.WriteBuffer(band.data(), destLine * count);
    }
}

}  // namespace

bool WritesTrueColorExpansion(const TZvDIBRecord& Source) {
    const BITMAPINFOHEADER& h = Source.Header;
    const std::int64_t rows = RowCount(h);
    const std::int64_t line = LineSize(h.biWidth, 24);
    return (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8) && h.biCompression == BI_RGB &&
           rows > 0 && line > 0 && rows <= INT32_MAX / line && HoldsAllRows(Source);
}

void WriteTrueColorExpansion(const TZvDIBRecord& Source, TStream& Stream) {
    switch (Source.Header.biBitCount) {
        case 1:
            RequireSource(Source, 1, BI_RGB,
                          "WriteTrueColorExpansion: Invalid Bitcount & Compression Combination");
            return WriteExpanded(Source, Stream, OneBitRowToTrueColor);
        case 4:
            RequireSource(Source, 4, BI_RGB,
                          "WriteTrueColorExpansion: Invalid Bitcount & Compression Combination");
            return WriteExpanded(Source, Stream, FourBitRowToTrueColor);
        default:
            RequireSource(Source, 8, BI_RGB,
                          "WriteTrueColorExpansion: Invalid Bitcount & Compression Combination");
    }
    WithEightBitRowToTrueColor(Source.Colors,
                               [&](const auto& ExpandRow) { WriteExpanded(Source, Stream, ExpandRow); });
}

void Convert1BitRGBTo4BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 1, BI_RGB, "Convert1BitRGBTo4BitRGB: Invalid Bitcount & Compression Combination");
    Expand(Source, Dest, 4, OneBitRowToFourBit);
}

void Convert1BitRGBTo8BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 1, BI_RGB, "Convert1BitRGBTo8BitRGB: Invalid Bitcount & Compression Combination");
    Expand(Source, Dest, 8, OneBitRowToEightBit);
}

void Convert4BitRGBTo8BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 4, BI_RGB, "Convert4BitRGBTo8BitRGB: Invalid Bitcount & Compression Combination");
    Expand(Source, Dest, 8, FourBitRowToEightBit);
}

void Convert1BitRGBToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 1, BI_RGB, "Convert1BitRGBToTrueColor: Invalid Bitcount & Compression Combination");
    Expand(Source, Dest, 24, OneBitRowToTrueColor);
}

void Convert4BitRGBToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 4, BI_RGB, "Convert4BitRGBToTrueColor: Invalid Bitcount & Compression Combination");
    Expand(Source, Dest, 24, FourBitRowToTrueColor);
}

void Convert8BitRGBToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 8, BI_RGB, "Convert8BitRGBToTrueColor: Invalid Bitcount & Compression Combination");
    WithEightBitRowToTrueColor(Source.Colors,
                               [&](const auto& ExpandRow) { Expand(Source, Dest, 24, ExpandRow); });
}

}  // namespace zv
