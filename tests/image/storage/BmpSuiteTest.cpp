// Every file of the BMP Suite, with what the reader's rules make of it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "image/storage/InternalDIB.h"
#include "platform/Exceptions.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

struct Loads {
    int width, biHeight, bitCount, compression, clrUsed, pixelBytes;
};
struct Fails {
    const char* className;
    const char* message;
};
struct SuiteCase {
    const char* file;
    std::variant<Loads, Fails> outcome;
};

constexpr const char* HeaderSize = "TZvInternalDIB.LoadFromStream: Invalid Bitmap Header Size";
constexpr const char* BitCout = "TZvInternalDIB.LoadFromStream: Invalid BitCout";
constexpr const char* WidthOrHeight = "TZvInternalDIB.LoadFromStream: Invalid Width or Height";
constexpr const char* Masks = "TZvInternalDIB.LoadFromStream: Invalid Masks";
constexpr const char* NoMapping = "GetFileMap: Cannot Make File Mapping Object";
constexpr const char* ReadError = "ｽﾄﾘｰﾑの読み込みｴﾗｰ";

const SuiteCase Suite[] = {
    {"g/pal1.bmp", Loads{127, 64, 1, 0, 2, 1024}},
    {"g/pal1bg.bmp", Loads{127, 64, 1, 0, 2, 1024}},
    {"g/pal1wb.bmp", Loads{127, 64, 1, 0, 2, 1024}},
    {"g/pal4.bmp", Loads{127, 64, 4, 0, 12, 4096}},
    {"g/pal4gs.bmp", Loads{127, 64, 4, 0, 12, 4096}},
    {"g/pal4rle.bmp", Loads{127, 64, 4, 2, 12, 3734}},
    {"g/pal8-0.bmp", Loads{127, 64, 8, 0, 256, 8192}},
    {"g/pal8.bmp", Loads{127, 64, 8, 0, 252, 8192}},
    {"g/pal8gs.bmp", Loads{127, 64, 8, 0, 252, 8192}},
    {"g/pal8nonsquare.bmp", Loads{127, 32, 8, 0, 252, 4096}},
    {"g/pal8os2.bmp", Loads{127, 64, 8, 0, 256, 8192}},
    {"g/pal8rle.bmp", Loads{127, 64, 8, 1, 252, 7726}},
    {"g/pal8topdown.bmp", Loads{127, -64, 8, 0, 252, 8192}},
    {"g/pal8v4.bmp", Loads{127, 64, 8, 0, 252, 8192}},
    {"g/pal8v5.bmp", Loads{127, 64, 8, 0, 252, 8192}},
    {"g/pal8w124.bmp", Loads{124, 61, 8, 0, 252, 7564}},
    {"g/pal8w125.bmp", Loads{125, 62, 8, 0, 252, 7936}},
    {"g/pal8w126.bmp", Loads{126, 63, 8, 0, 252, 8064}},
    {"g/rgb16-565.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"g/rgb16-565pal.bmp", Loads{127, 64, 24, 0, 256, 24576}},
    {"g/rgb16.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"g/rgb16bfdef.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"g/rgb24.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"g/rgb24pal.bmp", Loads{127, 64, 24, 0, 256, 24576}},
    {"g/rgb32.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"g/rgb32bf.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"g/rgb32bfdef.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/pal1huffmsb.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/pal1p1.bmp", Loads{127, 64, 1, 0, 1, 1024}},
    {"q/pal2.bmp", Fails{"EZvDIBInvalidDIB", BitCout}},
    {"q/pal2color.bmp", Fails{"EZvDIBInvalidDIB", BitCout}},
    {"q/pal4rlecut.bmp", Loads{127, 64, 4, 2, 13, 3504}},
    {"q/pal4rletrns.bmp", Loads{127, 64, 4, 2, 13, 4220}},
    {"q/pal8offs.bmp", Loads{127, 64, 8, 0, 252, 8292}},
    {"q/pal8os2-hs.bmp", Fails{"EOutOfResources", NoMapping}},
    {"q/pal8os2-sz.bmp", Fails{"EOutOfResources", NoMapping}},
    {"q/pal8os2sp.bmp", Loads{127, 64, 8, 0, 256, 8192}},
    {"q/pal8os2v2-16.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/pal8os2v2-40sz.bmp", Fails{"EOutOfResources", NoMapping}},
    {"q/pal8os2v2-sz.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/pal8os2v2.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/pal8oversizepal.bmp", Loads{127, 64, 8, 0, 256, 8192}},
    {"q/pal8rlecut.bmp", Loads{127, 64, 8, 1, 253, 6914}},
    {"q/pal8rletrns.bmp", Loads{127, 64, 8, 1, 253, 8146}},
    {"q/rgb16-231.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgb16-3103.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgb16faketrns.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgb24jpeg.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/rgb24largepal.bmp", Loads{127, 64, 24, 0, 256, 24576}},
    {"q/rgb24lprof.bmp", Loads{127, 64, 24, 0, 0, 24586}},
    {"q/rgb24png.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/rgb24prof.bmp", Loads{127, 64, 24, 0, 0, 24596}},
    {"q/rgb24prof2.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgb24rle24.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"q/rgb32-111110.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgb32-7187.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgb32-xbgr.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgb32fakealpha.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgb32h52.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba16-1924.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba16-4444.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba16-5551.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba32-1.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba32-1010102.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba32-2.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba32-61754.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba32-81284.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba32abf.bmp", Fails{"EZvDIBInvalidDIB", Masks}},
    {"q/rgba32h56.bmp", Loads{127, 64, 24, 0, 0, 24576}},
    {"q/rgba64.bmp", Fails{"EZvDIBInvalidDIB", BitCout}},
    {"b/badbitcount.bmp", Fails{"EZvDIBInvalidDIB", BitCout}},
    {"b/badbitssize.bmp", Loads{127, 64, 1, 0, 2, 1024}},
    {"b/baddens1.bmp", Loads{127, 64, 1, 0, 2, 1024}},
    {"b/baddens2.bmp", Loads{127, 64, 1, 0, 2, 1024}},
    {"b/badfilesize.bmp", Fails{"EReadError", ReadError}},
    {"b/badheadersize.bmp", Fails{"EZvDIBInvalidDIB", HeaderSize}},
    {"b/badpalettesize.bmp", Fails{"EOutOfResources", NoMapping}},
    {"b/badplanes.bmp", Loads{127, 64, 1, 0, 2, 1024}},
    {"b/badrle.bmp", Loads{127, 64, 8, 1, 253, 8146}},
    {"b/badrle4.bmp", Loads{127, 64, 4, 2, 13, 4220}},
    {"b/badrle4bis.bmp", Loads{127, 64, 4, 2, 13, 4220}},
    {"b/badrle4ter.bmp", Loads{127, 64, 4, 2, 13, 4220}},
    {"b/badrlebis.bmp", Loads{127, 64, 8, 1, 253, 8146}},
    {"b/badrleter.bmp", Loads{127, 64, 8, 1, 253, 8146}},
    {"b/badwidth.bmp", Fails{"EZvDIBInvalidDIB", WidthOrHeight}},
    {"b/pal8badindex.bmp", Loads{127, 64, 8, 0, 101, 8192}},
    {"b/reallybig.bmp", Fails{"EZvDIBInvalidDIB", "TZvInternalDIB.LoadFromStream: Too Many Pixels"}},
    {"b/rgb16-880.bmp", Fails{"EZvDIBInvalidDIB", Masks}},
    {"b/rletopdown.bmp", Loads{127, -64, 8, 1, 252, 7726}},
    {"b/shortfile.bmp", Fails{"EReadError", ReadError}},
    {"x/ba-bm.bmp", Fails{"EZvDIBInvalidDIBFile", "TZvInternalDIB.LoadFromFile: File type is invalid"}},
};

std::filesystem::path SuiteDir() {
    return ZV_BMPSUITE_DIR;
}

TEST(BmpSuite, EveryFileLoadsOrFailsAsTheRulesSay) {
    if (!std::filesystem::is_directory(SuiteDir())) GTEST_SKIP() << "no BMP Suite at " << SuiteDir();
    for (const SuiteCase& c : Suite) {
        SCOPED_TRACE(c.file);
        const test::TLiveObjects before;
        {
            TZvInternalDIB dib;
            const TZvDIBRecord old = dib.FDIB;
            try {
                TFileStream stream((SuiteDir() / c.file).string(), fmOpenRead);
                dib.LoadFromStream(stream);
                const Loads* expected = std::get_if<Loads>(&c.outcome);
                ASSERT_NE(expected, nullptr) << "loaded, but should fail";
                const BITMAPINFOHEADER& h = dib.FDIB.Header;
                EXPECT_EQ(h.biWidth, expected->width);
                EXPECT_EQ(h.biHeight, expected->biHeight);
                EXPECT_EQ(h.biBitCount, expected->bitCount);
                EXPECT_EQ(h.biCompression, DWORD(expected->compression));
                EXPECT_EQ(h.biClrUsed, DWORD(expected->clrUsed));
                EXPECT_EQ(dib.FDIB.Size, expected->pixelBytes);
            } catch (const Exception& e) {
                const Fails* expected = std::get_if<Fails>(&c.outcome);
                ASSERT_NE(expected, nullptr) << "failed with " << e.ClassName() << ": " << e.Message();
                EXPECT_STREQ(e.ClassName(), expected->className);
                EXPECT_EQ(e.Message(), expected->message);
                EXPECT_EQ(dib.FDIB.Bits, old.Bits);
                EXPECT_EQ(dib.FDIB.Header, old.Header);
            }
        }
        EXPECT_EQ(test::TLiveObjects(), before);
    }
}

void ExpectSameImage(const TZvInternalDIB& Got, const TZvInternalDIB& Expected) {
    EXPECT_EQ(Got.FDIB.Header, Expected.FDIB.Header);
    EXPECT_EQ(0, std::memcmp(Got.FDIB.Colors, Expected.FDIB.Colors, sizeof(Got.FDIB.Colors))) << "colours";
    ASSERT_EQ(Got.FDIB.Size, Expected.FDIB.Size);
    EXPECT_EQ(0, std::memcmp(Got.FDIB.Bits, Expected.FDIB.Bits, std::size_t(Got.FDIB.Size))) << "pixels";
}

void LoadFile(TZvInternalDIB& Dib, const std::filesystem::path& File) {
    TFileStream stream(File.string(), fmOpenRead);
    Dib.LoadFromStream(stream);
}

TEST(BmpSuite, VersionFourAndFiveHeadersHoldTheImageOfTheFortyByteOne) {
    if (!std::filesystem::is_directory(SuiteDir())) GTEST_SKIP() << "no BMP Suite at " << SuiteDir();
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
    const std::uint32_t headerSize = test::GetLE32(File, 14);
    const std::uint32_t clrUsed = test::GetLE32(File, 46);
    const std::uint32_t colors = clrUsed != 0 ? clrUsed : ColorCountOf(File[28] | File[29] << 8);
    const bool bitfields = test::GetLE32(File, 30) == BI_BITFIELDS;
    std::size_t pixelsEnd = File.size();
    const std::uint32_t colorSpace = headerSize >= 108 ? test::GetLE32(File, 14 + 56) : 0;
    if (headerSize == 124 && (colorSpace == test::ProfileEmbedded || colorSpace == test::ProfileLinked))
        pixelsEnd = 14 + test::GetLE32(File, 14 + 112);
    test::Bytes out(File.begin(), File.begin() + 14 + 40);
    test::PutLE32At(out, 14, 40);
    if (bitfields) out.insert(out.end(), File.begin() + 54, File.begin() + 66);
    const std::size_t table = 14 + headerSize;
    out.insert(out.end(), File.begin() + table, File.begin() + table + 4 * colors);
    test::PutLE32At(out, 10, std::uint32_t(out.size()));
    out.insert(out.end(), File.begin() + test::GetLE32(File, 10), File.begin() + pixelsEnd);
    test::PutLE32At(out, 2, std::uint32_t(out.size()));
    return out;
}

TEST(BmpSuite, EveryLaterHeaderThatLoadsHoldsTheImageOfItsFortyByteForm) {
    if (!std::filesystem::is_directory(SuiteDir())) GTEST_SKIP() << "no BMP Suite at " << SuiteDir();
    int compared = 0;
    for (const SuiteCase& c : Suite) {
        std::ifstream in(SuiteDir() / c.file, std::ios::binary);
        const test::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (file.size() < 54 || !std::holds_alternative<Loads>(c.outcome)) continue;
        const std::uint32_t headerSize = test::GetLE32(file, 14);
        if (headerSize == 12 || headerSize == 40) continue;
        SCOPED_TRACE(c.file);
        TZvInternalDIB dib, expected;
        LoadFile(dib, SuiteDir() / c.file);
        TMemoryStream stream;
        test::FillStream(stream, AsFortyByteFile(file));
        expected.LoadFromStream(stream);
        ExpectSameImage(dib, expected);
        ++compared;
    }
    EXPECT_EQ(compared, 16);
}

TEST(BmpSuite, TheSuiteHoldsNoFileTheTableMisses) {
    if (!std::filesystem::is_directory(SuiteDir())) GTEST_SKIP() << "no BMP Suite at " << SuiteDir();
    int files = 0;
    for (const char* dir : {"g", "q", "b", "x"})
        for (const auto& entry : std::filesystem::directory_iterator(SuiteDir() / dir)) {
            const std::string name = std::string(dir) + "/" + entry.path().filename().string();
            const bool listed = std::any_of(std::begin(Suite), std::end(Suite),
                                            [&](const SuiteCase& c) { return name == c.file; });
            EXPECT_TRUE(listed) << name;
            ++files;
        }
    EXPECT_EQ(files, int(std::size(Suite)));
}

}  // namespace
}  // namespace zv
