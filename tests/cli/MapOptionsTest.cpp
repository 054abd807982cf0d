// zvdib map's options for fixed palettes: the dither modes and metrics of the tables, transparent and
// excluded indices, and the usage errors; the index lists; the documents that list the tables' words.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/IndexList.h"
#include "image/convert/ColorMetrics.h"
#include "image/convert/DitherModes.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::Bytes;
using test::RunProgram;
using test::TBmpBuilder;
using test::TempPath;

// Writes a small grey picture and a palette into temporary files, runs zvdib map on them as a
// separate process, and judges it by exit status, standard error and the bytes of the output file.
// The picture and the grey palette are built so that a pixel's position tells which index it
// should get, and the tests read those indices straight from the result. The list parser is called
// in-process instead. The last test takes its words from the same tables the first one loops over,
// so a new table row must also reach the documents.
std::string ReadText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned. A zvdib started with that path therefore finds the whole content.
std::string WriteText(const std::string& Name, const std::string& Content) {
    const std::string path = TempPath(Name);
    std::ofstream(path, std::ios::binary) << Content;
    return path;
}

// Entry i is the grey i, so an index in the output can be read as a grey level: a ramp pixel of 51
// has its exact match at index 51.
std::string GreyPalette() {
    std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
    for (int i = 0; i < 256; ++i)
        text += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + "\r\n";
    return WriteText("zvdib_map_grey.pal", text);
}

// A 24-bit 16 x 4 picture of greys 0, 17, ..., 255 in every row, with magenta at (3, 1) and (9, 2).
std::string GreyRamp() {
    TBmpBuilder b;
    b.Width = 16;
    // A negative height stores the rows top-down, so the rows below are appended in reading order.
    // A row is 16 x 3 = 48 bytes, already a multiple of 4, and needs no padding.
    b.Height = -4;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool key = (x == 3 && y == 1) || (x == 9 && y == 2);
            const BYTE v = BYTE(17 * x);
            // The bytes go in as blue, green, red. Magenta has no near neighbour among the greys,
            // so only the two key pixels can match the key colour.
            b.Pixels.insert(b.Pixels.end(), {key ? BYTE(255) : v, key ? BYTE(0) : v, key ? BYTE(255) : v});
        }
    const Bytes bytes = b.Build();
    const std::string path = TempPath("zvdib_map_ramp.bmp");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The 64 indices of a mapped 16 x 4 top-down 8-bit file.
std::vector<int> Indices(const std::string& Path) {
    // The pixel offset is taken from the low two bytes at 10 and 11 of the file header. One byte
    // would not do: headers of 54 bytes and a table of 256 x 4 put the pixels at 1078. Call this
    // only after a run that succeeded, since those bytes must exist.
    const std::string bytes = ReadText(Path);
    const std::size_t offset = std::size_t(BYTE(bytes[10])) | std::size_t(BYTE(bytes[11])) << 8;
    std::vector<int> indices;
    // With 16 pixels of one byte a row there is no padding, so pixel (x, y) is at 16 * y + x. A
    // short file gives fewer than 64 entries, which callers see by the size.
    for (std::size_t i = 0; i < 64 && offset + i < bytes.size(); ++i)
        indices.push_back(BYTE(bytes[offset + i]));
    return indices;
}

TEST(ZvdibMap, TakesEveryDitherModeAndMetricOfTheTables) {
    const std::string in = GreyRamp(), out = TempPath("zvdib_map_modes.bmp");
    for (const TZvDitherModeRow& mode : DitherModes())
        for (const TZvColorMetricRow& metric : ColorMetrics()) {
            SCOPED_TRACE(std::string(mode.Word) + ", " + metric.Word);
            const auto result = RunProgram(
                ZVDIB_PATH, {"map", in, GreyPalette(), out, "--dither", mode.Word, "--metric", metric.Word});
            ASSERT_EQ(result.Status, 0) << result.Err;
            EXPECT_EQ(Indices(out).size(), 64u);
        }
    // The flag is followed directly by another option, so it must not swallow a value. A strength
    // of 0 is the low end of the range and is accepted.
    const auto serpentine = RunProgram(ZVDIB_PATH, {"map", in, GreyPalette(), out, "--dither", "atkinson",
                                                    "--serpentine", "--dither-strength", "0"});
    EXPECT_EQ(serpentine.Status, 0) << serpentine.Err;
}

TEST(ZvdibMap, GivesTheTransparentIndexToTheKeyColourAndKeepsExcludedIndicesUnused) {
    const std::string in = GreyRamp(), out = TempPath("zvdib_map_key.bmp");
    // The key mixes upper and lower case digits on purpose: both have to be read.
    const auto keyed = RunProgram(ZVDIB_PATH, {"map", in, GreyPalette(), out, "--transparent-index", "255",
                                               "--key", "FF00ff", "--dither", "fs"});
    ASSERT_EQ(keyed.Status, 0) << keyed.Err;
    const std::vector<int> indices = Indices(out);
    ASSERT_EQ(indices.size(), 64u);
    // Both directions are checked: the key pixels (3, 1) and (9, 2), at 19 and 41, must be 255,
    // and no other pixel may be. The last column is white and would match entry 255 exactly, so it
    // shows that the transparent index is withheld from ordinary pixels.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(indices[std::size_t(i)] == 255, i == 16 + 3 || i == 32 + 9) << i;

    const auto excluded =
        RunProgram(ZVDIB_PATH, {"map", in, GreyPalette(), out, "--exclude-indices", "0-99,200-255"});
    ASSERT_EQ(excluded.Status, 0) << excluded.Err;
    // The ramp holds greys such as 0 and 255 whose exact entries are excluded, so those pixels
    // have to move to an index from 100 to 199.
    for (const int index : Indices(out))
        EXPECT_TRUE(index >= 100 && index < 200) << index;
    const auto only = RunProgram(ZVDIB_PATH, {"map", in, GreyPalette(), out, "--only-indices", "0,255"});
    ASSERT_EQ(only.Status, 0) << only.Err;
    for (const int index : Indices(out))
        EXPECT_TRUE(index == 0 || index == 255) << index;
}

// A PNG output marks the transparent index, also when --bits repacks the result.
TEST(ZvdibMap, APngOutputMarksTheTransparentIndexAtEveryDepth) {
    // Sixteen greys in steps of 17 are the most that 4 bits can index, so one palette serves both
    // depths.
    std::string palette = "JASC-PAL\r\n0100\r\n16\r\n";
    for (int i = 0; i < 16; ++i)
        palette +=
            std::to_string(17 * i) + " " + std::to_string(17 * i) + " " + std::to_string(17 * i) + "\r\n";
    const std::string in = GreyRamp(), sixteen = WriteText("zvdib_map_16.pal", palette);
    for (const char* bits : {"8", "4"}) {
        SCOPED_TRACE(bits);
        const std::string out = TempPath(std::string("zvdib_map_trns") + bits + ".png");
        const auto run = RunProgram(ZVDIB_PATH, {"map", in, sixteen, out, "--transparent-index", "0", "--key",
                                                 "FF00FF", "--bits", bits});
        ASSERT_EQ(run.Status, 0) << run.Err;
        // A PNG chunk's type is stored as plain ASCII outside the compressed data, so a search of
        // the raw bytes finds it.
        EXPECT_NE(ReadText(out).find("tRNS"), std::string::npos);
    }
}

TEST(ZvdibMap, RefusesOptionsItCannotFollowWithTheUsage) {
    const std::string in = GreyRamp(), out = TempPath("zvdib_map_bad.bmp");
    // Each message is looked for as a part of standard error, so an entry may give just the start
    // of a longer line. Two rows leave nothing to map to in different ways: one excludes all 256
    // indices, the other allows only index 7 and then reserves it as transparent.
    const struct {
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {{"--dither", "floyd"}, "--dither takes none, fs, atkinson"},
        {{"--metric", "lab"}, "--metric takes rgb, weighted, oklab, cielab or ciede2000"},
        {{"--dither-strength", "101"}, "--dither-strength takes a positive integer of at most 100"},
        {{"--transparent-index", "256"}, "--transparent-index takes a positive integer of at most 255"},
        {{"--key", "FF00FF"}, "--key needs --transparent-index"},
        {{"--transparent-index", "1", "--key", "red"}, "--key takes RRGGBB"},
        {{"--exclude-indices", "0-255"}, "leave no index to map to"},
        {{"--only-indices", "7", "--transparent-index", "7"}, "leave no index to map to"},
        {{"--exclude-indices", "9-3"}, "--exclude-indices: \"9-3\" is not an index"},
        {{"--serpentine=yes"}, "--serpentine takes no value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"map", in, GreyPalette(), out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.extra[0]);
        const auto result = RunProgram(ZVDIB_PATH, args);
        // Status 2 marks a usage error, apart from the 1 of a command that fails while running.
        EXPECT_EQ(result.Status, 2);
        EXPECT_NE(result.Err.find(c.message), std::string::npos) << result.Err;
        EXPECT_NE(result.Err.find("usage: zvdib map"), std::string::npos);
    }
}

TEST(IndexList, ReadsIndicesAndRangesAndRefusesAnythingElse) {
    std::bitset<256> indices;
    std::string error;
    ASSERT_TRUE(cli::ParseIndexList("0,224-255", indices, error)) << error;
    // Index 0 and the 32 indices from 224 to 255, both ends included, make 33.
    EXPECT_EQ(indices.count(), 33u);
    EXPECT_TRUE(indices[0] && indices[224] && indices[255] && !indices[1] && !indices[223]);
    ASSERT_TRUE(cli::ParseIndexList("7,7,5-5,0-0", indices, error));
    // The repeated 7 counts once and a range may have equal ends, which leaves 0, 5 and 7. A count
    // of 3 also shows that a parse replaces the earlier set instead of adding to it.
    EXPECT_EQ(indices.count(), 3u);
    // Starting from a full set makes any change visible: a parser that cleared or rebuilt the
    // caller's set before finding the error would fail the check of all().
    indices.set();
    for (const char* bad : {"", ",", "1,", "256", "-1", "1-", "3-2", "a", "1 2", "0x10", "0255", "1--2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(cli::ParseIndexList(bad, indices, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(indices.all()) << "left as it was";
    }
}

// A word as the man page writes it, every hyphen escaped.
std::string ManEscaped(const std::string& Word) {
    std::string text;
    // For example --key becomes \-\-key, the form to search for in the man page source.
    for (const char c : Word)
        text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text;
}

// The help, the man page, the completion and the README name every mode and metric of the tables.
TEST(ZvdibMap, TheHelpAndTheDocumentsListEveryModeAndMetric) {
    const std::string help = RunProgram(ZVDIB_PATH, {"map", "--help"}).Out;
    const std::string man = ReadText(std::string(ZV_SOURCE_DIR) + "/dist/man/zvdib.1");
    const std::string completion = ReadText(std::string(ZV_SOURCE_DIR) + "/dist/completion/zvdib.bash");
    const std::string readme = ReadText(std::string(ZV_SOURCE_DIR) + "/README.md");
    std::vector<std::string> words;
    for (const TZvDitherModeRow& row : DitherModes())
        words.push_back(row.Word);
    for (const TZvColorMetricRow& row : ColorMetrics())
        words.push_back(row.Word);
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        EXPECT_NE(help.find(word), std::string::npos);
        EXPECT_NE(man.find(ManEscaped(word)), std::string::npos);
        // The completion keeps its words in lists, where a word ends at a space or at the closing
        // quote. Asking for that end keeps a word from being found merely as the beginning of a
        // longer one.
        EXPECT_TRUE(completion.find(word + " ") != std::string::npos ||
                    completion.find(word + "\"") != std::string::npos);
        EXPECT_NE(readme.find(word), std::string::npos);
    }
    // These names are listed by hand, unlike the words above, so a new option has to be added here
    // to be checked.
    for (const char* option : {"--serpentine", "--dither-strength", "--metric", "--transparent-index",
                               "--key", "--exclude-indices", "--only-indices"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.find(option), std::string::npos);
        EXPECT_NE(completion.find(option), std::string::npos);
        EXPECT_NE(readme.find(option), std::string::npos);
        EXPECT_NE(man.find(ManEscaped(option)), std::string::npos);
    }
}

}  // namespace
}  // namespace zv
