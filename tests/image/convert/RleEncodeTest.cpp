// The RLE8 and RLE4 encoders: the exact streams of the row state machine, the space checks, and round
// trips through the decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/convert/Converters.h"
#include "image/convert/Workers.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/LargeMemory.h"
#include "tests/support/DIBImages.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/ScopedWorkerLimit.h"

namespace zv {
namespace {

using test::Bytes;
using test::TImageShape;
using test::TLiveObjects;
using test::TOwnedRecord;

// Pixel memory of uncompressed rows in stored order, each padded to its line size. Rows hold bytes: 8-bit
// pixels, or pairs of 4-bit pixels.
Bytes StoredRows(const std::vector<Bytes>& Rows, LONG Width, WORD BitCount) {
    // DIB rows are padded to whole groups of four bytes, so a 7-pixel row of 8 bits takes 8 bytes.
    // A row given longer than its line would be cut by the resize below, so callers must pass at
    // most one line.
    const std::size_t line = std::size_t(LineSize(Width, BitCount));
    Bytes pixels;
    for (const Bytes& row : Rows) {
        Bytes stored = row;
        stored.resize(line, 0);
        pixels.insert(pixels.end(), stored.begin(), stored.end());
    }
    return pixels;
}

Bytes Repeat(std::size_t Count, std::uint8_t Value) {
    // The parentheses matter: in braces the two arguments would be read as a list of two elements.
    return Bytes(Count, Value);
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes& p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Both ends are included, and From above To gives an empty result. The counter is an int because a
// byte counter would wrap from 255 to 0 and the loop up to 255 would not end.
Bytes Ramp(int From, int To) {
    Bytes bytes;
    for (int v = From; v <= To; ++v)
        bytes.push_back(std::uint8_t(v));
    return bytes;
}

// Any BitCount other than 8 goes to the 4-bit encoder, so callers pass 8 or 4.
void Encode(WORD BitCount, const TZvDIBRecord& Source, TZvDIBRecord& Dest) {
    if (BitCount == 8)
        Convert8BitRGBTo8BitRLE(Source, Dest);
    else
        Convert4BitRGBTo4BitRLE(Source, Dest);
}

// A case must pass the space checks as well as give the right codes. In the first example two rows
// of 7 pixels occupy 2 x 8 = 16 bytes and the stream is exactly 16 bytes long, so it fills its
// room to the last byte.
struct TEncodeCase {
    const char* Name;
    WORD BitCount;
    LONG Width;
    std::vector<Bytes> Rows;  // stored order; the images are bottom-up, so also stream order
    Bytes Stream;
};

// Where a row alone would not fit, rows of zeros follow it to make room.
const TEncodeCase Examples[] = {
    {"a literal gives its last byte to a run; two bytes left go out as runs of one",
     8,
     7,
     {{5, 5, 5, 7, 8, 9, 9}, Repeat(7, 0)},
     {3, 5, 1, 7, 1, 8, 2, 9, 0, 0, 7, 0, 0, 0, 0, 1}},
    {"an absolute run of three with its pad byte",
     8,
     5,
     {{1, 2, 3, 4, 4}, Repeat(5, 0)},
     {0, 3, 1, 2, 3, 0, 2, 4, 0, 0, 5, 0, 0, 0, 0, 1}},
    {"runs of at most 255", 8, 300, {Repeat(300, 6)}, {255, 6, 45, 6, 0, 0, 0, 1}},
    {"literals of at most 255",
     8,
     256,
     {Ramp(0, 255), Repeat(256, 0)},
     Concat({{0, 255}, Ramp(0, 254), {0, 1, 255, 0, 0}, {255, 0, 1, 0, 0, 0}, {0, 1}})},
    {"one colour", 8, 16, std::vector<Bytes>(16, Repeat(16, 9)),
     Concat({Concat({{16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0},
                     {16, 9, 0, 0}}),
             {0, 1}})},

    {"RLE4: the last code of an odd row counts one pixel",
     4,
     21,
     {Concat({Repeat(10, 0x33), {0x30}})},
     {20, 0x33, 1, 0x30, 0, 0, 0, 1}},
    {"RLE4: runs of at most 127 bytes", 4, 300, {Repeat(150, 0x33)}, {254, 0x33, 46, 0x33, 0, 0, 0, 1}},
    {"RLE4: an absolute run of two bytes, then runs",
     4,
     16,
     {{0x12, 0x34, 0x56, 0x56, 0, 0, 0, 0}, Repeat(8, 0)},
     {0, 4, 0x12, 0x34, 4, 0x56, 8, 0, 0, 0, 16, 0, 0, 0, 0, 1}},
    {"RLE4: a literal of one byte is a run of two pixels",
     4,
     16,
     {{0x12, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34, 0x34}},
     {2, 0x12, 14, 0x34, 0, 0, 0, 1}},
    {"RLE4: an odd-width absolute run counts the pixels left, padded",
     4,
     13,
     {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xD0}, Repeat(7, 0), Repeat(7, 0)},
     {0, 13, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xD0, 0, 0, 0, 13, 0, 0, 0, 13, 0, 0, 0, 0, 1}},
};

// Each expected stream ends a row with 0, 0, the last row included, and then closes the bitmap
// with 0, 1. That is why the streams finish in 0, 0, 0, 1.
TEST(RleEncode, WritesTheExactStream) {
    for (const TEncodeCase& c : Examples) {
        SCOPED_TRACE(c.Name);
        const LONG height = LONG(c.Rows.size());
        TOwnedRecord source(test::MakeRecord({c.Width, height, c.BitCount, BI_RGB, 0},
                                             StoredRows(c.Rows, c.Width, c.BitCount)));
        TOwnedRecord dest;
        Encode(c.BitCount, source.Record, dest.Record);
        EXPECT_EQ(test::PixelBytes(dest.Record), c.Stream);
        const BITMAPINFOHEADER& h = dest.Record.Header;
        EXPECT_EQ(h.biCompression, c.BitCount == 8 ? BI_RLE8 : BI_RLE4);
        EXPECT_EQ(h.biBitCount, c.BitCount);
        // The stream length is kept in two places, the header and the record's Size. Both must be
        // the encoded length and not that of the uncompressed rows.
        EXPECT_EQ(h.biSizeImage, c.Stream.size());
        EXPECT_EQ(dest.Record.Size, std::int32_t(c.Stream.size()));
        EXPECT_EQ(h.biHeight, height);
        EXPECT_EQ(h.biClrUsed, source.Record.Header.biClrUsed);
        EXPECT_EQ(std::memcmp(dest.Record.Colors, source.Record.Colors, sizeof(source.Record.Colors)), 0);
    }
}

TEST(RleEncode, ATopDownImageIsEncodedBottomRowFirstAndBecomesBottomUp) {
    // The negative height makes the first stored row, the one of ones, the top of the picture. The
    // stream has to open with the row of twos, and the height comes out as plain 2.
    TOwnedRecord source(
        test::MakeRecord({8, -2, 8, BI_RGB, 0}, StoredRows({Repeat(8, 1), Repeat(8, 2)}, 8, 8)));
    TOwnedRecord dest;
    Convert8BitRGBTo8BitRLE(source.Record, dest.Record);
    EXPECT_EQ(test::PixelBytes(dest.Record), (Bytes{8, 2, 0, 0, 8, 1, 0, 0, 0, 1}));
    EXPECT_EQ(dest.Record.Header.biHeight, 2);
}

struct TNoFit {
    const char* Name;
    WORD BitCount;
    LONG Width;
    LONG Height;
    Bytes Pixels;  // empty: zeros
};

TEST(RleEncode, AStreamThatDoesNotFitFailsAndLeavesNothingBehind) {
    // The room is the size of the uncompressed rows. In the second case the first row takes 10 of
    // 16 bytes and the run 6, 0 two more. The four left are fewer than the six a further code asks
    // for: two for itself, two for the row end and two for the bitmap end.
    std::vector<TNoFit> cases = {
        {"distinct bytes", 8, 8, 1, Ramp(1, 8)},
        {"one byte over", 8, 7, 2, StoredRows({{5, 5, 5, 7, 8, 9, 9}, {0, 0, 0, 0, 0, 0, 1}}, 7, 8)},
        {"RLE4 distinct bytes", 4, 16, 1, Ramp(1, 8)},
        {"width 0", 8, 0, 3, {}},
        {"height 0", 8, 16, 0, {}},
        {"RLE4 width 0", 4, 0, 3, {}},
    };
    // A row of up to four zeros takes four bytes uncompressed and four encoded: one run and the
    // row end. The closing 0, 1 then exceeds the room at any height, 14 bytes against 12 for three
    // rows.
    for (LONG w = 1; w <= 4; ++w)
        for (LONG h = 1; h <= 3; ++h)
            cases.push_back({"narrow RLE8", 8, w, h, {}});
    // Up to eight 4-bit pixels also make a line of four bytes, so five rows need 5 x 4 + 2 = 22
    // bytes against 20.
    for (LONG w = 1; w <= 8; ++w)
        cases.push_back({"narrow RLE4", 4, w, 5, {}});
    for (const TNoFit& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Name << " " << c.Width << "x" << c.Height);
        Bytes pixels = c.Pixels;
        if (pixels.empty()) pixels.resize(std::size_t(LineSize(c.Width, c.BitCount) * c.Height), 0);
        TOwnedRecord source(test::MakeRecord({c.Width, c.Height, c.BitCount, BI_RGB, 0}, pixels));
        const Bytes before = test::PixelBytes(source.Record);
        TZvDIBRecord dest;
        // A marker value: finding 77 again after the failure shows that the header of the
        // destination was not touched.
        dest.Header.biWidth = 77;
        // Taken after the source exists, so the source counts on both sides of the later
        // comparison and only something left over by the encoder would make a difference.
        const TLiveObjects live;
        try {
            Encode(c.BitCount, source.Record, dest);
            ADD_FAILURE() << "no exception";
        } catch (const EZvDIBCompressionFailed& e) {
            // The text also tells which of the two converters threw.
            EXPECT_EQ(e.Message(), c.BitCount == 8 ? "Convert8BitRGBTo8BitRLE: Compression Failed"
                                                   : "Convert4BitRGBTo4BitRLE: Compression Failed");
        }
        EXPECT_EQ(TLiveObjects(), live);
        EXPECT_EQ(dest.Header.biWidth, 77);
        EXPECT_EQ(dest.Bits, nullptr);
        EXPECT_EQ(test::PixelBytes(source.Record), before);
    }
}

// Rows of runs of every length class (1, 2, up to past the limits) between stretches of distinct
// values, so that the stream fits; pixel values are bytes for 8 bits and nibbles for 4 bits.
std::vector<Bytes> RunRows(std::mt19937& Random, LONG Width, LONG Height, int Levels) {
    std::vector<Bytes> rows;
    // Levels is the number of pixel values: 256 for bytes, 16 so that each value fits a nibble.
    std::uniform_int_distribution<int> value(0, Levels - 1);
    std::uniform_int_distribution<int> shortLength(1, 4);
    std::uniform_int_distribution<int> longLength(5, 300);
    for (LONG y = 0; y < Height; ++y) {
        Bytes row;
        while (LONG(row.size()) < Width) {
            // About one stretch in four is literal, and those are at most 4 pixels long while runs
            // have 5 to 300. Runs therefore cover nearly all of a row, which keeps the stream
            // small. Literal values are drawn independently, so two neighbours may be equal; this
            // test compares decoded pixels, not codes.
            const bool literal = Random() % 4 == 0;
            const int length = literal ? shortLength(Random) : longLength(Random);
            const int v = value(Random);
            for (int i = 0; i < length && LONG(row.size()) < Width; ++i)
                row.push_back(std::uint8_t(literal ? value(Random) : v));
        }
        rows.push_back(row);
    }
    return rows;
}

Bytes PackNibbles(const Bytes& Pixels) {
    // The first pixel of a pair goes to the high nibble: 1, 2, 3 become 0x12, 0x30. With an odd
    // count the last low nibble stays 0, which the round trip relies on when it compares whole
    // bytes.
    Bytes packed((Pixels.size() + 1) / 2, 0);
    for (std::size_t x = 0; x < Pixels.size(); ++x)
        packed[x / 2] |= std::uint8_t(x % 2 == 0 ? Pixels[x] << 4 : Pixels[x]);
    return packed;
}

// Encoding and decoding gives back every pixel, and the padding comes back as 0.
TEST(RleEncode, RoundTripsThroughTheDecoderGiveEveryPixelBack) {
    // The fixed seed gives the same pictures on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20240611);
    for (WORD bitCount : {8, 4})
        for (LONG width : {17, 33, 254, 255, 256, 300, 513})
            for (LONG height : {1, 3, -7}) {
                SCOPED_TRACE(::testing::Message() << bitCount << " bits " << width << "x" << height);
                const LONG rows = height < 0 ? -height : height;
                std::vector<Bytes> picture = RunRows(random, width, rows, bitCount == 8 ? 256 : 16);
                if (bitCount == 4)
                    for (Bytes& row : picture)
                        row = PackNibbles(row);
                TOwnedRecord source(test::MakeRecord({width, height, bitCount, BI_RGB, 0},
                                                     StoredRows(picture, width, bitCount)));
                TOwnedRecord encoded;
                Encode(bitCount, source.Record, encoded.Record);
                TOwnedRecord decoded;
                if (bitCount == 8)
                    Convert8BitRLETo8BitRGB(encoded.Record, decoded.Record);
                else
                    Convert4BitRLETo4BitRGB(encoded.Record, decoded.Record);
                // The encoded image is bottom-up: a top-down source comes back with its rows reversed.
                if (height < 0) std::reverse(picture.begin(), picture.end());
                // Whole lines are compared, so the padding bytes are checked along with the
                // pixels.
                EXPECT_EQ(test::PixelBytes(decoded.Record), StoredRows(picture, width, bitCount));
                EXPECT_EQ(decoded.Record.Header.biHeight, rows);
            }
}

// The row state machine and the space checks, a byte at a time, as the encoder is laid out: the
// reference for the encoder, which finds its codes a run at a time.
class TReferenceEncoder {
  public:
    // Capacity is the room for the whole image, not for one row. The limits count bytes: 127 bytes
    // of two pixels are 254 pixels, the most whole bytes whose pixel count still fits the count
    // byte. Call Row once for each row in stream order, then Finish once, since Finish appends the
    // end of the bitmap.
    TReferenceEncoder(WORD BitCount, LONG Width, std::int64_t Capacity)
        : FLimit(BitCount == 8 ? 255 : 127), FNibbles(BitCount == 4), FWidth(Width), FCapacity(Capacity) {}

    void Row(const Bytes& Row) {
        // None holds only before the first byte. Single has one byte pending, Run at least two
        // equal ones, and Literal at least two with no equal neighbours. Nothing is written until
        // a later byte, or the end of the row, settles what the pending bytes are.
        enum { None, Single, Run, Literal } state = None;
        Bytes literal;
        std::uint8_t runValue = 0;
        int runCount = 0;
        // Count limits a code to the pixels left in the current row, so the tally has to start
        // again here.
        FPixelsWritten = 0;
        for (std::uint8_t b : Row) {
            switch (state) {
                case None:
                    literal = {b};
                    state = Single;
                    break;
                case Single:
                    if (b == literal[0]) {
                        runValue = b, runCount = 2, state = Run;
                    } else {
                        literal.push_back(b);
                        state = Literal;
                    }
                    break;
                case Run:
                    if (runCount < FLimit && b == runValue) {
                        ++runCount;
                    } else {
                        // Reached by a different value or by a full run. Either way the byte at
                        // hand starts afresh as Single: with 300 sixes the first 255 go out, the
                        // 256th starts over and the rest become a run of 45.
                        Encoded(runCount, runValue);
                        literal = {b};
                        state = Single;
                    }
                    break;
                case Literal:
                    if (int(literal.size()) < FLimit && b != literal.back()) {
                        // Room is left and the neighbour differs, so the stretch grows. The two
                        // branches below deal with an equal neighbour first and with a full
                        // literal after it.
                        literal.push_back(b);
                    } else if (b == literal.back()) {
                        // The last byte belongs to the run that starts here. For 7, 8, 9, 9 the
                        // literal keeps 7, 8 and the run begins with a count of 2. A literal holds
                        // at least two bytes, so at least one remains after this.
                        literal.pop_back();
                        Absolute(literal);
                        runValue = b, runCount = 2, state = Run;
                    } else {
                        // The literal is full and the byte differs: for 0 to 255 in 8 bits, the
                        // values 0 to 254 go out together and 255 starts over, ending as a run of
                        // one.
                        Absolute(literal);
                        literal = {b};
                        state = Single;
                    }
                    break;
            }
        }
        // The end of the row writes out whatever is pending. An empty row stays in None and gets
        // only its end marker.
        if (state == Single) Encoded(1, literal[0]);
        if (state == Run) Encoded(runCount, runValue);
        if (state == Literal) Absolute(literal);
        // Four bytes are asked for although two are written, because the end of the bitmap must
        // still fit afterwards.
        if (Require(4)) FOut.insert(FOut.end(), {0, 0});
    }

    // The finished stream, or nothing when a check failed.
    std::optional<Bytes> Finish() {
        if (Require(2)) FOut.insert(FOut.end(), {0, 1});
        // After a failed check FOut may hold part of a stream, which is dropped here.
        return FFailed ? std::nullopt : std::optional<Bytes>(FOut);
    }

  private:
    // A failure sticks: later calls return false even if their own request is small enough, so
    // nothing more is appended once one code has not fitted. The parameter hides the type of the
    // same name in this method.
    bool Require(std::int64_t Bytes) {
        if (FCapacity - std::int64_t(FOut.size()) < Bytes) FFailed = true;
        return !FFailed;
    }
    // For 4 bits this turns bytes into pixels and advances the row's tally, so it must be called
    // exactly once for each code, in stream order. With a width of 21, ten equal bytes count 20
    // pixels and the last byte counts min(2, 21 - 20) = 1.
    std::uint8_t Count(int Bytes) {
        if (!FNibbles) return std::uint8_t(Bytes);
        const int pixels = std::min<int>(2 * Bytes, FWidth - FPixelsWritten);
        FPixelsWritten += pixels;
        return std::uint8_t(pixels);
    }
    void Encoded(int Count, std::uint8_t Value) {
        // Two bytes for the code, two for the row end and two for the bitmap end.
        if (!Require(6)) return;
        FOut.push_back(this->Count(Count));
        FOut.push_back(Value);
    }
    void Absolute(const Bytes& Literal) {
        const int m = int(Literal.size());
        // The bytes rounded up to an even number, plus two for the prefix and four for the two end
        // markers: three bytes need 4 + 6 = 10. The check comes before the short case too, so a
        // literal of one byte asks for 8 here and then for 6 in Encoded.
        if (!Require((m + 1) / 2 * 2 + 6)) return;
        // After a zero byte the values 0, 1 and 2 are escapes for row end, bitmap end and delta,
        // so an absolute run must count at least 3 pixels. In 8 bits that rules out one or two
        // bytes. In 4 bits it rules out one byte, while two bytes hold 4 pixels, or 3 at the end
        // of an odd row.
        if (m <= (FNibbles ? 1 : 2)) {
            for (std::uint8_t b : Literal)
                Encoded(1, b);
            return;
        }
        FOut.push_back(0);
        FOut.push_back(Count(m));
        FOut.insert(FOut.end(), Literal.begin(), Literal.end());
        // Absolute runs are padded to an even number of bytes. The test is on bytes and not
        // pixels: 13 pixels of 4 bits are 7 bytes and get a pad, though the count written stays
        // 13.
        if (m & 1) FOut.push_back(0);
    }

    const int FLimit;
    const bool FNibbles;
    const LONG FWidth;
    const std::int64_t FCapacity;
    Bytes FOut;
    // Pixels of the current row already coded; it moves only for 4 bits.
    int FPixelsWritten = 0;
    bool FFailed = false;
};

// A row of Length bytes in pieces: runs of one value and stretches without two equal neighbours, mostly
// short, some as long as the limits of 127 and 255 (and their multiples) give or take two.
Bytes PieceRow(std::mt19937& Random, std::size_t Length, int LiteralShare) {
    static const int limits[] = {127, 254, 255, 381, 510};
    std::uniform_int_distribution<int> shortLength(1, 8), nearLimit(-2, 2), value(0, 255);
    Bytes row;
    while (row.size() < Length) {
        // A share of 0 gives runs only and 100 gives literals only.
        const bool literal = int(Random() % 100) < LiteralShare;
        const int length = Random() % 6 == 0 ? limits[Random() % std::size(limits)] + nearLimit(Random)
                                             : shortLength(Random);
        std::uint8_t v = std::uint8_t(value(Random));
        for (int i = 0; i < length && row.size() < Length; ++i) {
            // The first byte of a piece must differ from the byte before it, or two pieces would
            // merge and a run would miss its intended length. In a literal every byte is held to
            // this, so no equal neighbours arise inside it either.
            if (literal || i == 0)
                while (!row.empty() && v == row.back())
                    v = std::uint8_t(value(Random));
            row.push_back(v);
            if (literal) v = std::uint8_t(value(Random));
        }
    }
    return row;
}

TEST(RleEncode, FollowsTheRowStateMachineOnRandomRows) {
    std::mt19937 random(7);
    for (WORD bitCount : {8, 4})
        for (LONG width : {1, 2, 3, 63, 64, 65, 255, 256, 257, 511, 1000, 2049})
            for (int literalShare : {0, 30, 60, 90, 100}) {
                SCOPED_TRACE(::testing::Message()
                             << bitCount << " bits, width " << width << ", literals " << literalShare << "%");
                const LONG height = 5;
                // The rows are made as packed bytes for both depths. With an odd width of 4 bits
                // the unused last nibble is random too, and both encoders have to treat that byte
                // as a whole.
                const std::size_t rowBytes = std::size_t(bitCount == 8 ? width : (width + 1) / 2);
                std::vector<Bytes> rows;
                for (LONG y = 0; y < height; ++y)
                    rows.push_back(PieceRow(random, rowBytes, literalShare));
                // The same room as the uncompressed image. The narrow widths cannot fit, so both
                // outcomes occur: the reference decides whether a stream or an exception is
                // expected.
                TReferenceEncoder reference(bitCount, width, LineSize(width, bitCount) * height);
                for (const Bytes& row : rows)
                    reference.Row(row);
                const std::optional<Bytes> expected = reference.Finish();

                TOwnedRecord source(test::MakeRecord({width, height, bitCount, BI_RGB, 0},
                                                     StoredRows(rows, width, bitCount)));
                TOwnedRecord dest;
                try {
                    Encode(bitCount, source.Record, dest.Record);
                    // An assertion and not an expectation, because it leaves the test before the
                    // empty optional would be read below.
                    ASSERT_TRUE(expected.has_value()) << "the stream should not fit";
                    EXPECT_EQ(test::PixelBytes(dest.Record), *expected);
                } catch (const EZvDIBCompressionFailed&) {
                    EXPECT_FALSE(expected.has_value()) << "the stream fits";
                }
            }
}

// Images large enough for the rows to be encoded in bands on several workers give the stream of the
// state machine, also where one band's codes outgrow its rows' bytes while the whole still fits, and fail
// without leaving anything behind where the whole does not fit.
TEST(RleEncode, RowsEncodedInBandsGiveTheStreamOfOneGo) {
    struct TCase {
        const char* Name;
        LONG Width;
        LONG Height;
        int LiteralShare;  // of the rows in the first eighth; the rest hold 30% literals
        int FlatShare;     // of the rows after the first eighth that hold one value
    };
    // In the third case a noise row of 2100 bytes needs eight literals of 258 bytes, one of 62 and
    // a row end, 2128 in all, so the first 137 rows outgrow their own space. A flat row takes nine
    // runs and a row end, 20 bytes, which more than makes up for it.
    const TCase cases[] = {
        {"runs and literals", 1500, 400, 30, 0},
        {"runs and literals, top-down", 2100, -1100, 30, 0},
        {"a first band of noise over flat rows", 2100, 1100, 100, 100},
        {"noise everywhere", 1500, 600, 100, 0},
    };
    // The generator runs on across cases and worker counts, so one and eight workers get different
    // rows. Each picture is judged against its own reference, not against the other worker count.
    std::mt19937 random(11);
    for (const TCase& c : cases)
        for (int workers : {1, 8}) {
            SCOPED_TRACE(::testing::Message() << c.Name << ", " << workers << " workers");
            const LONG rows = c.Height < 0 ? -c.Height : c.Height;
            std::vector<Bytes> stored;
            for (LONG y = 0; y < rows; ++y) {
                const bool first = y < rows / 8;
                if (!first && int(random() % 100) < c.FlatShare)
                    stored.push_back(Repeat(std::size_t(c.Width), 9));
                else
                    stored.push_back(PieceRow(random, std::size_t(c.Width), first ? c.LiteralShare : 30));
            }
            if (c.Name == std::string("noise everywhere"))
                for (Bytes& row : stored)
                    for (std::size_t x = 0; x < row.size(); ++x)
                        row[x] = std::uint8_t(x % 251);
            TReferenceEncoder reference(8, c.Width, LineSize(c.Width, 8) * rows);
            // The reference takes rows in stream order, bottom row first, so a top-down image is
            // fed from its last stored row backwards.
            for (LONG k = 0; k < rows; ++k)
                reference.Row(stored[std::size_t(c.Height < 0 ? rows - 1 - k : k)]);
            const std::optional<Bytes> expected = reference.Finish();

            TOwnedRecord source(
                test::MakeRecord({c.Width, c.Height, 8, BI_RGB, 0}, StoredRows(stored, c.Width, 8)));
            // The limit has to be in place before the conversion starts and stay for its whole
            // length.
            const test::TScopedWorkerLimit limit(workers);
            const TLiveObjects live;
            TOwnedRecord dest;
            try {
                Convert8BitRGBTo8BitRLE(source.Record, dest.Record);
                ASSERT_TRUE(expected.has_value()) << "the stream should not fit";
                EXPECT_EQ(test::PixelBytes(dest.Record), *expected);
                EXPECT_EQ(dest.Record.Header.biSizeImage, expected->size());
                // This reads beyond Size, up to the page boundary, and so depends on the pixel
                // memory covering whole pages. Codes left behind after the end of the stream would
                // show up here.
                const std::uint8_t* end = dest.Record.Bits + dest.Record.Size;
                const std::uint8_t* pageEnd = dest.Record.Bits + PageRounded(std::size_t(dest.Record.Size));
                EXPECT_TRUE(std::all_of(end, pageEnd, [](std::uint8_t b) { return b == 0; }))
                    << "the rest of the last page holds zeros";
            } catch (const EZvDIBCompressionFailed&) {
                EXPECT_FALSE(expected.has_value()) << "the stream fits";
                EXPECT_EQ(TLiveObjects(), live);
                EXPECT_EQ(dest.Record.Bits, nullptr);
            }
        }
}

}  // namespace
}  // namespace zv
