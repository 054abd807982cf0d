// zvdib over every file of the BMP Suite (g, q, b and x): info, convert to 24 and to 8 bits, recolor with
// a palette file, pack then unpack, and unpack of the file's own packed DIB. Each run either succeeds,
// with output that reads back, or exits 1 with one line "zvdib: FILE: CLASS: MESSAGE" naming one of the
// system's exception classes; nothing crashes. In the sanitizer build this is the sanitizer build's zvdib.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/RunProgram.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::TProgramResult;

// Every .bmp file of the four folders, as "folder/name.bmp", in order.
std::vector<std::string> SuiteFiles() {
    std::vector<std::string> files;
    for (const char* folder : {"g", "q", "b", "x"}) {
        const fs::path dir = fs::path(ZV_BMPSUITE_DIR) / folder;
        if (!fs::is_directory(dir)) continue;
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".bmp") names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            files.push_back(std::string(folder) + "/" + name);
    }
    return files;
}

// "q/pal8os2-sz.bmp" becomes "q_pal8os2_sz".
std::string TestName(const ::testing::TestParamInfo<std::string>& Info) {
    std::string name = Info.param.substr(0, Info.param.size() - 4);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

const std::set<std::string> ExceptionClasses = {
    "EZvDIBInvalidDIB",
    "EZvDIBInvalidDIBFile",
    "EZvDIBInvalidDIBPara",
    "EZvDIBBadDIBType",
    "EZvDIBPaletteIndexRange",
    "EZvDIBInvalidPalette",
    "EZvDIBCompressionFailed",
    "EZvDIBAssert",
    "EOutOfMemory",
    "EOutOfResources",
    "EInvalidGraphic",
    "EConvertError",
    "EReadError",
    "EWriteError",
    "EFOpenError",
    "EFCreateError",
    "EInOutError",
};

// Success with nothing on standard error, or status 1 with one line naming a class of the system. True
// for success.
bool Succeeded(const TProgramResult& Result, const std::string& What) {
    SCOPED_TRACE(What);
    if (Result.Status == 0) {
        EXPECT_EQ(Result.Err, "");
        return true;
    }
    EXPECT_EQ(Result.Status, 1) << "not the status of a reported failure: " << Result.Err;
    static const std::regex line("zvdib: (?:([^\n]+?): )?(E[A-Za-z]+): ([^\n]+)\n");
    std::smatch match;
    if (!std::regex_match(Result.Err, match, line)) {
        ADD_FAILURE() << "not one line zvdib: [FILE: ]CLASS: MESSAGE:\n" << Result.Err;
        return false;
    }
    EXPECT_TRUE(ExceptionClasses.count(match[2].str())) << "class " << match[2].str();
    return false;
}

// The value of one "key: value" line of zvdib info.
std::string InfoField(const std::string& Info, const std::string& Key) {
    const std::string start = Key + ": ";
    const std::size_t at = Info.find(start);
    if (at == std::string::npos) return "";
    const std::size_t from = at + start.size();
    return Info.substr(from, Info.find('\n', from) - from);
}

std::string WritePalette(const std::string& Path) {
    std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
    for (int i = 0; i < 256; ++i)
        text += std::to_string(i) + " " + std::to_string(255 - i) + " " + std::to_string(i / 2) + "\r\n";
    std::ofstream(Path, std::ios::binary) << text;
    return Path;
}

// The file's bytes without the 14-byte file header: what the clipboard would carry for it.
void WritePackedForm(const std::string& File, const std::string& Packed) {
    std::ifstream in(File, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(Packed, std::ios::binary) << (bytes.size() > 14 ? bytes.substr(14) : std::string());
}

std::string ReadAll(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class BmpSuiteEndToEnd : public ::testing::TestWithParam<std::string> {
  protected:
    // Files of this process's own: other builds may run the same test at the same time.
    void SetUp() override {
        FBase =
            ::testing::TempDir() + "zv_suite_" + std::to_string(getpid()) + "_" + TestName({GetParam(), 0});
    }
    void TearDown() override {
        for (const char* suffix : {".pal", ".24bit.bmp", ".8bit.bmp", ".recolored.bmp", ".packed",
                                   ".unpacked.bmp", ".raw", ".raw.bmp"})
            fs::remove(FBase + suffix);
    }
    std::string Temp(const std::string& Suffix) const { return FBase + Suffix; }
    static TProgramResult Zvdib(const std::vector<std::string>& Arguments) {
        return RunProgram(ZVDIB_PATH, Arguments);
    }

  private:
    std::string FBase;
};

TEST_P(BmpSuiteEndToEnd, EveryCommandSucceedsOrReportsOneLine) {
    const std::string file = (fs::path(ZV_BMPSUITE_DIR) / GetParam()).string();
    const TProgramResult info = Zvdib({"info", file});
    const bool loads = Succeeded(info, "info");

    // Each command loads the file first: where it cannot be loaded, each says so as info does.
    for (const std::string format : {"24bit", "8bit"}) {
        const std::string out = Temp("." + format + ".bmp");
        const TProgramResult convert = Zvdib({"convert", file, out, format});
        if (!Succeeded(convert, "convert " + format)) {
            if (!loads) {
                EXPECT_EQ(convert.Err, info.Err);
            }
            continue;
        }
        if (format == "24bit") {  // a named file is written a band at a time; standard output whole
            const TProgramResult piped = Zvdib({"convert", file, "-", format});
            EXPECT_EQ(piped.Status, 0) << piped.Err;
            EXPECT_TRUE(ReadAll(out) == piped.Out) << "the file differs from standard output's bytes";
        }
        const TProgramResult back = Zvdib({"info", out});
        ASSERT_TRUE(Succeeded(back, "info of the " + format + " result"));
        EXPECT_EQ(InfoField(back.Out, "pixelformat"), format);
        EXPECT_EQ(InfoField(back.Out, "width"), InfoField(info.Out, "width"));
        EXPECT_EQ(InfoField(back.Out, "biHeight"), InfoField(info.Out, "biHeight"));
    }

    const std::string recolored = Temp(".recolored.bmp");
    const TProgramResult recolor = Zvdib({"recolor", file, WritePalette(Temp(".pal")), recolored});
    if (Succeeded(recolor, "recolor")) {
        // Only the colour table changes: 256 entries (2 or 16 written for 1 or 4 bits), the same size,
        // depth and compression.
        const TProgramResult back = Zvdib({"info", recolored});
        ASSERT_TRUE(Succeeded(back, "info of the recoloured file"));
        const std::string bitCount = InfoField(info.Out, "bitcount");
        EXPECT_EQ(InfoField(back.Out, "clrused"), bitCount == "1" ? "2" : bitCount == "4" ? "16" : "256");
        for (const char* key : {"width", "biHeight", "bitcount", "compression", "pixelbytes"})
            EXPECT_EQ(InfoField(back.Out, key), InfoField(info.Out, key)) << key;
    } else if (!loads) {
        EXPECT_EQ(recolor.Err, info.Err);
    }

    const std::string packed = Temp(".packed"), unpacked = Temp(".unpacked.bmp");
    const TProgramResult pack = Zvdib({"pack", file, packed});
    if (Succeeded(pack, "pack")) {
        // The packed DIB reads back to the same image, which saves as that very DIB behind a file header.
        ASSERT_TRUE(Succeeded(Zvdib({"unpack", packed, unpacked}), "unpack"));
        EXPECT_EQ(Zvdib({"info", unpacked}).Out, info.Out);
        EXPECT_EQ(ReadAll(unpacked).substr(14), ReadAll(packed));
    } else if (!loads) {
        EXPECT_EQ(pack.Err, info.Err);
    }

    // The packed-DIB reader on the file's own header, colour table and pixels.
    WritePackedForm(file, Temp(".raw"));
    Succeeded(Zvdib({"unpack", Temp(".raw"), Temp(".raw.bmp")}), "unpack of the file's packed form");
}

INSTANTIATE_TEST_SUITE_P(Suite, BmpSuiteEndToEnd, ::testing::ValuesIn(SuiteFiles()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BmpSuiteEndToEnd);  // without the suite there is nothing to run

TEST(BmpSuiteEndToEnd, FindsTheSuite) {
    ASSERT_TRUE(fs::is_directory(ZV_BMPSUITE_DIR)) << "no BMP Suite at " << ZV_BMPSUITE_DIR;
    EXPECT_FALSE(SuiteFiles().empty()) << "no .bmp files under " << ZV_BMPSUITE_DIR;
}

}  // namespace
}  // namespace zv
