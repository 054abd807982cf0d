// The run-length codecs of the bitmap format: RLE8 (biCompression 1) and RLE4 (biCompression 2).
//
// A stream is a sequence of byte pairs. (n, v) with n from 1 to 255 is an encoded run of n pixels; a first
// byte 0 is an escape whose second byte is 0 for end of line, 1 for end of bitmap, 2 for a delta (dx, dy
// follow, unsigned), and 3 to 255 for an absolute run of that many pixels, whose data is padded to an even
// number of bytes.
//
// The decoders check every code before they write, so that no code can write outside its row, and they
// read no byte beyond the source's pixel memory. The encoders produce a stream only when it fits, with its
// end of bitmap, in the size of the uncompressed pixels.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/convert/ConvertSupport.h"
#include "image/convert/Converters.h"
#include "image/convert/Workers.h"
#include "platform/system/LargeMemory.h"

namespace zv {

namespace {

using RleCode::Delta;
using RleCode::EndOfBitmap;
using RleCode::EndOfLine;
using RleCode::Escape;

// ---------------------------------------------------------------------------------------------------------
// Decoding

// Reads codes from a source's pixel memory; running out raises EZvDIBInvalidDIB with the decoder's message.
class TRleReader {
  public:
    TRleReader(const TZvDIBRecord& Source, const char* EndMessage)
        : FPosition(Source.Bits),
          FEnd(Source.Bits == nullptr || Source.Size <= 0 ? Source.Bits : Source.Bits + Source.Size),
          FEndMessage(EndMessage) {}

    // Reads on from Position, a place in the same stream that an earlier reader reached.
    TRleReader(const TZvDIBRecord& Source, const char* EndMessage, const std::uint8_t* Position)
        : TRleReader(Source, EndMessage) {
        FPosition = Position;
    }

    // The next Count bytes of the stream.
    const std::uint8_t* Take(std::size_t Count) {
        if (std::size_t(FEnd - FPosition) < Count) throw EZvDIBInvalidDIB(FEndMessage);
        const std::uint8_t* bytes = FPosition;
        FPosition += Count;
        return bytes;
    }

    // Where the next code starts, and the bytes from there to the end.
    const std::uint8_t* Here() const { return FPosition; }
    std::size_t Left() const { return std::size_t(FEnd - FPosition); }

    // The end of the source's pixel memory.
    const std::uint8_t* End() const { return FEnd; }

  private:
    const std::uint8_t* FPosition;
    const std::uint8_t* FEnd;
    const char* FEndMessage;
};

// Every code writes at or after the position of the code before it, in its row or a later one, so the
// bytes from a code's first byte to the end of the pixel memory are still the zeros of fresh memory. A
// code of at most 16 bytes is therefore written in one 16-byte store of its bytes followed by zeros,
// wherever 16 bytes are left; longer ones in 16-byte stores, the last ending where the code ends.

#if defined(__SSE2__)
// From byte 16 - n on: n bytes of all ones, then zeros.
alignas(16) constexpr std::uint8_t LeadingBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline __m128i FirstBytes(__m128i Bytes, std::size_t Count) {
    return _mm_and_si128(Bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(LeadingBytes + 16 - Count)));
}
#endif

// Count bytes of Value at Out, in fresh memory that ends at End.
inline void FillFresh(std::uint8_t* Out, std::size_t Count, std::uint8_t Value, const std::uint8_t* End) {
#if defined(__SSE2__)
    const __m128i value = _mm_set1_epi8(static_cast<char>(Value));
    if (Count > 16) {
        for (std::size_t i = 0; i + 16 < Count; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), value);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Count - 16), value);
        return;
    }
    if (End - Out >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), FirstBytes(value, Count));
        return;
    }
#endif
    (void)End;
    std::memset(Out, Value, Count);
}

// Count bytes from Data at Out, in fresh memory that ends at End; the source's memory ends at DataEnd.
inline void CopyFresh(std::uint8_t* Out, const std::uint8_t* Data, std::size_t Count, const std::uint8_t* End,
                      const std::uint8_t* DataEnd) {
#if defined(__SSE2__)
    if (Count > 16) {
        for (std::size_t i = 0; i + 16 < Count; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + Count - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + Count - 16)));
        return;
    }
    if (End - Out >= 16 && DataEnd - Data >= 16) {
        const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), FirstBytes(data, Count));
        return;
    }
#endif
    (void)End;
    (void)DataEnd;
    std::memcpy(Out, Data, Count);
}

// How the two decoders differ: the pixels' layout in a row, the codes' bounds and the messages.
struct TRle8Rows {
    static constexpr WORD BitCount = 8;
    static constexpr const char* EndOfData = "Convert8BitRLETo8BitRGB: Unexpected End of RLE Data";
    static constexpr const char* BadEndOfLine = "Convert8BitRLETo8BitRGB: Bad RLE Data 1";
    static constexpr const char* BadDelta = "Convert8BitRLETo8BitRGB: Bad RLE Data 2";
    static constexpr const char* BadAbsolute = "Convert8BitRLETo8BitRGB: Bad RLE Data 3";
    static constexpr const char* BadEncoded = "Convert8BitRLETo8BitRGB: Bad RLE Data 4";

    // The columns a code may fill.
    static std::int64_t Bound(std::int64_t Width) { return Width; }
    // The bytes of an absolute run of Count pixels, padded to an even number.
    static std::size_t DataBytes(std::uint8_t Count) { return (Count + 1u) / 2 * 2; }

    static void Run(std::uint8_t* Row, std::int64_t X, std::uint8_t Count, std::uint8_t Value,
                    const std::uint8_t* End) {
        FillFresh(Row + X, Count, Value, End);
    }
    static void Data(std::uint8_t* Row, std::int64_t X, std::uint8_t Count, const std::uint8_t* Data,
                     const std::uint8_t* End, const std::uint8_t* DataEnd) {
        CopyFresh(Row + X, Data, Count, End, DataEnd);
    }
};

// RLE4 pixels are nibbles: column p lies in byte p / 2 of its row, in the high nibble for even p. A pixel
// at even p sets the whole byte (its low nibble becomes 0); one at odd p is ORed into the byte. In a row
// of odd width a code may also fill the low nibble beyond the last pixel.
struct TRle4Rows {
    static constexpr WORD BitCount = 4;
    static constexpr const char* EndOfData = "Convert4BitRLETo4BitRGB: Unexpected End of RLE Data";
    static constexpr const char* BadEndOfLine = "Convert4BitRLETo4BitRGB: Bad RLE Data 5";
    static constexpr const char* BadDelta = "Convert4BitRLETo4BitRGB: Bad RLE Data 6";
    static constexpr const char* BadAbsolute = "Convert4BitRLETo4BitRGB: Bad RLE Data 7";
    static constexpr const char* BadEncoded = "Convert4BitRLETo4BitRGB: Bad RLE Data 8";

    static std::int64_t Bound(std::int64_t Width) { return (Width + 1) / 2 * 2; }
    // Two pixels a byte, the data padded to an even number of bytes.
    static std::size_t DataBytes(std::uint8_t Count) { return (4u * Count + 15) / 16 * 2; }

    // Pixel j of an encoded run takes the high nibble of Value for even j and the low nibble for odd j.
    static void Run(std::uint8_t* Row, std::int64_t X, std::int64_t Count, std::uint8_t Value,
                    const std::uint8_t* End) {
        std::uint8_t* out = Row + X / 2;
        std::uint8_t pattern = Value;
        if (X & 1) {
            *out++ |= Value >> 4;
            --Count;
            pattern = std::uint8_t(Value << 4 | Value >> 4);  // the run goes on with its low nibble
        }
        FillFresh(out, std::size_t(Count / 2), pattern, End);
        if (Count & 1) out[Count / 2] = pattern & 0xF0;
    }

    // Pixel i of an absolute run takes the high nibble of Data[i / 2] for even i and its low nibble for odd
    // i.
    static void Data(std::uint8_t* Row, std::int64_t X, std::int64_t Count, const std::uint8_t* Data,
                     const std::uint8_t* End, const std::uint8_t* DataEnd) {
        std::uint8_t* out = Row + X / 2;
        if ((X & 1) == 0) {
            CopyFresh(out, Data, std::size_t(Count / 2), End, DataEnd);
            if (Count & 1) out[Count / 2] = Data[Count / 2] & 0xF0;
            return;
        }
        out[0] |= Data[0] >> 4;
        const std::int64_t rest = Count - 1;
        for (std::int64_t k = 1; k <= rest / 2; ++k)
            out[k] = std::uint8_t(Data[k - 1] << 4 | Data[k] >> 4);
        if (rest & 1) out[rest / 2 + 1] = std::uint8_t(Data[rest / 2] << 4);
    }
};

// Decodes Source's stream into fresh pixel memory, row 0 first, and makes Dest the uncompressed image.
// Pixels that no code reaches stay 0.
template <class TRows>
void Decode(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t bound = TRows::Bound(width);
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, TRows::BitCount);
    TDestinationRecord result(Source, line * rows);

    TRleReader stream(Source, TRows::EndOfData);
    std::uint8_t* const bits = result.Bits;
    const std::uint8_t* const end = bits + result.Size;
    std::uint8_t* row = bits;
    std::int64_t x = 0;
    std::int64_t y = 0;
    for (;;) {
        const std::uint8_t* code = stream.Take(2);
        const std::uint8_t first = code[0];
        const std::uint8_t second = code[1];
        if (first != Escape) {
            if (x + first > bound || y >= rows) throw EZvDIBInvalidDIB(TRows::BadEncoded);
            TRows::Run(row, x, first, second, end);
            x += first;
        } else if (second == EndOfLine) {
            x = 0;
            ++y;
            if (y > rows) throw EZvDIBInvalidDIB(TRows::BadEndOfLine);
            row = bits + line * y;
        } else if (second == EndOfBitmap) {
            break;
        } else if (second == Delta) {
            const std::uint8_t* offset = stream.Take(2);
            x += offset[0];
            y += offset[1];
            if (x > bound || y > rows) throw EZvDIBInvalidDIB(TRows::BadDelta);
            row = bits + line * y;
        } else {
            if (x + second > bound || y >= rows) throw EZvDIBInvalidDIB(TRows::BadAbsolute);
            const std::uint8_t* data = stream.Take(TRows::DataBytes(second));
            TRows::Data(row, x, second, data, end, stream.End());
            x += second;
        }
    }
    result.CommitTo(Dest, TRows::BitCount, BI_RGB, 0);
}

// The codecs that share rows out cut them into more bands than workers, so that a worker slowed down (by
// other processes or by its page faults) takes fewer of them.
constexpr int BandsPerWorker = 4;

int RowBandsFor(int Workers, std::int64_t Rows) {
    return Workers <= 1 ? 1 : int(std::min<std::int64_t>(BandsPerWorker * Workers, Rows));
}

// ---------------------------------------------------------------------------------------------------------
// Decoding RLE8 straight into 24-bit pixels
//
// The result is the one that decoding to 8 bits and then expanding to 24 bits gives: every pixel that a
// code sets takes its index's colour from the colour table, every pixel that no code reaches takes the
// colour of index 0, and the line padding stays 0. The stream is read twice when the rows are shared out:
// a first reading checks every code, in order, with the 8-bit decoder's messages, and notes where each
// band of rows begins in the stream; then every band paints its own rows, and takes the first touches of
// its part of the fresh memory, on a worker of its own.

// The colour of each index as 16 pixels of three bytes: a run of up to 16 pixels is one copy of 48 bytes.
constexpr std::int64_t PatternPixels = 16;
constexpr std::int64_t PatternBytes = 3 * PatternPixels;

struct TColorPatterns {
    alignas(16) std::uint8_t Bytes[256][PatternBytes];
};

void MakeColorPatterns(TColorPatterns& Patterns, const RGBQUAD* Colors) {
    for (int v = 0; v < 256; ++v)
        for (std::int64_t p = 0; p < PatternPixels; ++p) {
            Patterns.Bytes[v][3 * p] = Colors[v].rgbBlue;
            Patterns.Bytes[v][3 * p + 1] = Colors[v].rgbGreen;
            Patterns.Bytes[v][3 * p + 2] = Colors[v].rgbRed;
        }
}

// A place in the stream: the next code, and the pixel it starts at.
struct TRlePlace {
    const std::uint8_t* Code = nullptr;
    std::int64_t X = 0;
    std::int64_t Y = 0;
};

// When the next 16 bytes of the stream are eight encoded runs of at most Room pixels in all, takes them and
// returns their pixels; otherwise 0. With no escape among them, only the last run's end can pass a bound.
inline std::int64_t EightEncodedRuns(TRleReader& Stream, std::int64_t Room) {
#if defined(__SSE2__)
    if (Stream.Left() < 16) return 0;
    const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Stream.Here()));
    const __m128i counts = _mm_and_si128(codes, _mm_set1_epi16(0x00FF));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(counts, _mm_setzero_si128())) != 0) return 0;
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    const std::int64_t run = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    if (run > Room) return 0;
    Stream.Take(16);
    return run;
#else
    (void)Stream;
    (void)Room;
    return 0;
#endif
}

// Follows the codes from At to the end of bitmap with every check of the 8-bit decoder, and tells Pixels
// what they do: Run(x, count, index) and Data(x, count, indexes) for the codes that set pixels,
// Move(x, y, to x, to y, next code) for an end of line or a delta, which stops the reading when it gives
// false, and End(x, y, the end-of-bitmap code). A reading that sets no pixels (TPixels::SetsNoPixels)
// takes eight encoded runs at once where it can.
template <class TPixels>
void FollowRle8(TRleReader& Stream, TRlePlace At, std::int64_t Width, std::int64_t Rows, TPixels& Pixels) {
    std::int64_t x = At.X;
    std::int64_t y = At.Y;
    int single = 0;  // codes to follow one at a time before the next try of eight at once
    for (;;) {
        if constexpr (TPixels::SetsNoPixels) {
            if (single > 0) {
                --single;
            } else {
                const std::int64_t run = y < Rows ? EightEncodedRuns(Stream, Width - x) : 0;
                if (run > 0) {
                    x += run;
                    continue;
                }
                single = 7;
            }
        }
        const std::uint8_t* code = Stream.Take(2);
        const std::uint8_t first = code[0];
        const std::uint8_t second = code[1];
        if (first != Escape) {
            if (x + first > Width || y >= Rows) throw EZvDIBInvalidDIB(TRle8Rows::BadEncoded);
            Pixels.Run(x, first, second);
            x += first;
        } else if (second == EndOfLine) {
            if (y + 1 > Rows) throw EZvDIBInvalidDIB(TRle8Rows::BadEndOfLine);
            if (!Pixels.Move(x, y, 0, y + 1, Stream.Here())) return;
            x = 0;
            ++y;
        } else if (second == EndOfBitmap) {
            Pixels.End(x, y, code);
            return;
        } else if (second == Delta) {
            const std::uint8_t* offset = Stream.Take(2);
            const std::int64_t toX = x + offset[0];
            const std::int64_t toY = y + offset[1];
            if (toX > Width || toY > Rows) throw EZvDIBInvalidDIB(TRle8Rows::BadDelta);
            if (!Pixels.Move(x, y, toX, toY, Stream.Here())) return;
            x = toX;
            y = toY;
        } else {
            if (x + second > Width || y >= Rows) throw EZvDIBInvalidDIB(TRle8Rows::BadAbsolute);
            const std::uint8_t* data = Stream.Take(TRle8Rows::DataBytes(second));
            Pixels.Data(x, second, data);
            x += second;
        }
    }
}

// The first reading: sets no pixel, and notes for every band the place where its rows begin, the place
// after the code that first reaches one of them (or the end of bitmap, for bands that no code reaches).
class TBandStarts {
  public:
    static constexpr bool SetsNoPixels = true;

    TBandStarts(const std::uint8_t* Stream, const std::int64_t* FirstRows, int Bands, TRlePlace* Starts)
        : FFirstRows(FirstRows), FBands(Bands), FStarts(Starts) {
        Note(TRlePlace{Stream, 0, 0});
    }

    void Run(std::int64_t, std::uint8_t, std::uint8_t) {}
    void Data(std::int64_t, std::uint8_t, const std::uint8_t*) {}
    bool Move(std::int64_t, std::int64_t, std::int64_t ToX, std::int64_t ToY, const std::uint8_t* Next) {
        Note(TRlePlace{Next, ToX, ToY});
        return true;
    }
    void End(std::int64_t X, std::int64_t Y, const std::uint8_t* Code) {
        while (FNoted < FBands)
            FStarts[FNoted++] = TRlePlace{Code, X, Y};
    }

  private:
    void Note(const TRlePlace& Place) {
        while (FNoted < FBands && FFirstRows[FNoted] <= Place.Y)
            FStarts[FNoted++] = Place;
    }

    const std::int64_t* const FFirstRows;
    const int FBands;
    TRlePlace* const FStarts;
    int FNoted = 0;
};

// Paints the rows [FirstRow, EndRow) of the 24-bit pixels. A run may copy a whole pattern of 48 bytes
// where they stay within its row's pixels, leaving bytes of its colour after its end; the next code, or
// the colour of index 0 that fills where no code reaches, overwrites them. So past the last code painted,
// only its row's next 48 bytes can differ from the zeros of fresh memory.
class TTrueColorPainter {
  public:
    static constexpr bool SetsNoPixels = false;

    TTrueColorPainter(std::uint8_t* Bits, std::int64_t Width, std::int64_t Rows, std::int64_t FirstRow,
                      std::int64_t EndRow, const TColorPatterns& Patterns, const RGBQUAD* Colors)
        : FBits(Bits),
          FWidth(Width),
          FRows(Rows),
          FLine(LineSize(Width, 24)),
          FFirstRow(FirstRow),
          FEndRow(EndRow),
          FPatterns(Patterns),
          FColors(Colors),
          FBlackGaps(Colors[0].rgbBlue == 0 && Colors[0].rgbGreen == 0 && Colors[0].rgbRed == 0) {}

    // Paints from Start, a place the first reading noted for this band, to the band's end.
    void Paint(TRleReader& Stream, const TRlePlace& Start) {
        Gap(0, FFirstRow, Start.X, Start.Y);
        if (Start.Y >= FEndRow && FEndRow < FRows) return;
        if (Start.Y < FEndRow) SetRow(Start.Y);
        FollowRle8(Stream, Start, FWidth, FRows, *this);
    }

    void Run(std::int64_t X, std::uint8_t Count, std::uint8_t Index) {
        std::uint8_t* out = FRow + 3 * X;
        const std::uint8_t* pattern = FPatterns.Bytes[Index];
        std::int64_t bytes = 3 * std::int64_t(Count);
        for (; bytes > PatternBytes; bytes -= PatternBytes, out += PatternBytes)
            std::memcpy(out, pattern, PatternBytes);
        if (out + PatternBytes <= FRowEnd)
            std::memcpy(out, pattern, PatternBytes);
        else
            std::memcpy(out, pattern, std::size_t(bytes));
    }

    // Every pixel but the last as four bytes, the fourth overwritten by the next pixel.
    void Data(std::int64_t X, std::uint8_t Count, const std::uint8_t* Indexes) {
        std::uint8_t* out = FRow + 3 * X;
        for (std::uint8_t i = 0; i + 1 < Count; ++i, out += 3)
            std::memcpy(out, &FColors[Indexes[i]], 4);
        std::memcpy(out, &FColors[Indexes[Count - 1]], 3);
    }

    // The last band reads on to the end of bitmap, through the codes after its rows, which can only fail.
    bool Move(std::int64_t X, std::int64_t Y, std::int64_t ToX, std::int64_t ToY, const std::uint8_t*) {
        Gap(X, Y, ToX, ToY);
        if (ToY < FEndRow) SetRow(ToY);
        return ToY < FEndRow || FEndRow == FRows;
    }

    void End(std::int64_t X, std::int64_t Y, const std::uint8_t*) { Gap(X, Y, 0, FEndRow); }

  private:
    void SetRow(std::int64_t Y) {
        FRow = FBits + FLine * Y;
        FRowEnd = FRow + 3 * FWidth;
    }

    // The colour of index 0 for the pixels of the band from (X, Y) up to (ToX, ToY), in stream order.
    void Gap(std::int64_t X, std::int64_t Y, std::int64_t ToX, std::int64_t ToY) {
        if (Y < FFirstRow) X = 0, Y = FFirstRow;
        if (ToY >= FEndRow) ToX = 0, ToY = FEndRow;
        for (std::int64_t y = Y; y <= ToY && y < FEndRow; ++y) {
            const std::int64_t from = y == Y ? X : 0;
            const std::int64_t to = y == ToY ? ToX : FWidth;
            if (from < to) FillRow(FBits + FLine * y + 3 * from, 3 * (to - from));
            if (FBlackGaps) return;  // the rest is still fresh memory
        }
    }

    void FillRow(std::uint8_t* Out, std::int64_t Bytes) {
        const std::uint8_t* pattern = FPatterns.Bytes[0];
        if (FBlackGaps) Bytes = std::min(Bytes, PatternBytes);
        for (; Bytes > PatternBytes; Bytes -= PatternBytes, Out += PatternBytes)
            std::memcpy(Out, pattern, PatternBytes);
        std::memcpy(Out, pattern, std::size_t(Bytes));
    }

    std::uint8_t* const FBits;
    const std::int64_t FWidth;
    const std::int64_t FRows;
    const std::int64_t FLine;
    const std::int64_t FFirstRow;
    const std::int64_t FEndRow;
    const TColorPatterns& FPatterns;
    const RGBQUAD* const FColors;
    const bool FBlackGaps;  // index 0 is black, as fresh memory is
    std::uint8_t* FRow = nullptr;
    std::uint8_t* FRowEnd = nullptr;
};

void DecodeRle8ToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, 24);
    TDestinationRecord result(Source, line * rows);
    TColorPatterns patterns;
    MakeColorPatterns(patterns, Source.Colors);

    const int workers = RowBandCount(rows, width);
    const int bands = RowBandsFor(workers, rows);
    std::int64_t firstRows[BandsPerWorker * MaxWorkers + 1];
    for (int b = 0; b <= bands; ++b)
        firstRows[b] = rows * b / bands;
    TRlePlace starts[BandsPerWorker * MaxWorkers];
    if (bands > 1) {
        TRleReader stream(Source, TRle8Rows::EndOfData);
        TBandStarts notes(Source.Bits, firstRows, bands, starts);
        FollowRle8(stream, TRlePlace{Source.Bits, 0, 0}, width, rows, notes);
    } else {
        starts[0] = TRlePlace{Source.Bits, 0, 0};
    }
    RunParts(
        bands,
        [&](int b) {
            TRleReader stream(Source, TRle8Rows::EndOfData, starts[b].Code);
            TTrueColorPainter painter(result.Bits, width, rows, firstRows[b], firstRows[b + 1], patterns,
                                      Source.Colors);
            painter.Paint(stream, starts[b]);
        },
        workers);
    result.CommitTo(Dest, 24, BI_RGB, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Encoding

// How the two encoders differ.
struct TRleFlavour {
    std::uint8_t Limit;               // the longest run or literal, in bytes
    bool CountsNibbles;               // RLE4: codes carry pixel counts, two pixels per byte
    std::size_t LongestShortLiteral;  // literals up to this length are written as runs of one byte
    const char* CompressionFailed;
    const char* WriteAbsoluteError;
};

constexpr TRleFlavour Rle8{255, false, 2, "Convert8BitRGBTo8BitRLE: Compression Failed",
                           "Convert8BitRGBTo8BitRLE: WriteAbsolute Error"};
constexpr TRleFlavour Rle4{127, true, 1, "Convert4BitRGBTo4BitRLE: Compression Failed",
                           "Convert4BitRGBTo4BitRLE: WriteAbsolute Error"};

// The write operations into the result's pixel memory, of Capacity bytes, the size of the uncompressed
// pixels. Each operation first checks that its code fits with room left for the end of line and end of
// bitmap that must still follow.
class TRleWriter {
  public:
    TRleWriter(const TRleFlavour& Flavour, std::uint8_t* Buffer, std::int64_t Capacity, std::int64_t Width)
        : FFlavour(Flavour), FCapacity(Capacity), FWidth(Width), FBuffer(Buffer) {}

    void StartRow() { FPixelsWritten = 0; }

    void WriteEncoded(std::uint8_t Count, std::uint8_t Value) {
        Require(6);
        FBuffer[FWritten++] = PixelCount(Count);
        FBuffer[FWritten++] = Value;
    }

    void WriteAbsolute(const std::uint8_t* Literal, std::int64_t Length) {
        DIBAssert(Length > 0, FFlavour.WriteAbsoluteError);
        Require((Length + 1) / 2 * 2 + 6);
        if (std::size_t(Length) <= FFlavour.LongestShortLiteral) {
            // 0,1 and 0,2 are escapes: short literals go out as runs of one.
            for (std::int64_t i = 0; i < Length; ++i)
                WriteEncoded(1, Literal[i]);
            return;
        }
        FBuffer[FWritten++] = Escape;
        FBuffer[FWritten++] = PixelCount(std::uint8_t(Length));
        std::memcpy(&FBuffer[FWritten], Literal, std::size_t(Length));
        FWritten += Length;
        if (Length & 1) FBuffer[FWritten++] = 0;
    }

    void WriteEndOfLine() {
        Require(4);
        FBuffer[FWritten++] = Escape;
        FBuffer[FWritten++] = EndOfLine;
    }

    void WriteEndOfBitmap() {
        Require(2);
        FBuffer[FWritten++] = Escape;
        FBuffer[FWritten++] = EndOfBitmap;
    }

    std::int64_t Written() const { return FWritten; }

    // For codes written without the checks: the free space, where they go, and their length once written.
    std::int64_t Free() const { return FCapacity - FWritten; }
    std::uint8_t* Cursor() { return FBuffer + FWritten; }
    void Appended(std::int64_t Bytes) { FWritten += Bytes; }

  private:
    void Require(std::int64_t Bytes) const {
        if (FCapacity - FWritten < Bytes) throw EZvDIBCompressionFailed(FFlavour.CompressionFailed);
    }

    // The count a code carries for Bytes bytes of the row: the bytes themselves for RLE8; for RLE4 two
    // pixels a byte, but only the pixels left when the last byte of an odd-width row holds one.
    std::uint8_t PixelCount(std::uint8_t Bytes) {
        if (!FFlavour.CountsNibbles) return Bytes;
        const std::int64_t pixels = std::min<std::int64_t>(2 * Bytes, FWidth - FPixelsWritten);
        FPixelsWritten += pixels;
        return std::uint8_t(pixels);
    }

    const TRleFlavour& FFlavour;
    const std::int64_t FCapacity;
    const std::int64_t FWidth;
    std::uint8_t* const FBuffer;
    std::int64_t FWritten = 0;
    std::int64_t FPixelsWritten = 0;  // RLE4: pixels of the current row already written as codes
};

// Bit i of a row's repeat mask is set when byte i of the row equals byte i - 1; bit 0 is never set. The
// encoder finds where runs and literals end by looking for the next set or clear bit, a word at a time.
class TRepeatMask {
  public:
    explicit TRepeatMask(std::int64_t Length) : FWordCount(std::size_t(Length / 64 + 1)) {
        FWords.reset(new (std::nothrow) std::uint64_t[FWordCount]);
        if (FWords == nullptr) throw EOutOfMemory("Out of memory");
    }

    void Build(const std::uint8_t* Row, std::int64_t Length) {
        std::uint64_t* const words = FWords.get();
        std::memset(words, 0, FWordCount * sizeof(std::uint64_t));
        std::int64_t i = 1;
#if defined(__SSE2__)
        // Whole words after the first compare 16 bytes with the 16 before them shifted by one.
        for (std::int64_t w = 1; 64 * w + 64 <= Length; ++w) {
            const std::uint8_t* p = Row + 64 * w;
            std::uint64_t bits = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
                const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k - 1));
                const auto equal =
                    static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)));
                bits |= std::uint64_t(equal) << (16 * k);
            }
            words[w] = bits;
        }
        for (; i < std::min<std::int64_t>(Length, 64); ++i)
            words[0] |= std::uint64_t(Row[i] == Row[i - 1]) << i;
        i = std::max<std::int64_t>(i, Length / 64 * 64);
#endif
        for (; i < Length; ++i)
            words[i / 64] |= std::uint64_t(Row[i] == Row[i - 1]) << (i % 64);
    }

    bool IsSet(std::int64_t Position) const {
        return (FWords[Position / 64] >> (Position % 64)) & 1;
    }

    std::size_t WordCount() const {
        return FWordCount;
    }
    std::uint64_t Word(std::size_t Index) const {
        return FWords[Index];
    }

    // The first position in [From, To) whose bit is Set, or To when there is none.
    std::int64_t Next(bool Set, std::int64_t From, std::int64_t To) const {
        if (From >= To) return To;
        const std::uint64_t flip = Set ? 0 : ~std::uint64_t(0);
        std::int64_t w = From / 64;
        std::uint64_t bits = (FWords[w] ^ flip) & (~std::uint64_t(0) << (From % 64));
        while (bits == 0) {
            if (64 * ++w >= To) return To;
            bits = FWords[w] ^ flip;
        }
        return std::min<std::int64_t>(To, 64 * w + std::countr_zero(bits));
    }

  private:
    std::size_t FWordCount;
    std::unique_ptr<std::uint64_t[]> FWords;
};

// The row state machine over the row's Length bytes. Two equal neighbouring bytes always begin an
// encoded run, even inside a literal, which gives its last byte to the new run; runs and literals hold at
// most Limit bytes, and the byte after a full run or literal starts afresh. The machine is followed a
// code at a time: a run from s ends at the first byte after s + 1 that differs from its predecessor; a
// literal from s ends one byte before the first repeat after s + 1, which begins the next run.
void EncodeRowChecked(TRleWriter& Writer, const std::uint8_t* Row, std::int64_t Length, std::int64_t Limit,
                      const TRepeatMask& Repeats) {
    std::int64_t s = 0;  // the first byte not yet written
    while (s < Length) {
        if (s + 1 == Length) {
            Writer.WriteEncoded(1, Row[s]);
            break;
        }
        if (Repeats.IsSet(s + 1)) {
            const std::int64_t end = Repeats.Next(false, s + 2, std::min(Length, s + Limit));
            Writer.WriteEncoded(std::uint8_t(end - s), Row[s]);
            s = end;
            continue;
        }
        // The literal may reach s + Limit - 1; a repeat at s + Limit still takes its last byte.
        const std::int64_t reach = std::min(Length, s + Limit + 1);
        const std::int64_t repeat = Repeats.Next(true, s + 2, reach);
        const std::int64_t end = repeat < reach ? repeat - 1 : std::min(Length, s + Limit);
        Writer.WriteAbsolute(Row + s, end - s);
        s = end;
    }
    Writer.WriteEndOfLine();
}

// A code for k bytes of an RLE8 row takes at most 2k bytes (a run 2, a literal of one or two bytes 2 or 4,
// an absolute run of m >= 3 bytes 2 + m rounded up to even), so a row takes at most 2 * Length bytes before
// its end of line. With that much free space and the reserve of the checks left, no check can fail.
// The codes may store up to two bytes past their end, which the next code overwrites.
constexpr std::int64_t UncheckedReserve = 16;

// The edges of the runs of equal bytes in a row, in ascending order: a run of two or more equal bytes
// that starts at byte k - 1 has its start edge at k (the first repeat), and its end edge at the first
// byte after it (the row's length when it reaches the row's end).
class TRunEdges {
  public:
    TRunEdges(const TRepeatMask& Repeats, bool Ends) : FRepeats(Repeats), FEnds(Ends), FBits(Edges(0)) {}

    // The next edge, or INT64_MAX when there is none.
    std::int64_t Next() {
        while (FBits == 0) {
            if (++FWord >= FRepeats.WordCount()) return INT64_MAX;
            FBits = Edges(FWord);
        }
        const std::int64_t position = std::int64_t(64 * FWord) + std::countr_zero(FBits);
        FBits &= FBits - 1;
        return position;
    }

  private:
    std::uint64_t Edges(std::size_t Word) const {
        const std::uint64_t repeats = FRepeats.Word(Word);
        const std::uint64_t before = repeats << 1 | (Word > 0 ? FRepeats.Word(Word - 1) >> 63 : 0);
        return FEnds ? ~repeats & before : repeats & ~before;
    }

    const TRepeatMask& FRepeats;
    const bool FEnds;
    std::size_t FWord = 0;
    std::uint64_t FBits;
};

// Without the checks: the codes for Count bytes from Row + From that hold no two equal neighbours, as
// the state machine writes them: literals of at most 255 bytes, those of one or two bytes as runs of one.
std::uint8_t* WriteLiterals(std::uint8_t* Out, const std::uint8_t* Row, std::int64_t From,
                            std::int64_t Count) {
    while (Count > 0) {
        const std::int64_t m = std::min<std::int64_t>(Count, 255);
        if (m <= 2) {
            Out[0] = 1, Out[1] = Row[From];
            if (m == 2) Out[2] = 1, Out[3] = Row[From + 1];
            Out += 2 * m;
        } else {
            Out[0] = Escape, Out[1] = static_cast<std::uint8_t>(m);
            std::memcpy(Out + 2, Row + From, std::size_t(m));
            Out += 2 + m;
            if (m & 1) *Out++ = 0;
        }
        From += m, Count -= m;
    }
    return Out;
}

// The RLE8 row state machine of EncodeRowChecked, written without the checks, a run of equal bytes at a
// time: the stretch before it becomes literals, the run encoded runs of at most 255. When a long run
// leaves one byte over, the state machine holds that byte as the start of the next literal. Returns the
// number of bytes written.
std::int64_t EncodeRle8RowUnchecked(std::uint8_t* Out, const std::uint8_t* Row, std::int64_t Length,
                                    const TRepeatMask& Repeats) {
    std::uint8_t* out = Out;
    TRunEdges starts(Repeats, false), ends(Repeats, true);
    std::int64_t s = 0;  // the first byte not yet written
    for (std::int64_t k = starts.Next(); k < Length; k = starts.Next()) {
        const std::int64_t first = k - 1, end = ends.Next();
        const std::int64_t gap = first - s, run = end - first;
        if (gap <= 255 && run <= 255) {
            // The common case: one code for the stretch before the run, then the run.
            if (gap >= 3) {
                out[0] = Escape, out[1] = static_cast<std::uint8_t>(gap);
                std::memcpy(out + 2, Row + s, std::size_t(gap));
                out[2 + gap] = 0;  // the pad when gap is odd, else overwritten
                out += 2 + gap + (gap & 1);
            } else {
                out[0] = 1, out[1] = Row[s], out[2] = 1, out[3] = Row[s + 1];  // used as far as gap says
                out += 2 * gap;
            }
            out[0] = static_cast<std::uint8_t>(run), out[1] = Row[first];
            out += 2;
            s = end;
            continue;
        }
        out = WriteLiterals(out, Row, s, gap);
        std::int64_t left = run;
        for (; left >= 2; left -= std::min<std::int64_t>(left, 255)) {
            out[0] = static_cast<std::uint8_t>(std::min<std::int64_t>(left, 255)), out[1] = Row[first];
            out += 2;
        }
        s = end - left;
    }
    out = WriteLiterals(out, Row, s, Length - s);
    *out++ = Escape;
    *out++ = EndOfLine;
    return out - Out;
}

void EncodeRow(TRleWriter& Writer, const TRleFlavour& Flavour, const std::uint8_t* Row, std::int64_t Length,
               TRepeatMask& Repeats) {
    Writer.StartRow();
    Repeats.Build(Row, Length);
    if (!Flavour.CountsNibbles && Writer.Free() >= 2 * Length + UncheckedReserve)
        Writer.Appended(EncodeRle8RowUnchecked(Writer.Cursor(), Row, Length, Repeats));
    else
        EncodeRowChecked(Writer, Row, Length, Flavour.Limit, Repeats);
}

// RLE8 on the workers, in bands of the rows in stream order: each band writes its codes where its rows'
// uncompressed bytes lie in the result's memory, which holds them whenever the band compresses at all.
// As soon as a band and every band before it are done, its codes move down to follow the band before,
// while the later bands are still being written; their rows' bytes lie beyond any place the move writes.
// The end of bitmap follows the last band. Returns the stream's length, or -1 when the rows are not worth
// sharing out or a band's codes did not fit in its rows' bytes; the caller then encodes the rows in one
// go, which alone tells whether the stream fits.
template <class TRowOf>
std::int64_t EncodeRle8InBands(std::uint8_t* Bits, std::int64_t Line, std::int64_t Rows, std::int64_t Width,
                               const TRowOf& RowOf) {
    const int workers = RowBandCount(Rows, Width);
    if (workers <= 1) return -1;
    const int bands = RowBandsFor(workers, Rows);
    std::int64_t lengths[BandsPerWorker * MaxWorkers];  // -1: not written yet
    std::fill(lengths, lengths + bands, -1);
    std::mutex guard;    // over the lengths, the three below and the moves
    int moved = 0;       // the bands that already follow each other from Bits on
    std::int64_t n = 0;  // their length
    bool overflow = false;
    RunParts(
        bands,
        [&](int b) {
            const std::int64_t first = Rows * b / bands;
            const std::int64_t end = Rows * (b + 1) / bands;
            TRleWriter writer(Rle8, Bits + Line * first, Line * (end - first), Width);
            TRepeatMask repeats(Width);
            bool fits = true;
            try {
                for (std::int64_t k = first; k < end; ++k)
                    EncodeRow(writer, Rle8, RowOf(k), Width, repeats);
            } catch (const EZvDIBCompressionFailed&) {
                fits = false;
            }
            const std::lock_guard<std::mutex> lock(guard);
            if (fits) lengths[b] = writer.Written();
            overflow = overflow || !fits;
            for (; !overflow && moved < bands && lengths[moved] >= 0; ++moved) {
                const std::uint8_t* from = Bits + Line * (Rows * moved / bands);
                if (from != Bits + n) std::memmove(Bits + n, from, std::size_t(lengths[moved]));
                n += lengths[moved];
            }
        },
        workers);
    if (overflow) return -1;
    // Each band's writer kept room for an end of bitmap after its last end of line.
    Bits[n++] = Escape;
    Bits[n++] = EndOfBitmap;
    return n;
}

// Encodes the rows of Source, bottom row of the picture first, and makes Dest the run-length image.
void Encode(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TRleFlavour& Flavour, WORD BitCount,
            DWORD Compression) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, BitCount);
    const std::int64_t rowBytes = BitCount == 8 ? width : (width + 1) / 2;
    const bool bottomUp = Source.Header.biHeight > 0;
    const auto rowOf = [&](std::int64_t k) { return Source.Bits + line * (bottomUp ? k : rows - 1 - k); };

    // The stream is written straight into the result's memory, which then shrinks to the stream.
    const std::int64_t capacity = line * rows;
    TDestinationRecord result(Source, std::max<std::int64_t>(capacity, 1));
    std::int64_t n = BitCount == 8 ? EncodeRle8InBands(result.Bits, line, rows, width, rowOf) : -1;
    if (n < 0) {
        TRleWriter writer(Flavour, result.Bits, capacity, width);
        TRepeatMask repeats(rowBytes);
        for (std::int64_t k = 0; k < rows; ++k)
            EncodeRow(writer, Flavour, rowOf(k), rowBytes, repeats);
        writer.WriteEndOfBitmap();
        n = writer.Written();
    }

    // Past the stream, its last page holds zeros, as fresh memory does, and nothing that bands wrote there.
    const std::int64_t pageEnd =
        std::min<std::int64_t>(std::int64_t(PageRounded(std::size_t(n))), result.Size);
    std::memset(result.Bits + n, 0, std::size_t(pageEnd - n));
    ShrinkPixels(result, n);
    result.Header.biHeight = static_cast<LONG>(rows);
    result.CommitTo(Dest, BitCount, Compression, static_cast<DWORD>(n));
}

}  // namespace

void Convert8BitRLETo8BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 8, BI_RLE8, "Convert8BitRLETo8BitRGB: Invalid Bitcount & Compression Combination");
    Decode<TRle8Rows>(Source, Dest);
}

void Convert8BitRLEToTrueColor(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 8, BI_RLE8, "Convert8BitRLETo8BitRGB: Invalid Bitcount & Compression Combination");
    if (LineSize(Source.Header.biWidth, 24) * RowCount(Source.Header) > INT32_MAX) {
        // No pixel memory can hold the result: fail where decoding to 8 bits and expanding would.
        TZvDIBRecord decoded;
        Decode<TRle8Rows>(Source, decoded);
        const TPixelMemoryGuard guard(decoded);
        Convert8BitRGBToTrueColor(decoded, Dest);
        return;
    }
    DecodeRle8ToTrueColor(Source, Dest);
}

void Convert4BitRLETo4BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 4, BI_RLE4, "Convert4BitRLETo4BitRGB: Invalid Bitcount & Compression Combination");
    Decode<TRle4Rows>(Source, Dest);
}

void Convert8BitRGBTo8BitRLE(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 8, BI_RGB, "Convert8BitRGBTo8BitRLE: Invalid Bitcount & Compression Combination");
    Encode(Source, Dest, Rle8, 8, BI_RLE8);
}

void Convert4BitRGBTo4BitRLE(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    RequireSource(Source, 4, BI_RGB, "Convert4BitRGBTo4BitRLE: Invalid Bitcount & Compression Combination");
    Encode(Source, Dest, Rle4, 4, BI_RLE4);
}

}  // namespace zv
