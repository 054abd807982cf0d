// zvdib over many files and its check: outputs the same as one run per file on any number of
// processors, failures that stop only their own file, lists of names, the check's verdicts and the JSON
// report.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/support/BmpBuilder.h"
#include "tests/support/RunProgram.h"

namespace zv {
namespace {

using test::Bytes;
using test::RunProgram;
using test::TBmpBuilder;
using test::TProgramResult;
using test::TRunOptions;

// A folder of its own for each test.
class Batch : public ::testing::Test {
  protected:
    // mkdtemp writes the unique name over the six X's, so it needs the string's own writable
    // buffer. If it fails, the ASSERT ends SetUp and gtest skips the test body. FDir keeps its
    // trailing slash because Path only joins strings.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "zvdib_batch_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FDir = pattern + "/";
    }

    // Makes a name and nothing on disk. A name with a folder in it, such as "a/same.bmp", needs
    // that folder created before Write is called.
    std::string Path(const std::string& Name) const { return FDir + Name; }

    std::string Write(const std::string& Name, const Bytes& Content) const {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the path is returned and a child process opens it.
        std::ofstream(Path(Name), std::ios::binary)
            .write(reinterpret_cast<const char*>(Content.data()), std::streamsize(Content.size()));
        return Path(Name);
    }
    // Copies by iterators, not as a C string, so NUL bytes and line breaks reach the file
    // unchanged.
    std::string Write(const std::string& Name, const std::string& Content) const {
        return Write(Name, Bytes(Content.begin(), Content.end()));
    }

    // Entry i is the grey (i, i, i), so a pixel's palette index equals its grey level. The indices
    // and colours expected by the check and report tests rest on this.
    std::string GreyPalette() const {
        std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
        for (int i = 0; i < 256; ++i)
            text += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + "\r\n";
        return Write("grey.pal", text);
    }

    std::string FDir;
};

// A file that cannot be opened reads as empty, so two missing files compare equal. A test that
// compares two reads must also check the exit status or that the result is not empty.
Bytes Read(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// True for a folder as well as a file, which lets the last test ask whether the output folder was
// created.
bool Exists(const std::string& Path) {
    struct stat info {};
    return ::stat(Path.c_str(), &info) == 0;
}

// Runs the program as a separate process, so a test sees only its exit status, its two output
// streams and the files it leaves. Options can carry the bytes for its standard input.
TProgramResult Zvdib(const std::vector<std::string>& Arguments, const TRunOptions& Options = {}) {
    return RunProgram(ZVDIB_PATH, Arguments, Options);
}

// Head is taken by value and extended, so the caller's list stays as it was and can be reused for
// the next command line.
std::vector<std::string> Joined(std::vector<std::string> Head, const std::vector<std::string>& Tail) {
    Head.insert(Head.end(), Tail.begin(), Tail.end());
    return Head;
}

// A 24-bit bottom-up image of W x H pixels; Color(x, y) gives (red, green, blue) with y from the top.
template <class TColorOf>
Bytes TrueColorImage(int W, int H, const TColorOf& Color) {
    TBmpBuilder b;
    b.Width = W;
    b.Height = H;
    for (int row = 0; row < H; ++row) {
        // A bottom-up bitmap stores its lowest row first: with H = 3, stored row 0 is y = 2 and
        // stored row 2 is y = 0. Color therefore sees coordinates from the top, as check prints
        // them.
        const int y = H - 1 - row;
        for (int x = 0; x < W; ++x) {
            const auto [r, g, bl] = Color(x, y);
            // Bitmap pixels are stored blue, green, red.
            b.Pixels.insert(b.Pixels.end(), {std::uint8_t(bl), std::uint8_t(g), std::uint8_t(r)});
        }
        // Each stored row is padded to a multiple of four bytes. W = 5 gives 15 bytes and 1 of
        // padding; W = 4 gives 12 bytes, where the outer % 4 turns a padding of 4 into 0.
        b.Pixels.resize(b.Pixels.size() + std::size_t((4 - W * 3 % 4) % 4));
    }
    return b.Build();
}

// Colours of no pattern a mapping could shortcut.
Bytes NoiseImage(int W, int H, std::uint32_t Seed) {
    // The lambda advances the parameter Seed by reference, so a colour depends on the order of
    // calls and not on the coordinates. The same size and seed give the same image each time. The
    // multiplication wraps at 32 bits, and the colour comes from the upper three bytes because the
    // lowest bits of such a generator repeat soonest.
    return TrueColorImage(W, H, [&](int, int) {
        Seed = Seed * 1664525u + 1013904223u;
        return std::array<int, 3>{int(Seed >> 24), int(Seed >> 16 & 255), int(Seed >> 8 & 255)};
    });
}

Bytes GreyImage(int W, int H) {
    return TrueColorImage(W, H, [](int x, int y) {
        // Equal channels make each pixel an exact entry of GreyPalette. Pixel (2, 1) is 2 * 7 + 1
        // * 13 = 27, so its colour is #1B1B1B and its entry is 27.
        const int v = (x * 7 + y * 13) % 256;
        return std::array<int, 3>{v, v, v};
    });
}

// A top-down 8-bit image whose table is Table(i) and whose pixels are the indices given, row by row.
template <class TTableOf>
Bytes IndexedImage(int W, const std::vector<std::uint8_t>& Indices, const TTableOf& Table) {
    // Indices must hold whole rows, that is, a multiple of W, or the copy of the last row would
    // run past its end.
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = W;
    // A negative height marks the rows as stored from the top, so they go in as given. Six indices
    // with W = 3 give a height of -2.
    b.Height = -int(Indices.size() / std::size_t(W));
    b.ClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
        const auto [r, g, bl] = Table(i);
        // A colour table entry is four bytes: blue, green, red and a reserved zero.
        b.ColorTable.insert(b.ColorTable.end(), {std::uint8_t(bl), std::uint8_t(g), std::uint8_t(r), 0});
    }
    for (std::size_t at = 0; at < Indices.size(); at += std::size_t(W)) {
        b.Pixels.insert(b.Pixels.end(), Indices.begin() + std::ptrdiff_t(at),
                        Indices.begin() + std::ptrdiff_t(at) + W);
        // One byte a pixel here, so the padding follows from W alone: W = 3 needs 1 byte a row, W
        // = 2 needs 2.
        b.Pixels.resize(b.Pixels.size() + std::size_t((4 - W % 4) % 4));
    }
    return b.Build();
}

// The same colours in the same places as GreyPalette, so an image with this table agrees with the
// palette by index as well as by colour.
std::array<int, 3> GreyEntry(int i) {
    return {i, i, i};
}

// Runs the test's children on the first Count processors this process may use (all, when it has fewer).
class TScopedProcessors {
  public:
    // Child processes inherit the affinity mask, so narrowing it here limits each zvdib started
    // while the object lives. Processors are picked from the saved mask because others may be
    // closed to this process. With four allowed, a Count of 8 selects all four.
    explicit TScopedProcessors(int Count) {
        ::sched_getaffinity(0, sizeof(FSaved), &FSaved);
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < Count; ++cpu)
            if (CPU_ISSET(cpu, &FSaved)) {
                CPU_SET(cpu, &chosen);
                ++taken;
            }
        ::sched_setaffinity(0, sizeof(chosen), &chosen);
    }
    // Puts the saved mask back, so later runs get the full set of processors again.
    ~TScopedProcessors() { ::sched_setaffinity(0, sizeof(FSaved), &FSaved); }
    // A copy would restore the mask a second time, possibly while another scope is still in force,
    // so copying is ruled out.
    TScopedProcessors(const TScopedProcessors&) = delete;
    TScopedProcessors& operator=(const TScopedProcessors&) = delete;

  private:
    cpu_set_t FSaved;
};

// For each command, single runs under the unrestricted mask give the expected bytes first; the
// batch runs are then compared with them file by file.
TEST_F(Batch, OutputsAreByteForByteThoseOfOneRunPerFileOnOneOrEightProcessors) {
    // Sprites and screenshots; the largest is mapped on several threads when it runs alone.
    const std::vector<std::pair<int, int>> sizes = {{32, 48}, {320, 200}, {1280, 720}, {7, 3},   {64, 64},
                                                    {33, 17}, {200, 150}, {1, 1},      {96, 40}, {640, 480}};
    std::vector<std::string> inputs;
    // The number in each name ties an output in the batch folder back to single[i].
    for (std::size_t i = 0; i < sizes.size(); ++i)
        inputs.push_back(
            Write("in" + std::to_string(i) + ".bmp", NoiseImage(sizes[i].first, sizes[i].second, 7 + i)));
    const std::string palette = GreyPalette();
    struct Command {
        std::string Name;
        std::string Fixed;  // the operand after the inputs
        std::vector<std::string> Options;
    } commands[] = {
        {"map", palette, {}},
        {"map", palette, {"--dither", "fs"}},
        {"convert", "8bit", {"--quality", "high"}},
        {"convert", "4bit", {}},
        {"recolor", palette, {}},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.Name + " " + (command.Options.empty() ? "" : command.Options.back()));
        std::vector<Bytes> single;
        for (const std::string& in : inputs) {
            const std::string out = Path("single.bmp");
            // In a single run convert takes the output before the format, while map and recolor
            // take the palette before the output. In a batch the fixed operand follows the inputs
            // for all three.
            const std::vector<std::string> args =
                command.Name == "convert" ? std::vector<std::string>{"convert", in, out, command.Fixed}
                                          : std::vector<std::string>{command.Name, in, command.Fixed, out};
            ASSERT_EQ(Zvdib(Joined(args, command.Options)).Status, 0);
            // Read at once, because the next run writes over the same single.bmp.
            single.push_back(Read(out));
        }
        for (const int processors : {1, 8}) {
            // All ten files, and the last three, which are fewer than eight processors.
            for (const std::size_t first : {std::size_t(0), inputs.size() - 3}) {
                SCOPED_TRACE(std::to_string(processors) + " processors, from file " + std::to_string(first));
                // The command is left out of the folder's name, so the five commands share each
                // folder and the later ones have to replace existing files.
                const std::string dir =
                    Path("out" + std::to_string(processors) + "_" + std::to_string(first));
                std::vector<std::string> args = {command.Name};
                args.insert(args.end(), inputs.begin() + std::ptrdiff_t(first), inputs.end());
                args = Joined(args, Joined({command.Fixed, "--outdir", dir}, command.Options));
                // Lives to the end of this loop pass, so it covers the batch run below and is gone
                // before the next command's single runs.
                const TScopedProcessors scope(processors);
                const TProgramResult result = Zvdib(args);
                ASSERT_EQ(result.Status, 0) << result.Err;
                for (std::size_t i = first; i < inputs.size(); ++i)
                    EXPECT_EQ(Read(dir + "/in" + std::to_string(i) + ".bmp"), single[i]) << "file " << i;
                // From the second command on, every output replaced the one before: nothing else is left.
                EXPECT_EQ(std::size_t(std::distance(std::filesystem::directory_iterator(dir),
                                                    std::filesystem::directory_iterator())),
                          inputs.size() - first);
            }
        }
    }
}

TEST_F(Batch, AFileThatFailsInTheMiddleStopsOnlyItself) {
    const std::string palette = GreyPalette();
    const std::string good1 = Write("good1.bmp", GreyImage(5, 4)),
                      good2 = Write("good2.bmp", NoiseImage(9, 2, 3));
    const std::string broken = Write("broken.bmp", std::string("BM not a bitmap"));
    const std::string missing = Path("missing.bmp");
    const std::string out = Path("out");
    // The two bad inputs stand between good ones, so good2.bmp shows that the run went on after
    // both kinds of failure: unreadable content and a file that is not there.
    const TProgramResult result = Zvdib({"map", good1, broken, missing, good2, palette, "--outdir", out});
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(Exists(out + "/good1.bmp"));
    EXPECT_TRUE(Exists(out + "/good2.bmp"));
    EXPECT_FALSE(Exists(out + "/broken.bmp"));
    EXPECT_FALSE(Exists(out + "/missing.bmp"));
    // One line for each failure, in whatever order the files ended, and the count last.
    EXPECT_NE(result.Err.find("zvdib: " + broken + ": "), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("zvdib: " + missing + ": EFOpenError: "), std::string::npos) << result.Err;
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 3) << result.Err;
    // The summary reads "done 2, failed 2".
    const std::string last = "zvdib: 完了 2 件, 失敗 2 件\n";
    // The min keeps the start position from wrapping below zero when Err is shorter than the
    // expected line; the whole of Err is then compared.
    EXPECT_EQ(result.Err.substr(result.Err.size() - std::min(result.Err.size(), last.size())), last);

    // Everything done: status 0 and the count; one file: no count, its failure as a single run has it.
    const TProgramResult done = Zvdib({"convert", good1, good2, "4bit", "--outdir", out});
    EXPECT_EQ(done.Status, 0);
    EXPECT_EQ(done.Err, "zvdib: 完了 2 件, 失敗 0 件\n");
    const TProgramResult alone = Zvdib({"recolor", missing, palette, "--outdir", out});
    EXPECT_EQ(alone.Status, 1);
    // The two runs name different outputs, so equality also requires that the message does not
    // mention the output path.
    EXPECT_EQ(alone.Err, Zvdib({"recolor", missing, palette, Path("x.bmp")}).Err);

    // A palette that cannot be read fails the run once, before any file.
    const TProgramResult noPalette = Zvdib({"map", good1, good2, Path("none.pal"), "--outdir", Path("o2")});
    EXPECT_EQ(noPalette.Status, 1);
    // Exactly one line means neither a repeat for each input nor a closing count.
    EXPECT_EQ(std::count(noPalette.Err.begin(), noPalette.Err.end(), '\n'), 1) << noPalette.Err;
    EXPECT_FALSE(Exists(Path("o2/good1.bmp")));

    // Two inputs of one name would write one output: the second is refused, the first written.
    ::mkdir(Path("a").c_str(), 0777);
    ::mkdir(Path("b").c_str(), 0777);
    // The sizes differ, 2 x 2 against 3 x 3, so the content of the single output tells which input
    // was written.
    const std::string a = Write("a/same.bmp", GreyImage(2, 2)), b = Write("b/same.bmp", GreyImage(3, 3));
    const TProgramResult twice = Zvdib({"convert", a, b, "24bit", "--outdir", Path("o3")});
    EXPECT_EQ(twice.Status, 1);
    EXPECT_NE(twice.Err.find("zvdib: " + b + ": EFCreateError: 出力先が他の入力と重複: " + Path("o3") +
                             "/same.bmp\n"),
              std::string::npos)
        << twice.Err;
    // The input is 24-bit already, and converting it to 24bit is expected to give back the same
    // bytes, so it can be compared with the source directly.
    EXPECT_EQ(Read(Path("o3/same.bmp")), Read(a));
}

TEST_F(Batch, OutputFormatGivesEveryOutputItsExtensionAndFormat) {
    const std::string palette = GreyPalette();
    const std::string one = Write("one.bmp", GreyImage(5, 4)), two = Write("two.bmp", NoiseImage(9, 2, 3));
    const TProgramResult result =
        Zvdib({"map", one, two, palette, "--outdir", Path("png"), "--output-format", "png"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    for (const char* name : {"png/one.png", "png/two.png"}) {
        // Turns "png/one.png" into "png/one.bmp" and checks that no file with the input's
        // extension was written beside the PNG.
        EXPECT_FALSE(Exists(Path(std::string(name).replace(std::string(name).size() - 3, 3, "bmp"))));
        const auto bytes = Read(Path(name));
        const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // Fatal on a short file, because the comparison below reads eight bytes from it.
        ASSERT_GE(bytes.size(), 8u) << name;
        EXPECT_TRUE(std::equal(signature, signature + 8, bytes.begin())) << name;
    }
}

TEST_F(Batch, NamesComeFromAListOneALineOrEndedByNul) {
    const std::string palette = GreyPalette();
    const std::string spaced = Write("with space.bmp", GreyImage(3, 2));
    const std::string broken = Write("line\nbreak.bmp", GreyImage(4, 2));
    TRunOptions nul;
    // The NUL is added as a one-character string, since the literal "\0" would convert to an empty
    // string and add nothing.
    nul.Input = spaced + std::string(1, '\0') + broken + std::string(1, '\0');
    const TProgramResult fromNul =
        Zvdib({"map", palette, "--outdir", Path("o1"), "--files-from", "-", "--null"}, nul);
    EXPECT_EQ(fromNul.Status, 0) << fromNul.Err;
    for (const std::string& in : {spaced, broken}) {
        ASSERT_EQ(Zvdib({"map", in, palette, Path("single.bmp")}).Status, 0);
        // Cutting off FDir leaves the bare file name, which is the output's name inside the batch
        // folder.
        EXPECT_EQ(Read(Path("o1/") + in.substr(FDir.size())), Read(Path("single.bmp")));
    }

    // Lines: a name may hold spaces; empty lines are skipped; names on the command line come first.
    const std::string list = Write("list.txt", spaced + "\n\n" + spaced + "x\n");
    const std::string other = Write("other.bmp", GreyImage(1, 1));
    // The second name in the list, which differs from the first by one trailing letter; it must
    // exist before the run.
    Write("with space.bmpx", GreyImage(2, 1));
    const TProgramResult fromFile =
        Zvdib({"recolor", other, palette, "--outdir", Path("o2"), "--files-from", list});
    EXPECT_EQ(fromFile.Status, 0) << fromFile.Err;
    EXPECT_EQ(fromFile.Err, "zvdib: 完了 3 件, 失敗 0 件\n");
    for (const char* name : {"other.bmp", "with space.bmp", "with space.bmpx"})
        EXPECT_TRUE(Exists(Path("o2/") + name)) << name;

    // Without --null a NUL is part of a name, and the line break splits the other.
    const TProgramResult unsplit = Zvdib({"map", palette, "--outdir", Path("o3"), "--files-from", "-"}, nul);
    // Split at the only line break, the input gives two names, each with a NUL inside or at its
    // end, and neither is a file.
    EXPECT_EQ(unsplit.Status, 1);
}

TEST_F(Batch, ProgressCountsTheFilesDone) {
    const std::string a = Write("a.bmp", GreyImage(3, 3)), b = Write("b.bmp", GreyImage(4, 4));
    // The missing file is counted as well: progress reaches 3/3 although only two files succeed.
    const TProgramResult result =
        Zvdib({"convert", a, b, Path("missing.bmp"), "8bit", "--outdir", Path("o"), "--progress", "log"});
    EXPECT_EQ(result.Status, 1);
    std::string progress;
    // Gathers only the progress lines, so the failure message and the closing count may fall
    // between them without affecting the comparison. The ++at moves past the match just taken so
    // that find goes on to the next.
    for (std::size_t at = 0; (at = result.Err.find("progress: ", at)) != std::string::npos; ++at)
        progress += result.Err.substr(at, result.Err.find('\n', at) + 1 - at);
    EXPECT_EQ(progress,
              "progress: files 0/3\nprogress: files 1/3\nprogress: files 2/3\nprogress: files 3/3\n");
}

TEST_F(Batch, RecolorReportsReadingAndWritingOnce) {
    const std::string in = Write("big.bmp", GreyImage(2000, 1500));
    const TProgramResult result = Zvdib({"recolor", in, GreyPalette(), Path("out.bmp"), "--progress", "log"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Err.substr(0, result.Err.find('\n') + 1), "progress: 0 0 0 色の置き換え\n");
    const std::string end = "progress: 2 100 1 色の置き換え\n";
    // Guards the subtraction below, which would wrap if Err were shorter than the expected last
    // line.
    ASSERT_GT(result.Err.size(), end.size());
    EXPECT_EQ(result.Err.substr(result.Err.size() - end.size()), end);
    // Starts below zero so that the first report, 0 percent, already counts as a rise.
    int last = -1;
    for (std::size_t at = 0; at < result.Err.size(); at = result.Err.find('\n', at) + 1) {
        // Skips "progress: " (10 characters) and a one-digit first number with its space. From
        // "progress: 2 100 1" stoi then reads 100 and stops at the next space. Each line of Err
        // has to be a progress line for this to work.
        const int percent = std::stoi(result.Err.substr(at + 12));
        // Strictly greater, so a percentage reported twice fails as well as one that goes back.
        EXPECT_GT(percent, last) << result.Err;
        last = percent;
    }
}

TEST_F(Batch, RecolorWithProgressSavesAsWithout) {
    const std::string in = Write("small.bmp", GreyImage(20, 10)), palette = GreyPalette();
    const TProgramResult quiet = Zvdib({"recolor", in, palette, Path("quiet.png")});
    const TProgramResult shown = Zvdib({"recolor", in, palette, Path("shown.png"), "--progress", "log"});
    ASSERT_EQ(quiet.Status, 0) << quiet.Err;
    ASSERT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_EQ(Read(Path("shown.png")), Read(Path("quiet.png")));
    // Two unreadable files would have compared equal above, and the next line needs a first byte
    // to look at.
    ASSERT_FALSE(Read(Path("shown.png")).empty());
    EXPECT_EQ(Read(Path("shown.png"))[0], 0x89) << "a PNG, as its name asks";
}

// A 6-bit raw palette is read by check as map read it, and its warning is given.
TEST_F(Batch, CheckReadsThePaletteAsTheMapDid) {
    // 256 entries of three bytes with no header. The values stay within 0 to 63, so the same file
    // can be read as 6-bit or as 8-bit data.
    Bytes raw(768);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = std::uint8_t(i % 64);
    const std::string palette = Write("vga.pal", raw), in = Write("in.bmp", NoiseImage(9, 4, 5));
    ASSERT_EQ(Zvdib({"map", in, palette, Path("m6.bmp"), "--palette-bits", "6"}).Status, 0);
    const TProgramResult six = Zvdib({"check", palette, Path("m6.bmp"), "--palette-bits", "6"});
    EXPECT_EQ(six.Status, 0) << six.Err;
    // The same palette bytes without the option stand for other colours, so the image that map
    // wrote from the 6-bit reading no longer passes.
    const TProgramResult eight = Zvdib({"check", palette, Path("m6.bmp")});
    EXPECT_EQ(eight.Status, 1);
    EXPECT_NE(eight.Err.find(": warning: "), std::string::npos) << eight.Err;
}

TEST_F(Batch, CheckPassesOnlyImagesOfThePalettesEntries) {
    const std::string palette = GreyPalette();
    // Its brightest pixel is (5, 4), 5 * 7 + 4 * 13 = 87, so excluding entries 200 to 255 leaves
    // it passing.
    const std::string exact = Write("exact.bmp", GreyImage(6, 5));
    // The rows are 0, 1, 2 and 3, 4, 230. Excluding "0,224-255" therefore hits (0,0) and (2,1),
    // and transparent index 3 hits (0,1), while index 5 is used by no pixel and changes nothing.
    const std::string indexed = Write("indexed.bmp", IndexedImage(3, {0, 1, 2, 3, 4, 230}, GreyEntry));
    const std::string off =
        Write("off.bmp", TrueColorImage(4, 3, [](int x, int y) {
                  // The one colour outside the palette is at (2, 1); 10, 20, 30 is the #0A141E of
                  // the expected messages.
                  return x == 2 && y == 1 ? std::array<int, 3>{10, 20, 30} : std::array<int, 3>{x, x, x};
              }));
    // Grey colours, but entry i holds the palette's colour 255 - i.
    const std::string reversed =
        Write("reversed.bmp", IndexedImage(2, {0, 1, 254, 255}, [](int i) { return GreyEntry(255 - i); }));
    // Args follow "check" and the palette. Err is compared in full, so it also fixes when the
    // count appears: with several inputs it does, with one it does not, and a single image that
    // passes prints nothing.
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Err;
    } cases[] = {
        {{exact, indexed, reversed}, 0, "zvdib: 完了 3 件, 失敗 0 件\n"},
        {{off}, 1, "zvdib: " + off + ": ﾊﾟﾚｯﾄ外の画素 1 個: (2,1) #0A141E\n"},
        {{exact, off},
         1,
         "zvdib: " + off + ": ﾊﾟﾚｯﾄ外の画素 1 個: (2,1) #0A141E\nzvdib: 完了 1 件, 失敗 1 件\n"},
        {{indexed, "--exclude-indices", "0,224-255"},
         1,
         "zvdib: " + indexed + ": ﾊﾟﾚｯﾄ外の画素 2 個: (0,0) 0番 #000000, (2,1) 230番 #E6E6E6\n"},
        {{exact, "--exclude-indices", "200-255"}, 0, ""},
        {{indexed, "--transparent-index", "3"},
         1,
         "zvdib: " + indexed + ": ﾊﾟﾚｯﾄ外の画素 1 個: (0,1) 3番 #030303\n"},
        {{indexed, "--transparent-index", "5"}, 0, ""},
        {{reversed, "--indices"},
         1,
         "zvdib: " + reversed +
             ": ﾊﾟﾚｯﾄ外の画素 4 個: (0,0) 0番 #FFFFFF, (1,0) 1番 #FEFEFE, (0,1) 254番 #010101, "
             "(1,1) 255番 #000000\n"},
        {{indexed, "--indices"}, 0, ""},
    };
    // The reversed image passes by colour alone, but with --indices all four of its pixels fail:
    // index 0 shows #FFFFFF where the palette's entry 0 is black.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.back());
        const TProgramResult result = Zvdib(Joined({"check", palette}, c.Args));
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(result.Err, c.Err);
        // Verdicts go to standard error; standard output stays empty unless a report is asked for.
        EXPECT_EQ(result.Out, "");
    }
}

// "-" as one of check's inputs is standard input, read once, among files or alone; its verdict names it.
TEST_F(Batch, CheckReadsStandardInputAsOneOfItsInputs) {
    const std::string palette = GreyPalette();
    const Bytes grey = GreyImage(6, 5);
    const std::string exact = Write("exact.bmp", grey);
    const Bytes off = TrueColorImage(2, 2, [](int x, int y) {
        return x == 1 && y == 0 ? std::array<int, 3>{1, 2, 3} : std::array<int, 3>{x, x, x};
    });
    TRunOptions exactIn, offIn;
    // Built from iterators so that the zero bytes of the bitmap stay in the input.
    exactIn.Input = std::string(grey.begin(), grey.end());
    offIn.Input = std::string(off.begin(), off.end());

    const TProgramResult alone = Zvdib({"check", palette, "-"}, exactIn);
    EXPECT_EQ(alone.Status, 0) << alone.Err;
    EXPECT_EQ(alone.Err, "");
    const TProgramResult among = Zvdib({"check", palette, exact, "-", "--report", "json"}, offIn);
    EXPECT_EQ(among.Status, 1);
    EXPECT_EQ(among.Err, "zvdib: -: ﾊﾟﾚｯﾄ外の画素 1 個: (1,0) #010203\nzvdib: 完了 1 件, 失敗 1 件\n");
    const nlohmann::json report = nlohmann::json::parse(among.Out);
    ASSERT_EQ(report.size(), 2u);
    // Entries follow the order of the command line, so standard input, given second, is entry 1.
    EXPECT_EQ(report[1]["file"], "-");
    EXPECT_EQ(report[1]["changed"], 1);
}

TEST_F(Batch, TheReportIsAJsonArrayOfEveryFile) {
    const std::string palette = GreyPalette();
    // Black and a grey are exact; (1, 2, 3) becomes grey 2 at a squared distance of 2.
    const std::string in =
        Write("three.bmp", TrueColorImage(3, 1, [](int x, int) {
                  return std::array<std::array<int, 3>, 3>{{{0, 0, 0}, {10, 10, 10}, {1, 2, 3}}}[x];
              }));
    const TProgramResult map = Zvdib({"map", in, palette, Path("out.bmp"), "--report", "json"});
    ASSERT_EQ(map.Status, 0) << map.Err;
    const nlohmann::json report = nlohmann::json::parse(map.Out);
    ASSERT_EQ(report.size(), 1u);
    const nlohmann::json& entry = report[0];
    EXPECT_EQ(entry["file"], in);
    EXPECT_EQ(entry["output"], Path("out.bmp"));
    EXPECT_EQ(entry["pixels"], 3);
    EXPECT_EQ(entry["exact"], 2);
    EXPECT_EQ(entry["changed"], 1);
    EXPECT_EQ(entry["metric"], "rgb-squared");
    // The three distances are 0, 0 and 2: from (1, 2, 3) to grey 2 it is 1 + 0 + 1, while greys 1
    // and 3 are both at 5. The mean is taken over all pixels, the exact ones included.
    EXPECT_DOUBLE_EQ(entry["mean_distance"].get<double>(), 2.0 / 3.0);
    EXPECT_EQ(entry["worst_distance"], 2);
    // In rising order, not in the order of the pixels, which use 0, 10 and 2.
    EXPECT_EQ(entry["indices_used"], nlohmann::json::array({0, 2, 10}));

    // The distances are the chosen metric's: (1, 2, 3) is off (0, 0, 0) in Oklab too.
    for (const char* command : {"map", "check"}) {
        SCOPED_TRACE(command);
        const TProgramResult run =
            std::string(command) == "map"
                ? Zvdib({"map", in, palette, Path("oklab.bmp"), "--report", "json", "--metric", "oklab"})
                : Zvdib({"check", palette, in, "--report", "json", "--metric", "oklab"});
        const nlohmann::json oklab = nlohmann::json::parse(run.Out)[0];
        EXPECT_EQ(oklab["metric"], "oklab");
        EXPECT_GT(oklab["worst_distance"].get<double>(), 0.0);
        // Squared RGB distances are whole numbers, so a value strictly between 0 and 1 cannot come
        // from the default metric.
        EXPECT_LT(oklab["worst_distance"].get<double>(), 1.0);
    }

    // A check's report, with a file that cannot be read, to a file.
    const std::string missing = Path("missing.bmp"), file = Path("report.json");
    // Uses the out.bmp of the first map run; the Oklab run wrote to another name and left it
    // intact. The three inputs cover a pass, a failure and a file that cannot be read.
    const TProgramResult check =
        Zvdib({"check", palette, Path("out.bmp"), in, missing, "--report-file", file, "--indices"});
    EXPECT_EQ(check.Status, 1);
    EXPECT_EQ(check.Out, "");
    const nlohmann::json checked = nlohmann::json::parse(Read(file));
    ASSERT_EQ(checked.size(), 3u);
    EXPECT_EQ(checked[0]["passed"], true);
    EXPECT_EQ(checked[0]["indices_used"], nlohmann::json::array({0, 2, 10}));
    EXPECT_EQ(checked[1]["passed"], false);
    EXPECT_EQ(checked[1]["changed"], 1);
    EXPECT_EQ(checked[1]["worst_distance"], 2);
    // The pixel outside the palette adds no index, so 2 is absent here although map chose it for
    // that pixel.
    EXPECT_EQ(checked[1]["indices_used"], nlohmann::json::array({0, 10}));
    EXPECT_EQ(checked[2]["file"], missing);
    // Finding the text at position 0 means the message begins with the error's class name.
    EXPECT_EQ(checked[2]["error"].get<std::string>().rfind("EFOpenError: ", 0), 0u);
    // A file that could not be read has no verdict, so the key is left out instead of being false.
    EXPECT_FALSE(checked[2].contains("passed"));
}

TEST_F(Batch, WrongCommandLinesOfManyFilesAreRefusedBeforeAnyFile) {
    // The palette and in.bmp are valid files, so in these cases it is the command line itself that
    // has to be refused.
    const std::string palette = GreyPalette(), in = Write("in.bmp", GreyImage(2, 2)), out = Path("o");
    const std::vector<std::vector<std::string>> cases = {
        {"map", in, in, in, palette},                // many inputs without --outdir
        {"map", in, palette, out, "--null"},         // --null without a list
        {"map", palette, "--files-from", "-"},       // a list without --outdir
        {"map", in, "-", palette, "--outdir", out},  // standard input among many
        {"check", palette, "-", in, "-"},            // standard input twice
        {"check", palette, "-", "--files-from", "-"},
        {"map", in, palette, "-", "--report", "json"},    // report and image on standard output
        {"convert", "--outdir", out},                     // no input and no format
        {"check", palette},                               // nothing to check
        {"check", palette, in, "--exclude-indices", ""},  // index lists
        {"check", palette, in, "--exclude-indices", "1,"},
        {"check", palette, in, "--exclude-indices", "3-2"},
        {"check", palette, in, "--exclude-indices", "256"},
        {"check", palette, in, "--exclude-indices", "a"},
        {"check", palette, in, "--transparent-index", "1-2"},
        {"check", palette, in, "--transparent-index", "300"},
        {"check", palette, in, "--indices=yes"},
        {"check", palette, in, "--report", "xml"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.back());
        // Status 2 marks a command line that is refused, as opposed to 1, which the tests above
        // expect when a file or palette fails.
        EXPECT_EQ(Zvdib(args).Status, 2);
    }
    EXPECT_FALSE(Exists(out));
}

}  // namespace
}  // namespace zv
