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
#include <cstring>
#include <memory>
#include <new>

#include "image/convert/ConvertSupport.h"
#include "image/convert/Converters.h"

namespace zv {

namespace {

constexpr std::uint8_t Escape = 0;
constexpr std::uint8_t EndOfLine = 0;
constexpr std::uint8_t EndOfBitmap = 1;
constexpr std::uint8_t Delta = 2;

// ---------------------------------------------------------------------------------------------------------
// Decoding

// Reads codes from a source's pixel memory; running out raises EZvDIBInvalidDIB with the decoder's message.
class TRleReader {
  public:
    TRleReader(const TZvDIBRecord& Source, const char* EndMessage)
        : FPosition(Source.Bits),
          FEnd(Source.Bits == nullptr || Source.Size <= 0 ? Source.Bits : Source.Bits + Source.Size),
          FEndMessage(EndMessage) {}

    // The next Count bytes of the stream.
    const std::uint8_t* Take(std::size_t Count) {
        if (std::size_t(FEnd - FPosition) < Count) throw EZvDIBInvalidDIB(FEndMessage);
        const std::uint8_t* bytes = FPosition;
        FPosition += Count;
        return bytes;
    }

  private:
    const std::uint8_t* FPosition;
    const std::uint8_t* FEnd;
    const char* FEndMessage;
};

// RLE4 pixels are nibbles: column p lies in byte p / 2 of its row, in the high nibble for even p. A pixel
// at even p sets the whole byte (its low nibble becomes 0); one at odd p is ORed into the byte.

// Pixel j of an encoded run takes the high nibble of Value for even j and the low nibble for odd j.
void WriteNibbleRun(std::uint8_t* Row, std::int64_t X, std::int64_t Count, std::uint8_t Value) {
    std::uint8_t* out = Row + X / 2;
    std::uint8_t pattern = Value;
    if (X & 1) {
        *out++ |= Value >> 4;
        --Count;
        pattern = std::uint8_t(Value << 4 | Value >> 4);  // the run goes on with its low nibble
    }
    std::memset(out, pattern, std::size_t(Count / 2));
    if (Count & 1) out[Count / 2] = pattern & 0xF0;
}

// Pixel i of an absolute run takes the high nibble of Data[i / 2] for even i and its low nibble for odd i.
void WriteNibbleData(std::uint8_t* Row, std::int64_t X, std::int64_t Count, const std::uint8_t* Data) {
    std::uint8_t* out = Row + X / 2;
    if ((X & 1) == 0) {
        std::memcpy(out, Data, std::size_t(Count / 2));
        if (Count & 1) out[Count / 2] = Data[Count / 2] & 0xF0;
        return;
    }
    out[0] |= Data[0] >> 4;
    const std::int64_t rest = Count - 1;
    for (std::int64_t k = 1; k <= rest / 2; ++k)
        out[k] = std::uint8_t(Data[k - 1] << 4 | Data[k] >> 4);
    if (rest & 1) out[rest / 2 + 1] = std::uint8_t(Data[rest / 2] << 4);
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

// The encoder's work buffer, sized once to the uncompressed pixels, with the write operations. Each
// operation first checks that its code fits with room left for the end of line and end of bitmap that
// must still follow.
class TRleWriter {
  public:
    TRleWriter(const TRleFlavour& Flavour, std::int64_t Capacity, std::int64_t Width)
        : FFlavour(Flavour), FCapacity(Capacity), FWidth(Width) {
        if (Capacity > 0) {
            FBuffer.reset(new (std::nothrow) std::uint8_t[std::size_t(Capacity)]);
            if (FBuffer == nullptr) throw EOutOfMemory("Out of memory");
        }
    }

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

    const std::uint8_t* Stream() const { return FBuffer.get(); }
    std::int64_t Written() const { return FWritten; }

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
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::int64_t FWritten = 0;
    std::int64_t FPixelsWritten = 0;  // RLE4: pixels of the current row already written as codes
};

// The row state machine over the row's Length bytes. Two equal neighbouring bytes always begin an
// encoded run, even inside a literal, which gives its last byte to the new run; runs and literals hold at
// most Limit bytes. A literal is always a stretch of the row, so it is kept as its start and length.
void EncodeRow(TRleWriter& Writer, const std::uint8_t* Row, std::int64_t Length, std::uint8_t Limit) {
    enum { None, Single, Run, Literal } state = None;
    const std::uint8_t* const end = Row + Length;
    const std::uint8_t* p = Row;
    const std::uint8_t* literal = nullptr;  // Single and Literal: the first byte held
    std::int64_t literalLength = 0;
    std::uint8_t runValue = 0;
    std::int64_t runCount = 0;
    Writer.StartRow();
    while (p < end) {
        switch (state) {
            case None:
                literal = p++;
                state = Single;
                break;
            case Single:
                if (*p == *literal) {
                    runValue = *p++;
                    runCount = 2;
                    state = Run;
                } else {
                    ++p;
                    literalLength = 2;
                    state = Literal;
                }
                break;
            case Run:
                while (p < end && runCount < Limit && *p == runValue) {
                    ++runCount;
                    ++p;
                }
                if (p == end) break;
                Writer.WriteEncoded(std::uint8_t(runCount), runValue);
                literal = p++;
                state = Single;
                break;
            case Literal:
                while (p < end && literalLength < Limit && *p != p[-1]) {
                    ++literalLength;
                    ++p;
                }
                if (p == end) break;
                if (*p == p[-1]) {
                    Writer.WriteAbsolute(literal, literalLength - 1);
                    runValue = *p++;
                    runCount = 2;
                    state = Run;
                } else {
                    Writer.WriteAbsolute(literal, literalLength);
                    literal = p++;
                    state = Single;
                }
                break;
        }
    }
    switch (state) {
        case None:  // only a row of no bytes
            break;
        case Single:
            Writer.WriteEncoded(1, *literal);
            break;
        case Run:
            Writer.WriteEncoded(std::uint8_t(runCount), runValue);
            break;
        case Literal:
            Writer.WriteAbsolute(literal, literalLength);
            break;
    }
    Writer.WriteEndOfLine();
}

// Encodes the rows of Source, bottom row of the picture first, and makes Dest the run-length image.
void Encode(const TZvDIBRecord& Source, TZvDIBRecord& Dest, const TRleFlavour& Flavour, WORD BitCount,
            DWORD Compression) {
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, BitCount);
    const std::int64_t rowBytes = BitCount == 8 ? width : (width + 1) / 2;
    const bool bottomUp = Source.Header.biHeight > 0;

    TRleWriter writer(Flavour, line * rows, width);
    for (std::int64_t k = 0; k < rows; ++k) {
        const std::int64_t y = bottomUp ? k : rows - 1 - k;
        EncodeRow(writer, Source.Bits + line * y, rowBytes, Flavour.Limit);
    }
    writer.WriteEndOfBitmap();

    const std::int64_t n = writer.Written();
    TDestinationRecord result(Source, n);
    std::memcpy(result.Bits(), writer.Stream(), std::size_t(n));
    result.Header().biHeight = static_cast<LONG>(rows);
    result.CommitTo(Dest, BitCount, Compression, static_cast<DWORD>(n));
}

}  // namespace

void Convert8BitRLETo8BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    if (!HasFormat(Source, 8, BI_RLE8))
        throw EZvDIBBadDIBType("Convert8BitRLETo8BitRGB: Invalid Bitcount & Compression Combination");
    const std::int64_t width = Source.Header.biWidth;
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, 8);
    TDestinationRecord result(Source, line * rows);  // zero-filled: pixels no code reaches stay 0

    TRleReader stream(Source, "Convert8BitRLETo8BitRGB: Unexpected End of RLE Data");
    std::uint8_t* const bits = result.Bits();
    std::uint8_t* row = bits;
    std::int64_t x = 0;
    std::int64_t y = 0;
    for (;;) {
        const std::uint8_t* code = stream.Take(2);
        const std::uint8_t first = code[0];
        const std::uint8_t second = code[1];
        if (first != Escape) {
            if (x + first > width || y >= rows)
                throw EZvDIBInvalidDIB("Convert8BitRLETo8BitRGB: Bad RLE Data 4");
            std::memset(row + x, second, first);
            x += first;
        } else if (second == EndOfLine) {
            x = 0;
            ++y;
            if (y > rows) throw EZvDIBInvalidDIB("Convert8BitRLETo8BitRGB: Bad RLE Data 1");
            row = bits + line * y;
        } else if (second == EndOfBitmap) {
            break;
        } else if (second == Delta) {
            const std::uint8_t* offset = stream.Take(2);
            x += offset[0];
            y += offset[1];
            if (x > width || y > rows) throw EZvDIBInvalidDIB("Convert8BitRLETo8BitRGB: Bad RLE Data 2");
            row = bits + line * y;
        } else {
            if (x + second > width || y >= rows)
                throw EZvDIBInvalidDIB("Convert8BitRLETo8BitRGB: Bad RLE Data 3");
            const std::uint8_t* data = stream.Take((second + 1u) / 2 * 2);
            std::memcpy(row + x, data, second);
            x += second;
        }
    }
    result.CommitTo(Dest, 8, BI_RGB, 0);
}

void Convert4BitRLETo4BitRGB(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    if (!HasFormat(Source, 4, BI_RLE4))
        throw EZvDIBBadDIBType("Convert4BitRLETo4BitRGB: Invalid Bitcount & Compression Combination");
    const std::int64_t width = Source.Header.biWidth;
    // In a row of odd width a code may also fill the low nibble beyond the last pixel.
    const std::int64_t bound = (width + 1) / 2 * 2;
    const std::int64_t rows = RowCount(Source.Header);
    const std::int64_t line = LineSize(width, 4);
    TDestinationRecord result(Source, line * rows);  // zero-filled: pixels no code reaches stay 0

    TRleReader stream(Source, "Convert4BitRLETo4BitRGB: Unexpected End of RLE Data");
    std::uint8_t* const bits = result.Bits();
    std::uint8_t* row = bits;
    std::int64_t x = 0;
    std::int64_t y = 0;
    for (;;) {
        const std::uint8_t* code = stream.Take(2);
        const std::uint8_t first = code[0];
        const std::uint8_t second = code[1];
        if (first != Escape) {
            if (x + first > bound || y >= rows)
                throw EZvDIBInvalidDIB("Convert4BitRLETo4BitRGB: Bad RLE Data 8");
            WriteNibbleRun(row, x, first, second);
            x += first;
        } else if (second == EndOfLine) {
            x = 0;
            ++y;
            if (y > rows) throw EZvDIBInvalidDIB("Convert4BitRLETo4BitRGB: Bad RLE Data 5");
            row = bits + line * y;
        } else if (second == EndOfBitmap) {
            break;
        } else if (second == Delta) {
            const std::uint8_t* offset = stream.Take(2);
            x += offset[0];
            y += offset[1];
            if (x > bound || y > rows) throw EZvDIBInvalidDIB("Convert4BitRLETo4BitRGB: Bad RLE Data 6");
            row = bits + line * y;
        } else {
            if (x + second > bound || y >= rows)
                throw EZvDIBInvalidDIB("Convert4BitRLETo4BitRGB: Bad RLE Data 7");
            // Two pixels a byte, the data padded to an even number of bytes.
            const std::uint8_t* data = stream.Take((4u * second + 15) / 16 * 2);
            WriteNibbleData(row, x, second, data);
            x += second;
        }
    }
    result.CommitTo(Dest, 4, BI_RGB, 0);
}

void Convert8BitRGBTo8BitRLE(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    if (!HasFormat(Source, 8, BI_RGB))
        throw EZvDIBBadDIBType("Convert8BitRGBTo8BitRLE: Invalid Bitcount & Compression Combination");
    Encode(Source, Dest, Rle8, 8, BI_RLE8);
}

void Convert4BitRGBTo4BitRLE(const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    if (!HasFormat(Source, 4, BI_RGB))
        throw EZvDIBBadDIBType("Convert4BitRGBTo4BitRLE: Invalid Bitcount & Compression Combination");
    Encode(Source, Dest, Rle4, 4, BI_RLE4);
}

}  // namespace zv
