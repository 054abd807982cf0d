// The RLE8 and RLE4 decoders: what a stream sets, and every check with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <variant>

#include "image/convert/Converters.h"
#include "image/convert/Workers.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/Streams.h"
#include "tests/support/DIBImages.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::Bytes;
using test::TImageShape;
using test::TLiveObjects;
using test::TOwnedRecord;
using test::TStorageSnapshot;

// Checks the run-length decoders against three sources of truth: hand-written streams with their
// expected bytes or message, BMP Suite files with uncompressed twins or known faults, and a simple
// model decoder fed with random streams. The fixed cases call the converters directly or go
// through TZvInternalDIB::SetPixelsFormat, which must keep the image when decoding fails. For the
// random tests RandomCodes writes a stream, and ModelDecode or the two-step conversion says what
// the converter under test has to give. Failures are compared by their exact message, so the order
// of the checks inside a decoder matters as well.
constexpr const char* End8 = "Convert8BitRLETo8BitRGB: Unexpected End of RLE Data";
constexpr const char* End4 = "Convert4BitRLETo4BitRGB: Unexpected End of RLE Data";

TImageShape Rle8(LONG Width, LONG Height) {
    return {Width, Height, 8, BI_RLE8, 0};
}
TImageShape Rle4(LONG Width, LONG Height) {
    return {Width, Height, 4, BI_RLE4, 0};
}

// A stream and the memory it must leave, padding included. For example, the RLE4 stream 1, 0x90,
// then a delta of 0, 0, then 2, 0x56 writes 9 into the high nibble of byte 0, 5 into its low
// nibble and 6 into the high nibble of byte 1, which gives 0x95, 0x60.
struct TDecodeCase {
    const char* Name;
    TImageShape Shape;
    Bytes Stream;
    Bytes Pixels;  // the whole destination pixel memory
};

// W = 4 for RLE8 (rows of 4 bytes); W = 5 for RLE4 (rows of 4 bytes, a bound of 6 columns).
const TDecodeCase GoodStreams[] = {
    {"run ending at the last column", Rle8(4, 1), {4, 7, 0, 1}, {7, 7, 7, 7}},
    {"absolute run ending at the last column", Rle8(4, 1), {0, 4, 1, 2, 3, 4, 0, 1}, {1, 2, 3, 4}},
    {"odd absolute run skips its pad byte", Rle8(4, 1), {0, 3, 1, 2, 3, 0, 1, 9, 0, 1}, {1, 2, 3, 9}},
    {"only an end of bitmap", Rle8(4, 2), {0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"H ends of line, then the end of bitmap",
     Rle8(4, 2),
     {1, 9, 0, 0, 2, 8, 0, 0, 0, 1},
     {9, 0, 0, 0, 8, 8, 0, 0}},
    {"a delta skips pixels", Rle8(4, 2), {0, 2, 1, 1, 2, 5, 0, 1}, {0, 0, 0, 0, 0, 5, 5, 0}},
    {"a delta from (0, 0) to (W, H)", Rle8(4, 2), {0, 2, 4, 2, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"after the H-th end of line, deltas with dy 0",
     Rle8(4, 1),
     {3, 1, 0, 0, 0, 2, 4, 0, 0, 1},
     {1, 1, 1, 0}},
    {"rows follow the stream whatever the height's sign",
     Rle8(4, -2),
     {1, 1, 0, 0, 1, 2, 0, 1},
     {1, 0, 0, 0, 2, 0, 0, 0}},
    {"no end of line is needed before the end of bitmap", Rle8(2, 1), {1, 3, 1, 4, 0, 1}, {3, 4, 0, 0}},

    {"RLE4 run of two alternating colours", Rle4(5, 1), {5, 0x12, 0, 1}, {0x12, 0x12, 0x10, 0}},
    {"RLE4 absolute run", Rle4(5, 1), {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, {0x12, 0x34, 0x50, 0}},
    {"RLE4 run into the nibble beyond the last pixel", Rle4(5, 1), {6, 0x77, 0, 1}, {0x77, 0x77, 0x77, 0}},
    {"RLE4 absolute run into the nibble beyond the last pixel",
     Rle4(5, 1),
     {0, 6, 0x12, 0x34, 0x56, 0, 0, 1},
     {0x12, 0x34, 0x56, 0}},
    {"RLE4 delta to an odd column", Rle4(5, 1), {0, 2, 3, 0, 2, 0x77, 0, 1}, {0x00, 0x07, 0x70, 0}},
    {"RLE4 odd absolute run at an odd column",
     Rle4(5, 1),
     {0, 2, 1, 0, 0, 3, 0x12, 0x30, 0, 1},
     {0x01, 0x23, 0x00, 0}},
    {"RLE4 even absolute run at an odd column",
     Rle4(5, 1),
     {0, 2, 1, 0, 0, 4, 0x12, 0x34, 0, 1},
     {0x01, 0x23, 0x40, 0}},
    {"RLE4 odd run at an odd column", Rle4(5, 1), {0, 2, 1, 0, 3, 0x56, 0, 1}, {0x05, 0x65, 0, 0}},
    {"RLE4 run at an odd column keeps the high nibble",
     Rle4(5, 1),
     {1, 0x90, 0, 2, 0, 0, 2, 0x56, 0, 1},
     {0x95, 0x60, 0, 0}},
    {"RLE4 rows and deltas",
     Rle4(5, 2),
     {2, 0x11, 0, 0, 0, 2, 2, 0, 1, 0xF0, 0, 1},
     {0x11, 0, 0, 0, 0, 0xF0, 0, 0}},
};

TEST(RleDecode, WritesWhatTheStreamSetsAndLeavesTheRestZero) {
    for (const TDecodeCase& c : GoodStreams) {
        SCOPED_TRACE(c.Name);
        TOwnedRecord source(test::MakeRecord(c.Shape, c.Stream));
        TOwnedRecord dest;
        if (c.Shape.BitCount == 8)
            Convert8BitRLETo8BitRGB(source.Record, dest.Record);
        else
            Convert4BitRLETo4BitRGB(source.Record, dest.Record);
        // The whole memory is compared, so pixels that a delta or an early end of bitmap passes
        // over have to be 0, as does the padding.
        EXPECT_EQ(test::PixelBytes(dest.Record), c.Pixels);
        const BITMAPINFOHEADER& h = dest.Record.Header;
        EXPECT_EQ(h.biBitCount, c.Shape.BitCount);
        EXPECT_EQ(h.biCompression, BI_RGB);
        // The size of the compressed data no longer fits the decoded pixels. 0 is valid for
        // BI_RGB, where the size follows from the width, height and bit count.
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biHeight, c.Shape.Height);
        EXPECT_EQ(h.biWidth, c.Shape.Width);
        EXPECT_EQ(h.biClrUsed, source.Record.Header.biClrUsed);
        EXPECT_EQ(std::memcmp(dest.Record.Colors, source.Record.Colors, sizeof(source.Record.Colors)), 0);
        EXPECT_NE(dest.Record.Bits, source.Record.Bits);
    }
}

// A stream that breaks a rule and the message it must give. Those with a numbered message still
// finish with 0, 1, so running out of data cannot be what stops them.
struct TBadStream {
    const char* Name;
    TImageShape Shape;
    Bytes Stream;
    const char* Message;
};

// RLE8 images are 4 x 2, RLE4 images 5 x 2 (a bound of 6 columns).
const TBadStream BadStreams[] = {
    {"run one past the last column", Rle8(4, 2), {5, 1, 0, 1}, "Convert8BitRLETo8BitRGB: Bad RLE Data 4"},
    {"run crossing the row's end", Rle8(4, 2), {2, 1, 3, 1, 0, 1}, "Convert8BitRLETo8BitRGB: Bad RLE Data 4"},
    {"run after the H-th end of line",
     Rle8(4, 2),
     {0, 0, 0, 0, 1, 5, 0, 1},
     "Convert8BitRLETo8BitRGB: Bad RLE Data 4"},
    {"run after a delta to (W, H)",
     Rle8(4, 2),
     {0, 2, 4, 2, 1, 5, 0, 1},
     "Convert8BitRLETo8BitRGB: Bad RLE Data 4"},
    {"run after a delta to x = W",
     Rle8(4, 2),
     {0, 2, 4, 0, 1, 5, 0, 1},
     "Convert8BitRLETo8BitRGB: Bad RLE Data 4"},
    {"absolute run one too long",
     Rle8(4, 2),
     {0, 5, 1, 2, 3, 4, 5, 0, 0, 1},
     "Convert8BitRLETo8BitRGB: Bad RLE Data 3"},
    {"absolute run after the H-th end of line",
     Rle8(4, 2),
     {0, 0, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1},
     "Convert8BitRLETo8BitRGB: Bad RLE Data 3"},
    {"the (H + 1)-th end of line",
     Rle8(4, 2),
     {0, 0, 0, 0, 0, 0, 0, 1},
     "Convert8BitRLETo8BitRGB: Bad RLE Data 1"},
    {"delta to x = W + 1", Rle8(4, 2), {0, 2, 5, 0, 0, 1}, "Convert8BitRLETo8BitRGB: Bad RLE Data 2"},
    {"delta to y = H + 1", Rle8(4, 2), {0, 2, 0, 3, 0, 1}, "Convert8BitRLETo8BitRGB: Bad RLE Data 2"},
    {"deltas adding up past W",
     Rle8(4, 2),
     {0, 2, 3, 0, 0, 2, 2, 0, 0, 1},
     "Convert8BitRLETo8BitRGB: Bad RLE Data 2"},
    {"delta past H after the H-th end of line",
     Rle8(4, 2),
     {0, 0, 0, 0, 0, 2, 0, 1, 0, 1},
     "Convert8BitRLETo8BitRGB: Bad RLE Data 2"},
    {"an empty stream", Rle8(4, 2), {}, End8},
    {"no end of bitmap", Rle8(4, 2), {1, 2, 0, 0}, End8},
    {"half a code", Rle8(4, 2), {1, 2, 0}, End8},
    {"a delta without its offsets", Rle8(4, 2), {0, 2, 1}, End8},
    {"absolute data cut short", Rle8(4, 2), {0, 3, 1, 2}, End8},
    {"absolute data without its pad byte", Rle8(4, 2), {0, 3, 1, 2, 3}, End8},

    {"RLE4 run of W + 2 pixels", Rle4(5, 2), {7, 0x11, 0, 1}, "Convert4BitRLETo4BitRGB: Bad RLE Data 8"},
    {"RLE4 run after the H-th end of line",
     Rle4(5, 2),
     {0, 0, 0, 0, 1, 0x10, 0, 1},
     "Convert4BitRLETo4BitRGB: Bad RLE Data 8"},
    {"RLE4 absolute run of W + 2 pixels",
     Rle4(5, 2),
     {0, 7, 0x12, 0x34, 0x56, 0x70, 0, 1},
     "Convert4BitRLETo4BitRGB: Bad RLE Data 7"},
    {"RLE4 absolute run after a delta to (W', H)",
     Rle4(5, 2),
     {0, 2, 6, 2, 0, 3, 0x12, 0x30, 0, 1},
     "Convert4BitRLETo4BitRGB: Bad RLE Data 7"},
    {"RLE4 (H + 1)-th end of line",
     Rle4(5, 2),
     {0, 0, 0, 0, 0, 0, 0, 1},
     "Convert4BitRLETo4BitRGB: Bad RLE Data 5"},
    {"RLE4 delta to x = W' + 1", Rle4(5, 2), {0, 2, 7, 0, 0, 1}, "Convert4BitRLETo4BitRGB: Bad RLE Data 6"},
    {"RLE4 delta to y = H + 1", Rle4(5, 2), {0, 2, 0, 3, 0, 1}, "Convert4BitRLETo4BitRGB: Bad RLE Data 6"},
    {"RLE4 an empty stream", Rle4(5, 2), {}, End4},
    {"RLE4 half a code", Rle4(5, 2), {2}, End4},
    {"RLE4 no end of bitmap", Rle4(5, 2), {2, 0x11, 0, 0}, End4},
    {"RLE4 a delta without its offsets", Rle4(5, 2), {0, 2}, End4},
    {"RLE4 absolute data cut short", Rle4(5, 2), {0, 5, 0x12, 0x34}, End4},
    {"RLE4 absolute data without its pad byte", Rle4(5, 2), {0, 5, 0x12, 0x34, 0x50}, End4},
};

// Each bad stream fails with its message through the dispatch, whether it ends the chain or is its first
// step; the image stays and nothing is left behind.
TEST(RleDecode, EveryCheckRaisesItsMessageAndLeavesTheImage) {
    for (const TBadStream& c : BadStreams) {
        for (std::uint8_t target : {c.Shape.BitCount == 8 ? zvpf8Bit : zvpf4Bit, zvpf24Bit}) {
            SCOPED_TRACE(::testing::Message() << c.Name << ", to format " << int(target));
            TZvInternalDIB dib;
            test::HoldImage(dib, c.Shape, c.Stream);
            // The palette is made before the snapshot and the count below, so its handle belongs
            // to the state that the failed conversion has to preserve.
            dib.FPalette = GetPaletteFromDIBInfos(dib.FDIB);
            dib.FPaletteChanged = false;
            const TStorageSnapshot before(dib);
            // Taken after the snapshot, so that whatever the snapshot itself holds is part of the
            // count on both sides of the comparison.
            const TLiveObjects live;
            EXPECT_EQ(test::MessageOf<EZvDIBInvalidDIB>([&] { dib.SetPixelsFormat(target, zvrqLow, 0, {}); }),
                      c.Message);
            EXPECT_EQ(TStorageSnapshot(dib), before);
            EXPECT_EQ(TLiveObjects(), live);
        }
    }
}

// The run of 5 does not fit into 4 columns, so the decoder fails at its first code. The width of
// 77 is a mark that would be lost if the header were filled in before the stream had been decoded.
TEST(RleDecode, AFailingDecoderLeavesTheDestinationUntouched) {
    TOwnedRecord source(test::MakeRecord(Rle8(4, 2), {5, 1, 0, 1}));
    TZvDIBRecord dest;
    dest.Header.biWidth = 77;
    const TLiveObjects live;
    EXPECT_THROW(Convert8BitRLETo8BitRGB(source.Record, dest), EZvDIBInvalidDIB);
    EXPECT_EQ(dest.Header.biWidth, 77);
    EXPECT_EQ(dest.Bits, nullptr);
    EXPECT_EQ(TLiveObjects(), live);
}

// The corpus's run-length files decode to the pixels of their uncompressed twins.
TEST(RleDecode, CorpusFilesDecodeToTheirUncompressedTwins) {
    const std::filesystem::path suite = ZV_BMPSUITE_DIR;
    // A missing corpus fails the test instead of letting it pass without having compared a file.
    ASSERT_TRUE(std::filesystem::is_directory(suite)) << "no BMP Suite at " << suite;
    struct Twin {
        const char* Compressed;
        const char* Plain;
    } twins[] = {{"g/pal8rle.bmp", "g/pal8.bmp"}, {"g/pal4rle.bmp", "g/pal4.bmp"}};
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.Compressed);
        TZvInternalDIB compressed;
        TZvInternalDIB plain;
        {
            // The inner block closes the file as soon as it is loaded, before the next one is
            // opened.
            TFileStream file((suite / t.Compressed).string(), fmOpenRead);
            compressed.LoadFromStream(file);
        }
        {
            TFileStream file((suite / t.Plain).string(), fmOpenRead);
            plain.LoadFromStream(file);
        }
        // Asking for the twin's own format makes the decoder the whole conversion, with no change
        // of depth after it that could hide a wrong index.
        compressed.SetPixelsFormat(plain.GetPixelFormat(), zvrqLow, 0, {});
        // Shows that the image really was decoded. The comparison of the pixel bytes below would
        // mean little for data still compressed.
        EXPECT_EQ(compressed.FDIB.Header.biCompression, BI_RGB);
        EXPECT_EQ(test::PixelBytes(compressed.FDIB), test::PixelBytes(plain.FDIB));
    }
}

// The corpus's bad run-length files are refused when decoded, with the image kept.
TEST(RleDecode, CorpusBadFilesAreRefused) {
    const std::filesystem::path suite = ZV_BMPSUITE_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(suite)) << "no BMP Suite at " << suite;
    struct Bad {
        const char* File;
        const char* Message;
    } files[] = {
        {"b/badrle.bmp", "Convert8BitRLETo8BitRGB: Bad RLE Data 4"},
        {"b/badrlebis.bmp", "Convert8BitRLETo8BitRGB: Bad RLE Data 2"},
        {"b/badrleter.bmp", "Convert8BitRLETo8BitRGB: Bad RLE Data 2"},
        {"b/badrle4.bmp", "Convert4BitRLETo4BitRGB: Bad RLE Data 8"},
        {"b/badrle4bis.bmp", "Convert4BitRLETo4BitRGB: Bad RLE Data 6"},
        {"b/badrle4ter.bmp", "Convert4BitRLETo4BitRGB: Bad RLE Data 6"},
    };
    for (const Bad& f : files) {
        SCOPED_TRACE(f.File);
        TZvInternalDIB dib;
        TFileStream file((suite / f.File).string(), fmOpenRead);
        // Loading has to succeed even for these files: an exception here would fail the test. The
        // fault shows when the pixels are first needed, in the change to 24 bits below.
        dib.LoadFromStream(file);
        const TStorageSnapshot before(dib);
        EXPECT_EQ(test::MessageOf<EZvDIBInvalidDIB>([&] { dib.SetPixelsFormat(zvpf24Bit, zvrqLow, 0, {}); }),
                  f.Message);
        EXPECT_EQ(TStorageSnapshot(dib), before);
    }
}

// ---- Random streams against a byte-at-a-time decoder ---------------------------------------------------

// A decoder that writes one pixel at a time into zeroed memory, with the same checks in the same order:
// the pixel memory it leaves, or the message it raises.
std::variant<Bytes, std::string> ModelDecode(const TImageShape& Shape, const Bytes& Stream) {
    const bool rle8 = Shape.BitCount == 8;
    const std::int64_t width = Shape.Width;
    // Two RLE4 pixels share a byte, so an odd width leaves one spare nibble that a stream may
    // fill. A width of 5 gives a bound of 6, and a width of 4 stays 4.
    const std::int64_t bound = rle8 ? width : (width + 1) / 2 * 2;
    // The height is widened before its sign is changed, because the lowest LONG has no positive
    // counterpart.
    const std::int64_t rows = Shape.Height < 0 ? -std::int64_t(Shape.Height) : Shape.Height;
    const std::int64_t line = LineSize(width, Shape.BitCount);
    const std::string prefix = rle8 ? "Convert8BitRLETo8BitRGB: " : "Convert4BitRLETo4BitRGB: ";
    // The callers pass the RLE8 number: 1 for an end of line, 2 for a delta, 3 for an absolute
    // run, 4 for a run. RLE4 has the same checks numbered 5 to 8, so a run that is too long gives
    // 4 or 8.
    const auto bad = [&](int Rle8Number) {
        return prefix + "Bad RLE Data " + std::to_string(rle8 ? Rle8Number : Rle8Number + 4);
    };
    Bytes pixels(std::size_t(line * rows), 0);
    // The position only moves forward through a row and then down, so a pixel is set at most once.
    // That is why an odd column can be merged with |=: its nibble is still 0, and the high nibble
    // set before it survives.
    const auto set = [&](std::int64_t y, std::int64_t x, std::uint8_t v) {
        std::uint8_t& byte = pixels[std::size_t(y * line + (rle8 ? x : x / 2))];
        if (rle8)
            byte = v;
        else if (x % 2 == 0)
            byte = std::uint8_t(v << 4);  // the whole byte, its low nibble 0
        else
            byte |= v;
    };
    std::size_t at = 0;
    // Gives the next n bytes and moves past them, or gives null and stays where it is. at does not
    // pass the size, so the unsigned subtraction cannot wrap.
    const auto take = [&](std::size_t n) -> const std::uint8_t* {
        if (Stream.size() - at < n) return nullptr;
        at += n;
        return Stream.data() + at - n;
    };
    const std::string end = prefix + "Unexpected End of RLE Data";
    std::int64_t x = 0, y = 0;
    // A round uses up at least two bytes or returns, so the loop ends for any stream, at the
    // latest when take finds too little left.
    for (;;) {
        const std::uint8_t* code = take(2);
        if (code == nullptr) return end;
        const std::uint8_t first = code[0], second = code[1];
        if (first != 0) {
            // Checked before anything is written, as set does no check of its own. y may equal
            // rows after the last end of line or a delta, but no pixel may be set there.
            if (x + first > bound || y >= rows) return bad(4);
            // The two RLE4 colours alternate from the start of the run, not from the column: 0x56
            // at column 1 puts 5 into column 1 and 6 into column 2.
            for (int i = 0; i < first; ++i, ++x)
                set(y, x, rle8 ? second : (i % 2 == 0 ? second >> 4 : second & 15));
        } else if (second == 0) {
            x = 0;
            // The end of line after the last row is allowed and leaves y at rows. With two rows it
            // is the third one that fails.
            if (++y > rows) return bad(1);
        } else if (second == 1) {
            // Bytes after the end of bitmap are not looked at.
            return pixels;
        } else if (second == 2) {
            const std::uint8_t* offset = take(2);
            if (offset == nullptr) return end;
            x += offset[0];
            y += offset[1];
            // Reaching the bound or the row count is allowed here, since a delta sets no pixel.
            // With a width of 4, a delta to column 4 passes, and a run that follows it fails with
            // its own number.
            if (x > bound || y > rows) return bad(2);
        } else {
            // The range comes before the length of the data, so an absolute run that is both too
            // long and cut short reports the bad code and not the end of the data.
            if (x + second > bound || y >= rows) return bad(3);
            // Absolute data is padded to an even number of bytes. Three RLE8 pixels take 4 bytes.
            // Five RLE4 pixels take 3 bytes and are padded to 4: (20 + 15) / 16 * 2. The pad byte
            // has to be present, though its value is not used.
            const std::uint8_t* data = take(rle8 ? (second + 1u) / 2 * 2 : (4u * second + 15) / 16 * 2);
            if (data == nullptr) return end;
            for (int i = 0; i < second; ++i, ++x)
                set(y, x, rle8 ? data[i] : (i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 15));
        }
    }
}

// Up to Codes codes that fit, except about one in FaultOdds that may break a rule: runs and absolute runs
// of every length, ends of line, and deltas of up to MaxDy rows; MoreRuns makes runs that much likelier,
// and short, as in a photograph.
Bytes RandomCodes(std::mt19937& Random, bool Rle8, LONG Width, std::int64_t Rows, int Codes, unsigned MaxDy,
                  unsigned MoreRuns = 0, unsigned FaultOdds = 30) {
    const auto below = [&](unsigned n) { return unsigned(Random() % n); };
    const std::int64_t bound = Rle8 ? Width : (Width + 1) / 2 * 2;
    Bytes stream;
    std::int64_t x = 0, y = 0;
    for (; Codes > 0 && y < Rows; --Codes) {
        const bool free = below(FaultOdds) == 0;
        // The columns left in the row, or two more for a code that may break a rule. The lower
        // limit matters after such a code has put x beyond the bound, the upper one because a
        // count is a single byte.
        const unsigned room = unsigned(std::clamp<std::int64_t>(bound - x + (free ? 2 : 0), 0, 255));
        // Of ten equal chances four go to runs, four to absolute runs and one each to an end of
        // line and a delta, with MoreRuns added to the runs. A run or absolute run that finds too
        // little room becomes an end of line instead.
        const unsigned kind = below(10 + MoreRuns);
        if (kind < 4 + MoreRuns && room >= 1) {
            const unsigned n = 1 + below(MoreRuns > 0 ? std::min(room, 6u) : room);
            stream.insert(stream.end(), {std::uint8_t(n), std::uint8_t(Random())});
            x += n;
        } else if (kind < 8 + MoreRuns && room >= 3) {
            // Lengths go from 3 to room, because 0, 1 and 2 in the second byte mean end of line,
            // end of bitmap and delta.
            const unsigned n = 3 + below(room - 2);
            stream.insert(stream.end(), {0, std::uint8_t(n)});
            // The same padding as in ModelDecode. A different size here would make the decoder
            // read the following codes out of step.
            const std::size_t bytes = Rle8 ? (n + 1) / 2 * 2 : (4 * n + 15) / 16 * 2;
            for (std::size_t i = 0; i < bytes; ++i)
                stream.push_back(std::uint8_t(Random()));
            x += n;
        } else if (kind < 9 + MoreRuns || room == 0) {
            // An ordinary stream stops in its last row. A code that may break a rule can still end
            // that row, which takes y to Rows and ends the loop.
            if (y + 1 == Rows && !free) break;
            stream.insert(stream.end(), {0, 0});
            x = 0, ++y;
        } else {
            const std::uint8_t dx = std::uint8_t(below(std::min(room, 4u) + 1));
            // Leaves y within the image, or at Rows for a code that may break a rule. In the last
            // row an ordinary delta therefore has a dy of 0.
            const std::int64_t rowsLeft = Rows - 1 - y + (free ? 1 : 0);
            const std::uint8_t dy =
                std::uint8_t(rowsLeft > 0 ? below(unsigned(std::min<std::int64_t>(rowsLeft, MaxDy)) + 1) : 0);
            stream.insert(stream.end(), {0, 2, dx, dy});
            x += dx, y += dy;
        }
    }
    return stream;
}

// Streams of mostly valid codes, some cut short or holding a code that breaks a rule, in images of one
// to four rows of up to 300 pixels.
TEST(RleDecode, RandomStreamsDecodeAsPixelByPixel) {
    // The fixed seed makes a failing round come back with the same stream when the test is run
    // again.
    std::mt19937 random(27);
    const auto below = [&](unsigned n) { return unsigned(random() % n); };
    for (int round = 0; round < 3000; ++round) {
        const bool rle8 = round % 2 == 0;
        const LONG width = LONG(1 + below(round % 3 == 0 ? 300 : 40));
        const LONG height = LONG(1 + below(4)) * (below(2) ? 1 : -1);
        const TImageShape shape = rle8 ? Rle8(width, height) : Rle4(width, height);
        const std::int64_t rows = height < 0 ? -std::int64_t(height) : height;
        const int codes = int(below(60));
        Bytes stream = RandomCodes(random, rle8, width, rows, codes, 1);
        // About one stream in eight lacks its end of bitmap, and about one in eight is then cut at
        // a random place, often in the middle of a code. Both lead to the message for an
        // unexpected end.
        if (below(8) != 0) stream.insert(stream.end(), {0, 1});
        if (below(8) == 0 && !stream.empty()) stream.resize(below(unsigned(stream.size())));
        // No codes, or a cut down to nothing, would leave an empty stream. It is replaced by a
        // lone end of bitmap, and the empty stream has its own case in BadStreams.
        if (stream.empty()) stream = {0, 1};
        SCOPED_TRACE(::testing::Message() << "round " << round);

        TOwnedRecord source(test::MakeRecord(shape, stream));
        TOwnedRecord dest;
        const auto expected = ModelDecode(shape, stream);
        std::string message;
        try {
            if (rle8)
                Convert8BitRLETo8BitRGB(source.Record, dest.Record);
            else
                Convert4BitRLETo4BitRGB(source.Record, dest.Record);
        } catch (const EZvDIBInvalidDIB& e) {
            message = e.Message();
        }
        // The model says which outcome is due. If it gives pixels, the empty message shows that
        // the decoder did not throw, and the memory is then compared with its padding.
        if (std::holds_alternative<std::string>(expected))
            EXPECT_EQ(message, std::get<std::string>(expected));
        else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(test::PixelBytes(dest.Record), std::get<Bytes>(expected));
        }
    }
}

// RLE8 straight to 24 bits gives what decoding to 8 bits and expanding gives, or fails with its message
// and leaves nothing behind: small images on one thread, and images large enough for bands of rows on
// several, with deltas across bands, a late fault, and index 0 black (as fresh memory) or not.
TEST(RleDecode, Rle8ToTrueColorIsTheDecodeAndTheExpansion) {
    // Limits for the random images, not their exact sizes. A negative Height gives top-down images
    // of 1 to that many rows. A positive one gives from half of it to almost one and a half times
    // it, so 500 means 250 to 749 rows.
    struct TShape {
        LONG Width;
        LONG Height;
        int Rounds;
        int Codes;
        unsigned MaxDy;
        unsigned MoreRuns;  // long stretches of runs alone
    };
    const TShape shapes[] = {{40, 4, 600, 60, 2, 0},          {300, -3, 300, 60, 2, 0},
                             {300, 3, 300, 200, 2, 60},       {1100, 500, 6, 4000, 200, 0},
                             {2100, 1100, 4, 20000, 400, 0},  {2100, 1100, 4, 40000, 20, 60},
                             {2100, 1000, 3, 700000, 20, 600}};
    std::mt19937 random(31);
    // The random numbers run on from one worker limit to the next, so the second pass converts
    // other images than the first.
    for (int workers : {1, 8})
        for (const TShape& shape : shapes)
            for (int round = 0; round < shape.Rounds; ++round) {
                const LONG width = LONG(1 + random() % unsigned(shape.Width));
                const LONG height = shape.Height < 0
                                        ? -LONG(1 + random() % unsigned(-shape.Height))
                                        : shape.Height / 2 + LONG(random() % unsigned(shape.Height));
                const std::int64_t rows = height < 0 ? -std::int64_t(height) : height;
                // The odds of a faulty code grow with the length of the stream. At four times
                // Codes or more, a stream holds on average less than a quarter of such a code, so
                // long streams are mostly decoded to their end, and a fault can come late.
                Bytes stream =
                    RandomCodes(random, true, width, rows, int(random() % unsigned(shape.Codes)), shape.MaxDy,
                                shape.MoreRuns, unsigned(std::max(30, 4 * shape.Codes)));
                if (random() % 8 != 0) stream.insert(stream.end(), {0, 1});
                if (random() % 8 == 0 && !stream.empty()) stream.resize(random() % stream.size());
                if (stream.empty()) stream = {0, 1};
                SCOPED_TRACE(::testing::Message() << workers << " workers, " << width << "x" << height << ", "
                                                  << stream.size() << " bytes, round " << round);
                TOwnedRecord source(test::MakeRecord(Rle8(width, height), stream));
                // A pixel the stream passes over has index 0 and so takes the colour of this
                // entry. Here that colour is black while the reserved byte is 7, so the entry as a
                // whole is not zero.
                if (round % 2 == 0) source.Record.Colors[0] = RGBQUAD{0, 0, 0, 7};

                std::string expectedMessage;
                TOwnedRecord decoded, expected;
                // The reference is made in two steps before the worker limit is set. If decoding
                // throws, the expansion is skipped and the message becomes what the direct
                // conversion has to report.
                try {
                    Convert8BitRLETo8BitRGB(source.Record, decoded.Record);
                    Convert8BitRGBToTrueColor(decoded.Record, expected.Record);
                } catch (const EZvDIBInvalidDIB& e) {
                    expectedMessage = e.Message();
                }
                SetWorkerLimit(workers);
                // Counted after the reference images exist, so that a failed conversion is
                // measured on its own.
                const TLiveObjects live;
                TOwnedRecord dest;
                std::string message;
                try {
                    Convert8BitRLEToTrueColor(source.Record, dest.Record);
                } catch (const EZvDIBInvalidDIB& e) {
                    message = e.Message();
                }
                // The limit is taken back before the next round, so that it covers the direct
                // conversion and not the making of the reference.
                SetWorkerLimit(0);
                EXPECT_EQ(message, expectedMessage);
                // After a failure there are no pixels to compare. Instead, dest must have been
                // given no memory and nothing obtained on the way may remain, whichever band of
                // rows met the fault.
                if (!message.empty()) {
                    EXPECT_EQ(TLiveObjects(), live);
                    EXPECT_EQ(dest.Record.Bits, nullptr);
                    continue;
                }
                EXPECT_EQ(test::PixelBytes(dest.Record), test::PixelBytes(expected.Record));
                // The header and the colour table must match those of the two-step conversion too,
                // so that a caller cannot tell which way the image came.
                EXPECT_EQ(std::memcmp(&dest.Record.Header, &expected.Record.Header, sizeof(BITMAPINFOHEADER)),
                          0);
                EXPECT_EQ(std::memcmp(dest.Record.Colors, expected.Record.Colors, sizeof(dest.Record.Colors)),
                          0);
            }
}

}  // namespace
}  // namespace zv
