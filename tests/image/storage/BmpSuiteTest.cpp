// Every file of the BMP Suite, with what the reader's rules make of it: the held header, a CRC-32 of the
// held pixels and of their 24-bit conversion, or the exception.
//
// To pin the table again after a change in what the reader accepts, run
//   ZV_PRINT_SUITE_TABLE=1 build/release/tests/storage_tests --gtest_filter='BmpSuite.*'
// which prints every row as it is today, ready to paste over the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "platform/system/Exceptions.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/Crc32.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

// The numbers describe what the storage holds, which can differ from the header on disk. A width
// of 127 at 24 bits takes 381 bytes, padded to rows of 384, and 64 rows give the 24576 seen in
// pixelBytes. Run-length images are held encoded, so theirs is the size of the encoded data, such
// as 7726 for g/pal8rle.bmp. The height keeps its sign: -64 is a top-down image.
struct Loads {
    int width, biHeight, bitCount, compression, clrUsed, pixelBytes;
    std::uint32_t pixelCrc;      // of the held pixel memory
    std::uint32_t trueColorCrc;  // of its 24-bit conversion (24 bits: the same; 0: the conversion raises)
};
// className is compared as text with what ClassName() returns, so a row pins the exact class and
// not a base class of it.
struct Fails {
    const char* className;
    const char* message;
};
// The alternative held by outcome decides which half of the main test checks the row, and whether
// the comparison with a 40-byte form uses the file.
struct SuiteCase {
    // Relative to SuiteDir(), with a forward slash. The listing test compares this text with names
    // it builds itself, so the spelling and case must match the file on disk.
    const char* file;
    std::variant<Loads, Fails> outcome;
};

// These texts are compared whole with the raised message, so they must keep its exact spelling.
// PrintRow writes the constant's name in place of the text, and renaming one means changing its
// list too.
constexpr const char* HeaderSize = "TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size";
constexpr const char* BitCout = "TZvInternalDIB.LoadFromStream: Invalid BitCout";
constexpr const char* WidthOrHeight = "TZvInternalDIB.LoadFromStream: Invalid Width or Height";
constexpr const char* Masks = "TZvInternalDIB.LoadFromStream: Invalid Masks";
constexpr const char* NoMapping = "GetFileMap: Cannot Make File Mapping Object";
// bfSize leaves no pixel bytes: a malformed file, refused as one.
constexpr const char* NoPixels = "TZvInternalDIB.LoadFromFile: File type is invalid";
// The comparison is byte for byte, so the encoding this source is compiled with matters here.
constexpr const char* ReadError = "ｽﾄﾘｰﾑの読み込みｴﾗｰ";

// Equal checksums across rows tie files together. The pal8 files with different headers share
// 0xaec9384d for the held pixels and 0xa29e3bfd for the conversion. g/pal8rle.bmp holds other
// bytes, 0x76e74f99, yet converts to the same 0xa29e3bfd, which shows that decoding gives the same
// picture. A changed second checksum beside an unchanged first one therefore points at the colours
// or the conversion, not at the reading of the pixels.
const SuiteCase Suite[] = {
    {"g/pal1.bmp", Loads{127, 64, 1, 0, 2, 1024, 0xa7247584, 0x6fd55424}},
    {"g/pal1bg.bmp", Loads{127, 64, 1, 0, 2, 1024, 0xa7247584, 0x77887512}},
    {"g/pal1wb.bmp", Loads{127, 64, 1, 0, 2, 1024, 0x53dc169c, 0x6fd55424}},
    {"g/pal4.bmp", Loads{127, 64, 4, 0, 12, 4096, 0xd81d1bd3, 0x4c631700}},
    {"g/pal4gs.bmp", Loads{127, 64, 4, 0, 12, 4096, 0x4e2ffd75, 0x305a6b3e}},
    {"g/pal4rle.bmp", Loads{127, 64, 4, 2, 12, 3734, 0x49e1b6a9, 0x4c631700}},
    {"g/pal8-0.bmp", Loads{127, 64, 8, 0, 256, 8192, 0xaec9384d, 0xa29e3bfd}},
    {"g/pal8.bmp", Loads{127, 64, 8, 0, 252, 8192, 0xaec9384d, 0xa29e3bfd}},
    {"g/pal8gs.bmp", Loads{127, 64, 8, 0, 252, 8192, 0xcc1d5124, 0xc4fd0f46}},
    {"g/pal8nonsquare.bmp", Loads{127, 32, 8, 0, 252, 4096, 0xfcad6519, 0x5a7f91a4}},
    {"g/pal8os2.bmp", Loads{127, 64, 8, 0, 256, 8192, 0xaec9384d, 0xa29e3bfd}},
    {"g/pal8rle.bmp", Loads{127, 64, 8, 1, 252, 7726, 0x76e74f99, 0xa29e3bfd}},
    {"g/pal8topdown.bmp", Loads{127, -64, 8, 0, 252, 8192, 0x8cad6566, 0xeca2723e}},
    {"g/pal8v4.bmp", Loads{127, 64, 8, 0, 252, 8192, 0xaec9384d, 0xa29e3bfd}},
    {"g/pal8v5.bmp", Loads{127, 64, 8, 0, 252, 8192, 0xaec9384d, 0xa29e3bfd}},
    {"g/pal8w124.bmp", Loads{124, 61, 8, 0, 252, 7564, 0x3624cb6f, 0x56b415ba}},
    {"g/pal8w125.bmp", Loads{125, 62, 8, 0, 252, 7936, 0x57bddfe6, 0xfb1db17f}},
    {"g/pal8w126.bmp", Loads{126, 63, 8, 0, 252, 8064, 0x8abad01d, 0xa2e381b8}},
    {"g/rgb16-565.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x5119c2a5, 0x5119c2a5}},
    {"g/rgb16-565pal.bmp", Loads{127, 64, 24, 0, 256, 24576, 0x5119c2a5, 0x5119c2a5}},
    {"g/rgb16.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x5fff25e5, 0x5fff25e5}},
    {"g/rgb16bfdef.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x5fff25e5, 0x5fff25e5}},
    {"g/rgb24.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xae3f168d, 0xae3f168d}},
    {"g/rgb24pal.bmp", Loads{127, 64, 24, 0, 256, 24576, 0xae3f168d, 0xae3f168d}},
    {"g/rgb32.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xae3f168d, 0xae3f168d}},
    {"g/rgb32bf.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xae3f168d, 0xae3f168d}},
    {"g/rgb32bfdef.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xae3f168d, 0xae3f168d}},
    {"q/pal1huffmsb.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/pal1p1.bmp", Loads{127, 64, 1, 0, 1, 1024, 0xefb5af2e, 0xae4fb82b}},
    {"q/pal2.bmp", Fails{"EZvDIBInvalidDIB", BitCout}},
    {"q/pal2color.bmp", Fails{"EZvDIBInvalidDIB", BitCout}},
    {"q/pal4rlecut.bmp", Loads{127, 64, 4, 2, 13, 3504, 0xee73a022, 0xd300215b}},
    {"q/pal4rletrns.bmp", Loads{127, 64, 4, 2, 13, 4220, 0xf1af4617, 0x4aea0906}},
    {"q/pal8offs.bmp", Loads{127, 64, 8, 0, 252, 8292, 0x6a6002b6, 0x80060acf}},
    {"q/pal8os2-hs.bmp", Fails{"EZvDIBInvalidDIBFile", NoPixels}},
    {"q/pal8os2-sz.bmp", Fails{"EZvDIBInvalidDIBFile", NoPixels}},
    {"q/pal8os2sp.bmp", Loads{127, 64, 8, 0, 256, 8192, 0x35d80949, 0x85ad501f}},
    {"q/pal8os2v2-16.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/pal8os2v2-40sz.bmp", Fails{"EZvDIBInvalidDIBFile", NoPixels}},
    {"q/pal8os2v2-sz.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/pal8os2v2.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/pal8oversizepal.bmp", Loads{127, 64, 8, 0, 256, 8192, 0xaec9384d, 0xa29e3bfd}},
    {"q/pal8rlecut.bmp", Loads{127, 64, 8, 1, 253, 6914, 0x59d8a3f6, 0x7797b858}},
    {"q/pal8rletrns.bmp", Loads{127, 64, 8, 1, 253, 8146, 0x9e57a114, 0xa41725fb}},
    {"q/rgb16-231.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x6bd99939, 0x6bd99939}},
    {"q/rgb16-3103.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x958e3a2e, 0x958e3a2e}},
    {"q/rgb16faketrns.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x5fff25e5, 0x5fff25e5}},
    {"q/rgb24jpeg.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/rgb24largepal.bmp", Loads{127, 64, 24, 0, 256, 24576, 0xae3f168d, 0xae3f168d}},
    {"q/rgb24lprof.bmp", Loads{127, 64, 24, 0, 0, 24586, 0x64d238de, 0x64d238de}},
    {"q/rgb24png.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/rgb24prof.bmp", Loads{127, 64, 24, 0, 0, 24596, 0x0c7aacd1, 0x0c7aacd1}},
    {"q/rgb24prof2.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x2cdecf29, 0x2cdecf29}},
    {"q/rgb24rle24.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/rgb32-111110.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xda231552, 0xda231552}},
    {"q/rgb32-7187.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xae9341e8, 0xae9341e8}},
    {"q/rgb32-xbgr.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xae3f168d, 0xae3f168d}},
    {"q/rgb32fakealpha.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xae3f168d, 0xae3f168d}},
    {"q/rgb32h52.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xae3f168d, 0xae3f168d}},
    {"q/rgba16-1924.bmp", Loads{127, 64, 24, 0, 0, 24576, 0xb6ce4316, 0xb6ce4316}},
    {"q/rgba16-4444.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x953a036a, 0x953a036a}},
    {"q/rgba16-5551.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x5fff25e5, 0x5fff25e5}},
    {"q/rgba32-1.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x8da12e5a, 0x8da12e5a}},
    {"q/rgba32-1010102.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x6eae95f1, 0x6eae95f1}},
    {"q/rgba32-2.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x8da12e5a, 0x8da12e5a}},
    {"q/rgba32-61754.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x575ad6fb, 0x575ad6fb}},
    {"q/rgba32-81284.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x405fa523, 0x405fa523}},
    {"q/rgba32abf.bmp", Fails{"EZvDIBInvalidDIB", Masks}},
    {"q/rgba32h56.bmp", Loads{127, 64, 24, 0, 0, 24576, 0x8da12e5a, 0x8da12e5a}},
    {"q/rgba64.bmp", Fails{"EZvDIBInvalidDIB", BitCout}},
    {"b/badbitcount.bmp", Fails{"EZvDIBInvalidDIB", BitCout}},
    {"b/badbitssize.bmp", Loads{127, 64, 1, 0, 2, 1024, 0xa7247584, 0x6fd55424}},
    {"b/baddens1.bmp", Loads{127, 64, 1, 0, 2, 1024, 0xa7247584, 0x6fd55424}},
    {"b/baddens2.bmp", Loads{127, 64, 1, 0, 2, 1024, 0xa7247584, 0x6fd55424}},
    {"b/badfilesize.bmp", Fails{"EReadError", ReadError}},
    {"b/badheadersize.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"b/badpalettesize.bmp", Fails{"EZvDIBInvalidDIBFile", NoPixels}},
    {"b/badplanes.bmp", Loads{127, 64, 1, 0, 2, 1024, 0xa7247584, 0x6fd55424}},
    {"b/badrle.bmp", Loads{127, 64, 8, 1, 253, 8146, 0xdac130c1, 0x00000000}},
    {"b/badrle4.bmp", Loads{127, 64, 4, 2, 13, 4220, 0x7fc57a74, 0x00000000}},
    {"b/badrle4bis.bmp", Loads{127, 64, 4, 2, 13, 4220, 0x71a2afac, 0x00000000}},
    {"b/badrle4ter.bmp", Loads{127, 64, 4, 2, 13, 4220, 0x12782f46, 0x00000000}},
    {"b/badrlebis.bmp", Loads{127, 64, 8, 1, 253, 8146, 0xda0b734b, 0x00000000}},
    {"b/badrleter.bmp", Loads{127, 64, 8, 1, 253, 8146, 0xb530ec4b, 0x00000000}},
    {"b/badwidth.bmp", Fails{"EZvDIBInvalidDIB", WidthOrHeight}},
    {"b/pal8badindex.bmp", Loads{127, 64, 8, 0, 101, 8192, 0x214f180c, 0x474b9150}},
    {"b/reallybig.bmp", Fails{"EZvDIBInvalidDIB", "TZvInternalDIB.LoadFromStream: Too Many Pixels"}},
    {"b/rgb16-880.bmp", Fails{"EZvDIBInvalidDIB", Masks}},
    {"b/rletopdown.bmp", Loads{127, -64, 8, 1, 252, 7726, 0x368ec887, 0xeca2723e}},
    {"b/shortfile.bmp", Fails{"EReadError", ReadError}},
    {"x/ba-bm.bmp", Fails{"EZvDIBInvalidDIBFile", "TZvInternalDIB.LoadFromFile: File type is invalid"}},
};

// The folder comes from a macro; g, q, b and x lie directly below it.
std::filesystem::path SuiteDir() {
    return ZV_BMPSUITE_DIR;
}

// The strings are owned copies, because the exception they come from is gone once the catch block
// ends. Fails can point at literals instead.
struct Failed {
    std::string className, message;
};
using TOutcome = std::variant<Loads, Failed>;

// Size counts the padding of the rows, the encoded form of run-length data and any extra bytes
// held behind the rows, so a change in any of these changes the checksum.
std::uint32_t PixelCrc(const TZvDIBRecord& Record) {
    return test::Crc32(Record.Bits, std::size_t(Record.Size));
}

// Loads the file into a fresh storage; a failure must leave the storage's image as it was.
TOutcome LoadSuiteFile(const char* File) {
    TZvInternalDIB dib;
    // Taken before loading, so that the catch block can tell whether the pixel memory is still at
    // the same address and the header is unchanged.
    const TZvDIBRecord old = dib.FDIB;
    try {
        // Opening happens inside the try block too, so an Exception raised there is recorded as an
        // outcome of the file like one from the reader.
        TFileStream stream((SuiteDir() / File).string(), fmOpenRead);
        dib.LoadFromStream(stream);
    } catch (const Exception& e) {
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a function with a result
        // can't do.
        EXPECT_EQ(dib.FDIB.Bits, old.Bits);
        EXPECT_EQ(dib.FDIB.Header, old.Header);
        return Failed{e.ClassName(), e.Message()};
    }
    // This is a reference into the live record, so after a conversion it shows the converted
    // header.
    const BITMAPINFOHEADER& h = dib.FDIB.Header;
    // Filled before the conversion below, since width, bit count, size and the first checksum must
    // describe the image as it was loaded.
    Loads loaded{h.biWidth,        h.biHeight,    h.biBitCount,       int(h.biCompression),
                 int(h.biClrUsed), dib.FDIB.Size, PixelCrc(dib.FDIB), 0};
    // A separate try block keeps the two stages apart: data that loads but can't be decoded, as in
    // b/badrle.bmp, still counts as loaded. Exceptions outside EZvDIBInvalidDIB are not caught
    // here and fail the test.
    try {
        // Images already held with 24 bits skip the conversion, which is why both checksums agree
        // in their rows.
        if (h.biBitCount != 24) dib.SetPixelsFormat(zvpf24Bit, zvrqLow, 0, {});
        loaded.trueColorCrc = PixelCrc(dib.FDIB);
    } catch (const EZvDIBInvalidDIB&) {
        // Run-length data the decoder refuses: trueColorCrc stays 0.
    }
    return loaded;
}

// The row of the table that pins Outcome, as source.
void PrintRow(const char* File, const TOutcome& Outcome) {
    // The fields go out in the order in which Loads declares them, since the printed row is an
    // aggregate initializer. The checksums are padded to eight digits, so a refused conversion
    // prints as 0x00000000.
    if (const Loads* l = std::get_if<Loads>(&Outcome)) {
        std::printf("    {\"%s\", Loads{%d, %d, %d, %d, %d, %d, 0x%08x, 0x%08x}},\n", File, l->width,
                    l->biHeight, l->bitCount, l->compression, l->clrUsed, l->pixelBytes, l->pixelCrc,
                    l->trueColorCrc);
        return;
    }
    const Failed& f = std::get<Failed>(Outcome);
    // A message without a constant below stays a quoted literal, as the one for b/reallybig.bmp
    // does. Quotes or backslashes inside it are not escaped.
    std::string message = "\"" + f.message + "\"";
    // The first entry names std::pair so that the element type of the list can be deduced; the
    // plain braces after it convert to that type.
    for (auto [name, text] : {std::pair{"HeaderSize", HeaderSize},
                              {"BitCout", BitCout},
                              {"WidthOrHeight", WidthOrHeight},
                              {"Masks", Masks},
                              {"NoMapping", NoMapping},
                              {"ReadError", ReadError}})
        if (f.message == text) message = name;
    std::printf("    {\"%s\", Fails{\"%s\", %s}},\n", File, f.className.c_str(), message.c_str());
}

TEST(BmpSuite, EveryFileLoadsOrFailsAsTheRulesSay) {
    // Stops at once when the folder is absent, instead of reporting a failure for each row.
    ASSERT_TRUE(std::filesystem::is_directory(SuiteDir())) << "no BMP Suite at " << SuiteDir();
    // Only the presence of the variable counts; its value is not looked at.
    const bool print = std::getenv("ZV_PRINT_SUITE_TABLE") != nullptr;
    for (const SuiteCase& c : Suite) {
        SCOPED_TRACE(c.file);
        // Taken before the storage exists and compared after LoadSuiteFile has destroyed it. The
        // outcome holds just numbers and strings, so any difference is an object that the load or
        // the conversion left behind.
        const test::TLiveObjects before;
        const TOutcome outcome = LoadSuiteFile(c.file);
        EXPECT_EQ(test::TLiveObjects(), before);
        // The check for leftover objects has already run at this point; only the comparison with
        // the table is skipped.
        if (print) {  // every row, also those that differ from the table
            PrintRow(c.file, outcome);
            continue;
        }
        if (const Loads* expected = std::get_if<Loads>(&c.outcome)) {
            const Loads* loaded = std::get_if<Loads>(&outcome);
            // The lines below dereference the pointer, so the test has to stop here, and later
            // rows are then not run. The text behind it is evaluated only on failure, when the
            // outcome is sure to hold a Failed.
            ASSERT_NE(loaded, nullptr) << "failed with " << std::get<Failed>(outcome).className << ": "
                                       << std::get<Failed>(outcome).message;
            EXPECT_EQ(loaded->width, expected->width);
            EXPECT_EQ(loaded->biHeight, expected->biHeight);
            EXPECT_EQ(loaded->bitCount, expected->bitCount);
            EXPECT_EQ(loaded->compression, expected->compression);
            EXPECT_EQ(loaded->clrUsed, expected->clrUsed);
            EXPECT_EQ(loaded->pixelBytes, expected->pixelBytes);
            // The two checksums are reported separately, as a difference in the first is about
            // reading and one in the second alone is about colours, decoding or conversion.
            EXPECT_EQ(loaded->pixelCrc, expected->pixelCrc) << "held pixels";
            EXPECT_EQ(loaded->trueColorCrc, expected->trueColorCrc) << "pixels of the 24-bit conversion";
        } else {
            const Fails& fails = std::get<Fails>(c.outcome);
            const Failed* failed = std::get_if<Failed>(&outcome);
            ASSERT_NE(failed, nullptr) << "loaded, but should fail";
            // Failed holds std::string, so this compares characters and not the addresses of two
            // literals.
            EXPECT_EQ(failed->className, fails.className);
            EXPECT_EQ(failed->message, fails.message);
        }
    }
}

// Compares more than the checksums of the table can: the whole header and the colours as well. It
// returns void because it uses ASSERT, which ends only this function and not the calling test.
void ExpectSameImage(const TZvInternalDIB& Got, const TZvInternalDIB& Expected) {
    EXPECT_EQ(Got.FDIB.Header, Expected.FDIB.Header);
    // The whole array is compared, including entries beyond biClrUsed, so both loads must leave
    // the same values in the unused part.
    EXPECT_EQ(0, std::memcmp(Got.FDIB.Colors, Expected.FDIB.Colors, sizeof(Got.FDIB.Colors))) << "colours";
    // Must hold before the pixels are compared, or memcmp could read past the end of the shorter
    // image.
    ASSERT_EQ(Got.FDIB.Size, Expected.FDIB.Size);
    EXPECT_EQ(0, std::memcmp(Got.FDIB.Bits, Expected.FDIB.Bits, std::size_t(Got.FDIB.Size))) << "pixels";
}

// Exceptions pass through to the caller, so this is for files that are expected to load.
void LoadFile(TZvInternalDIB& Dib, const std::filesystem::path& File) {
    TFileStream stream(File.string(), fmOpenRead);
    Dib.LoadFromStream(stream);
}

TEST(BmpSuite, VersionFourAndFiveHeadersHoldTheImageOfTheFortyByteOne) {
    ASSERT_TRUE(std::filesystem::is_directory(SuiteDir())) << "no BMP Suite at " << SuiteDir();
    // The 40-byte file is the reference. Its table row already has the checksums of the other two;
    // this test adds the header fields and the colour entries.
    TZvInternalDIB expected;
    LoadFile(expected, SuiteDir() / "g/pal8.bmp");
    for (const char* file : {"g/pal8v4.bmp", "g/pal8v5.bmp"}) {
        SCOPED_TRACE(file);
        TZvInternalDIB dib;
        LoadFile(dib, SuiteDir() / file);
        ExpectSameImage(dib, expected);
    }
}

// The file rewritten with a 40-byte header: the header's first 40 bytes, its masks behind them for bit
// fields, the colour table, and the pixel bytes from bfOffBits up to the profile data or the end.
test::Bytes AsFortyByteFile(const test::Bytes& File) {
    // Offsets into the file are 14, the length of the file header, plus the offset in the info
    // header: 46 is 14 + 32 for biClrUsed, 28 is 14 + 14 for biBitCount and 30 is 14 + 16 for
    // biCompression.
    const std::uint32_t headerSize = test::GetLE32(File, 14);
    const std::uint32_t clrUsed = test::GetLE32(File, 46);
    // A count of 0 stands for the table size that goes with the bit count. The shift binds before
    // the OR, so bytes 8 and 0 give 8.
    const std::uint32_t colors = clrUsed != 0 ? clrUsed : ColorCountOf(File[28] | File[29] << 8);
    const bool bitfields = test::GetLE32(File, 30) == BI_BITFIELDS;
    std::size_t pixelsEnd = File.size();
    // A shorter header ends before this field, and reading it there would take colours or pixels
    // for a colour space.
    const std::uint32_t colorSpace = headerSize >= 108 ? test::GetLE32(File, 14 + 56) : 0;
    // Only the 124-byte header has the profile offset, at 112, and it counts from the start of the
    // info header. With 24-bit pixels at 138 and 24576 bytes of them, an offset of 24700 gives an
    // end of 24714, exactly behind the rows.
    if (headerSize == 124 && (colorSpace == test::ProfileEmbedded || colorSpace == test::ProfileLinked))
        pixelsEnd = 14 + test::GetLE32(File, 14 + 112);
    // Copies the file header and the fields that the longer header shares with the 40-byte one.
    // Three values in them no longer fit and are patched: the header size, the pixel offset and
    // the file size.
    test::Bytes out(File.begin(), File.begin() + 14 + 40);
    test::PutLE32At(out, 14, 40);
    // Bytes 54 to 65 are the three colour masks, inside a later header but behind a 40-byte one.
    // An alpha mask at 66 is not copied.
    if (bitfields) out.insert(out.end(), File.begin() + 54, File.begin() + 66);
    // The colour table follows the complete original header, so its place depends on the old size
    // and not on 40.
    const std::size_t table = 14 + headerSize;
    out.insert(out.end(), File.begin() + table, File.begin() + table + 4 * colors);
    // Has to run before the pixels are appended, while the size of the output is still the offset
    // where they will begin. With 252 colours that is 54 + 1008 = 1062.
    test::PutLE32At(out, 10, std::uint32_t(out.size()));
    // Starts at the original pixel offset, so a gap between the colour table and the pixels is
    // dropped.
    out.insert(out.end(), File.begin() + test::GetLE32(File, 10), File.begin() + pixelsEnd);
    // The file size comes last, when nothing more is appended.
    test::PutLE32At(out, 2, std::uint32_t(out.size()));
    return out;
}

TEST(BmpSuite, EveryLaterHeaderThatLoadsHoldsTheImageOfItsFortyByteForm) {
    ASSERT_TRUE(std::filesystem::is_directory(SuiteDir())) << "no BMP Suite at " << SuiteDir();
    // Counts the files that reach the comparison, because the skips below would otherwise let the
    // test pass without comparing anything.
    int compared = 0;
    for (const SuiteCase& c : Suite) {
        std::ifstream in(SuiteDir() / c.file, std::ios::binary);
        const test::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // AsFortyByteFile reads fields up to byte 53 unchecked, so shorter files are left out. A
        // file that can't be opened reads as empty and is skipped here as well; the final count
        // shows it.
        if (file.size() < 54 || !std::holds_alternative<Loads>(c.outcome)) continue;
        const std::uint32_t headerSize = test::GetLE32(file, 14);
        // The 12-byte header lays out its fields differently, and a 40-byte one would be compared
        // with itself.
        if (headerSize == 12 || headerSize == 40) continue;
        SCOPED_TRACE(c.file);
        TZvInternalDIB dib, expected;
        LoadFile(dib, SuiteDir() / c.file);
        TMemoryStream stream;
        // The rewritten file is loaded from memory through the same reader, so only the header
        // form and the placement of the data differ.
        test::FillStream(stream, AsFortyByteFile(file));
        expected.LoadFromStream(stream);
        ExpectSameImage(dib, expected);
        ++compared;
    }
    // A new row that loads and has another header size raises this number.
    EXPECT_EQ(compared, 16);
}

TEST(BmpSuite, TheSuiteHoldsNoFileTheTableMisses) {
    ASSERT_TRUE(std::filesystem::is_directory(SuiteDir())) << "no BMP Suite at " << SuiteDir();
    int files = 0;
    for (const char* dir : {"g", "q", "b", "x"})
        for (const auto& entry : std::filesystem::directory_iterator(SuiteDir() / dir)) {
            // The slash is added by hand, so the names match the table even where the platform
            // separates paths with another character.
            const std::string name = std::string(dir) + "/" + entry.path().filename().string();
            const bool listed = std::any_of(std::begin(Suite), std::end(Suite),
                                            [&](const SuiteCase& c) { return name == c.file; });
            EXPECT_TRUE(listed) << name;
            ++files;
        }
    // Each file found is checked against the table above, so equal counts also rule out the
    // opposite case: a row without a file, or a row entered twice, would make the table longer.
    EXPECT_EQ(files, int(std::size(Suite)));
}

}  // namespace
}  // namespace zv
