// zvdib as a Unix tool: the command line read in full before any file, help and version, - for standard
// input and output, write errors on standard output, one escaped line per failure naming its file, and
// files that claim enormous images refused at the pixel limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/support/BmpBuilder.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::Bytes;
using test::RunProgram;
using test::TBmpBuilder;
using test::TempPath;
using test::TProgramResult;
using test::TRunOptions;

// The iterator pair copies the whole buffer by length, so zero bytes inside a bitmap survive,
// which a conversion through a C string would cut at the first one.
std::string AsText(const Bytes& content) {
    return std::string(content.begin(), content.end());
}

// The stream is a temporary that closes at the end of its statement, so the content is on disk
// before the path is returned and a child process can read it. A second call with the same name
// replaces the file.
std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A file that cannot be opened reads as an empty string, so a caller sees a difference in content
// and not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, not stat, so a symbolic link counts as existing even when its target does not. Any
// failure of the call reads as "not there".
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

TProgramResult Zvdib(const std::vector<std::string>& Arguments, const TRunOptions& Options = {}) {
    return RunProgram(ZVDIB_PATH, Arguments, Options);
}

// An 8-bit image whose colour table claims 300 entries: reading it from a pipe must skip 44 by reading.
std::string EightBitFile() {
    // Rows are padded to four bytes, so each row of three pixels carries a trailing 0: the indices
    // are 0 1 2 and 3 4 5. The picture has 3 x 2 = 6 pixels, the number that the limits of 5 and 6
    // in the tests below are chosen around.
    TBmpBuilder b;
    b.BitCount = 8;
    b.Width = 3;
    b.Height = 2;
    b.ClrUsed = 300;
    // The table really holds all 300 colours, 44 more than 8-bit pixels can index, so the pixels
    // start after the 300th entry. A reader that stopped at 256 would take colour bytes for
    // pixels.
    b.ColorTable = TBmpBuilder::RampColors(300);
    b.Pixels = {0, 1, 2, 0, 3, 4, 5, 0};
    return AsText(b.Build());
}

// Writes a text palette whose entry i is the grey (i, i, i), with CRLF line ends, and returns its
// path. Each call rewrites the same grey.pal.
std::string GreyPalette() {
    std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
    for (int i = 0; i < 256; ++i)
        text += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + "\r\n";
    return WriteFile("grey.pal", text);
}

TEST(ZvdibUnix, TheWholeCommandLineIsCheckedBeforeAnyFileIsRead) {
    // Neither file is created. Were the input opened first, the run would end in an open failure
    // with status 1 instead of the usage error's 2, so the status alone shows which check came
    // first.
    const std::string missing = TempPath("missing.bmp"), out = TempPath("never.bmp");
    struct Case {
        std::vector<std::string> args;
        // Variables for the child as NAME=value. The 20x20 cases ask for 400 pixels, one over a
        // limit of 399, once given by the option and once by the variable, so both sources must be
        // applied to --size before the input is opened.
        std::vector<std::string> environment;
    } cases[] = {
        {{"render", missing, out, "--size", "5x5junk"}, {}},
        {{"render", missing, out, "--size", "5x"}, {}},
        {{"render", missing, out, "--size", "x5"}, {}},
        {{"render", missing, out, "--size", "-5x5"}, {}},
        {{"render", missing, out, "--size", "5 x5"}, {}},
        {{"render", missing, out, "--size", "99999999999x1"}, {}},
        {{"render", missing, out, "--size", "30000x30000"}, {}},  // a 24-bit image of 2.5 GB
        {{"render", missing, out, "--size", "20000x20000"}, {}},  // over the default pixel limit
        {{"render", missing, out, "--size", "20x20", "--max-pixels", "399"}, {}},
        {{"render", missing, out, "--size", "20x20"}, {"ZVDIB_MAX_PIXELS=399"}},
        {{"convert", missing, out, "8bit", "--white", "-h"}, {}},  // a value, not the help
        {{"render", missing, out, "--mode=loud"}, {}},
        {{"convert", missing, out, "16bit"}, {}},
        {{"convert", missing, out, "8bit", "--white", "FFF"}, {}},
        {{"convert", missing, out, "8bit", "--progress"}, {}},
        {{"info", missing, "--max-pixels", "0"}, {}},
        {{"info", missing, "--max-pixels", "1e9"}, {}},
        {{"info", missing, "--max-pixels", "99999999999999999999"}, {}},
        {{"info", missing, "--max-pixels", "9999999999999999999"}, {}},  // 19 digits, past 2^63 - 1
        {{"info", missing}, {"ZVDIB_MAX_PIXELS=lots"}},
        {{"info", missing, "--what"}, {}},
        {{"info", missing, "-x"}, {}},
        {{"info", missing, missing}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        TRunOptions options;
        options.Environment = c.environment;
        const TProgramResult result = Zvdib(c.args, options);
        EXPECT_EQ(result.Status, 2) << result.Err;
        // rfind with position 0 can match only at the start, so this is a test for a prefix; the
        // same idiom checks the help text below.
        EXPECT_EQ(result.Err.rfind("zvdib: ", 0), 0u);
        EXPECT_NE(result.Err.find("usage: zvdib " + c.args[0]), std::string::npos) << "the command's usage";
        EXPECT_FALSE(Exists(out));
    }
    // "--" ends the options, so a name may start with a dash.
    const std::string dashed = WriteFile("-dashed.bmp", EightBitFile());
    EXPECT_EQ(Zvdib({"info", "--", dashed}).Status, 0);
    // Also covers the --option=value spelling. The image has exactly 6 pixels, so a count equal to
    // the limit must be accepted.
    EXPECT_EQ(Zvdib({"info", "--max-pixels=6", dashed}).Status, 0);
}

TEST(ZvdibUnix, EachCommandHasItsHelpAndTheProgramItsVersion) {
    for (const char* command : {"recolor", "info", "convert", "pack", "unpack", "render"}) {
        SCOPED_TRACE(command);
        const TProgramResult help = Zvdib({command, "--help"});
        EXPECT_EQ(help.Status, 0);
        // The space after the command name keeps a longer name with the same beginning from
        // matching.
        EXPECT_EQ(help.Out.rfind(std::string("usage: zvdib ") + command + " ", 0), 0u) << help.Out;
        EXPECT_NE(help.Out.find("--max-pixels N"), std::string::npos);
        EXPECT_EQ(help.Err, "");
    }
    const TProgramResult version = Zvdib({"--version"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, std::string("zvdib ") + ZVDIB_VERSION + "\n");
    TRunOptions full;
    // Every write to /dev/full fails with "no space left", which makes an output error without
    // filling a disk.
    full.OutputFile = "/dev/full";
    EXPECT_EQ(Zvdib({"--version"}, full).Status, 1) << "a version that cannot be written is a failure";
}

TEST(ZvdibUnix, ADashReadsStandardInputAndWritesStandardOutputThroughPipes) {
    const std::string in = WriteFile("in.bmp", EightBitFile()), palette = GreyPalette();
    TRunOptions piped;
    // The piped input has the same bytes as in.bmp, so the run with files and the run with dashes
    // must give identical output.
    piped.Input = EightBitFile();
    piped.OutputToPipe = true;
    struct Case {
        std::vector<std::string> withFiles;  // OUT is TempPath("file-out")
        std::vector<std::string> withDashes;
    } cases[] = {
        {{"info", in}, {"info", "-"}},
        {{"convert", in, TempPath("file-out"), "24bit"}, {"convert", "-", "-", "24bit"}},
        {{"recolor", in, palette, TempPath("file-out")}, {"recolor", "-", palette, "-"}},
        {{"pack", in, TempPath("file-out")}, {"pack", "-", "-"}},
        {{"render", in, TempPath("file-out"), "--size", "7x5"}, {"render", "-", "-", "--size", "7x5"}},
    };
    // Each case runs twice, first with named files and then with dashes, and the first run
    // supplies the expected bytes. file-out is removed before each case so that a result of the
    // previous command cannot pass for this one's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withDashes[0]);
        ::unlink(TempPath("file-out").c_str());
        const TProgramResult files = Zvdib(c.withFiles);
        // Stops the test here, since a failed run with files leaves nothing meaningful to compare
        // the piped run with.
        ASSERT_EQ(files.Status, 0) << files.Err;
        // info prints its result and takes no output file, so its expected text is the first run's
        // standard output; the other commands leave theirs in file-out.
        const std::string expected = c.withDashes[0] == "info" ? files.Out : ReadFile(TempPath("file-out"));
        const TProgramResult dashes = Zvdib(c.withDashes, piped);
        EXPECT_EQ(dashes.Status, 0) << dashes.Err;
        EXPECT_EQ(dashes.Out, expected);
    }
    // unpack reads a pipe to its end.
    TRunOptions packed;
    // Dropping the 14 bytes of the bitmap file header leaves the header, colour table and pixels,
    // the form unpack takes as input.
    packed.Input = EightBitFile().substr(14);
    packed.OutputToPipe = true;
    const TProgramResult unpacked = Zvdib({"unpack", "-", "-"}, packed);
    EXPECT_EQ(unpacked.Status, 0) << unpacked.Err;
    // Feeds the unpacked bytes straight back into info, which must describe them exactly as it
    // describes the original file.
    EXPECT_EQ(Zvdib({"info", "-"}, TRunOptions{unpacked.Out, true, {}, {}}).Out, Zvdib({"info", in}).Out);
    // A file as standard input is read from where it stands: here past the file header, read by head.
    const std::string out = TempPath("unpacked-at.bmp");
    // The shell opens the file as its own standard input, and head and the program inherit that
    // one open file with its offset. Once head has taken 14 bytes, unpack starts at byte 14;
    // seeking back to 0 would make it read the file header as image data. Here $1 is the input, $2
    // the program and $3 the output.
    const std::string script = "exec < \"$1\"; head -c 14 > /dev/null; exec \"$2\" unpack - \"$3\"";
    const TProgramResult at = RunProgram("/bin/sh", {"-c", script, "sh", in, ZVDIB_PATH, out});
    EXPECT_EQ(at.Status, 0) << at.Err;
    EXPECT_EQ(Zvdib({"info", out}).Out, Zvdib({"info", in}).Out);
}

TEST(ZvdibUnix, AWriteErrorOnStandardOutputIsAFailure) {
    const std::string in = WriteFile("full-in.bmp", EightBitFile());
    TRunOptions full;
    full.OutputFile = "/dev/full";
    struct Case {
        std::vector<std::string> args;
        // The whole of standard error, compared exactly. Standard output is named as "-", and the
        // class depends on how the command writes: info's text raises EInOutError, while the image
        // streams raise EWriteError.
        std::string err;
    } cases[] = {
        {{"info", in}, "zvdib: -: EInOutError: ﾃﾞｨｽｸがいっぱいです\n"},
        {{"convert", in, "-", "8bit"}, "zvdib: -: EWriteError: ﾃﾞｨｽｸがいっぱいです\n"},
        {{"pack", in, "-"}, "zvdib: -: EWriteError: ﾃﾞｨｽｸがいっぱいです\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const TProgramResult result = Zvdib(c.args, full);
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Err, c.err);
    }
}

// A save that fails says why, by what the system answered: here a file-size limit (the disk-full text of
// a full disk is seen on /dev/full above).
TEST(ZvdibUnix, ASaveThatFailsSaysItsCause) {
    TBmpBuilder b;  // 64 x 64 at 24 bits is 12 KB, past the limit of 512 bytes (one block)
    // The source is 8-bit and is written by the test itself, outside the limit. Only the 24-bit
    // result, 64 rows of 192 bytes, is written under it.
    b.BitCount = 8;
    b.Width = 64;
    b.Height = 64;
    b.ColorTable = TBmpBuilder::RampColors(256);
    b.Pixels.assign(64 * 64, 7);
    const std::string in = WriteFile("limit-in.bmp", AsText(b.Build())), out = TempPath("limit-out.bmp");
    ::unlink(out.c_str());
    // A write past the limit raises SIGXFSZ, which by default kills the process. An ignored signal
    // stays ignored across exec, so the program gets an error from the write instead and can
    // report it. The limit is set in the shell, so it binds only this run.
    const std::string script = "trap '' XFSZ; ulimit -f 1; exec \"$0\" convert \"$1\" \"$2\" 24bit";
    const TProgramResult result = RunProgram("/bin/sh", {"-c", script, ZVDIB_PATH, in, out});
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Err, "zvdib: " + out + ": EWriteError: ﾌｧｲﾙが大きすぎます\n");
    // A save that breaks off must not leave a truncated image under the requested name.
    EXPECT_FALSE(Exists(out));
}

// Standard output closed from the start fails only a command that writes to it.
TEST(ZvdibUnix, ClosedStandardOutputFailsOnlyWhatWritesToIt) {
    const std::string in = WriteFile("closed-in.bmp", EightBitFile()), out = TempPath("closed-out.bmp");
    // The first argument after the script becomes $0, the program, and the rest become "$@", its
    // arguments. >&- closes descriptor 1 before exec, so the program starts without a standard
    // output at all.
    const std::string script = "exec \"$0\" \"$@\" >&-";
    const TProgramResult saved =
        RunProgram("/bin/sh", {"-c", script, ZVDIB_PATH, "convert", in, out, "24bit"});
    EXPECT_EQ(saved.Status, 0) << saved.Err;
    EXPECT_EQ(saved.Err, "");
    // Reads the saved file back, as status 0 alone would not show that the image arrived intact.
    // The 20 characters cover both size lines and the first letter of the next.
    EXPECT_EQ(Zvdib({"info", out}).Out.substr(0, 20), "width: 3\nheight: 2\nb");
    EXPECT_EQ(RunProgram("/bin/sh", {"-c", script, ZVDIB_PATH, "info", in}).Status, 1);
}

TEST(ZvdibUnix, FailuresAreOneLineNamingTheFileWithControlCharactersEscaped) {
    const std::string in = WriteFile("ok.bmp", EightBitFile());
    // The file is never created: the open must fail so that the name appears in the message, once
    // as the file at fault and once inside the exception's own text. Both places must be escaped.
    const std::string odd = TempPath("two\nlines\t\x1b[31m.bmp");
    // A raw CSI byte, a byte that is no UTF-8, a right-to-left override and a C1 control.
    const std::string steering = TempPath(
        "csi\x9B"
        "2Jbad\xFF\xE2\x80\xAEpmb.\xC2\x9Bx.bmp");
    const std::string steeringShown = TempPath("csi\\x9B2Jbad\\xFF\\u202Epmb.\\x9Bx.bmp");
    TBmpBuilder badRle;
    badRle.BitCount = 8;
    badRle.Compression = 1;
    badRle.ColorTable = TBmpBuilder::RampColors(2);
    badRle.ClrUsed = 2;
    badRle.Width = 4;
    badRle.Height = 2;
    // The first pair asks for 200 pixels of colour 1 in a row of 4; the second marks the end of
    // the bitmap.
    badRle.Pixels = {200, 1, 0, 1};  // a run past the end of its row
    const std::string rle = WriteFile("bad.rle8.bmp", AsText(badRle.Build()));
    struct Case {
        std::vector<std::string> args;
        // Names the file at fault, which is not always the first argument: the palette when that
        // cannot be found, the output when it cannot be created.
        std::string err;
    } cases[] = {
        {{"info", odd},
         "zvdib: " + TempPath("two\\nlines\\t\\x1B[31m.bmp") + ": EFOpenError: ﾌｧｲﾙ " +
             TempPath("two\\nlines\\t\\x1B[31m.bmp") + " は開けません\n"},
        {{"info", steering},
         "zvdib: " + steeringShown + ": EFOpenError: ﾌｧｲﾙ " + steeringShown + " は開けません\n"},
        // Bad run-length data are the input's, in a conversion as in a drawing.
        {{"convert", rle, TempPath("x.bmp"), "24bit"},
         "zvdib: " + rle + ": EZvDIBInvalidDIB: Convert8BitRLETo8BitRGB: Bad RLE Data 4\n"},
        {{"recolor", in, TempPath("no.pal"), TempPath("x.bmp")},
         "zvdib: " + TempPath("no.pal") + ": EInOutError: ﾌｧｲﾙが見つかりません\n"},
        {{"convert", in, TempPath("no-such-dir/out.bmp"), "8bit"},
         "zvdib: " + TempPath("no-such-dir/out.bmp") + ": EFCreateError: ﾌｧｲﾙ " +
             TempPath("no-such-dir/out.bmp") + " を作成できません\n"},
        // A conversion concerns no file: the line has none.
        {{"convert", in, TempPath("x.bmp"), "4bitrle"},
         "zvdib: EZvDIBCompressionFailed: Convert4BitRGBTo4BitRLE: Compression Failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const TProgramResult result = Zvdib(c.args);
        EXPECT_EQ(result.Status, 1);
        // Comparing the whole text also proves that there is a single line, with no usage text
        // after it as a command-line error has.
        EXPECT_EQ(result.Err, c.err);
    }
}

TEST(ZvdibUnix, RenderFailsForAnImageItCannotDraw) {
    TBmpBuilder b;
    b.BitCount = 8;
    // The file itself can be opened; it is the compression value that has no drawable pixel
    // format, so the failure is put down to the input and not to the output.
    b.Compression = 99;
    b.ColorTable = TBmpBuilder::RampColors(256);
    b.Pixels = {1, 0, 0, 0};
    const std::string in = WriteFile("compression99.bmp", AsText(b.Build())), out = TempPath("blank.bmp");
    ::unlink(out.c_str());
    const TProgramResult result = Zvdib({"render", in, out, "--size", "4x4"});
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Err,
              "zvdib: " + in + ": EZvDIBInvalidDIB: TZvInternalDIB.GetPixelFormat: Invalid DIB(8Bit)\n");
    EXPECT_FALSE(Exists(out)) << "no blank image";
}

TEST(ZvdibUnix, FilesClaimingEnormousImagesAreRefusedAtThePixelLimit) {
    const std::string out = TempPath("huge-out.bmp");
    const std::string files[] = {WriteFile("tall.rle8.bmp", AsText(test::TallRle8File())),
                                 WriteFile("wide.rle4.bmp", AsText(test::WideRle4File())),
                                 WriteFile("huge.core.bmp", AsText(test::HugeCoreFile()))};
    const std::string palette = GreyPalette();
    // Runs all five commands on each of the three files, 15 runs in all. The message must be the
    // same in every one, since the refusal comes from loading the image and not from what the
    // command does with it.
    for (const std::string& file : files)
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"render", file, out, "--size", "40x40"},
                                                   {"recolor", file, palette, out},
                                                   {"pack", file, out},
                                                   {"convert", file, out, "24bit"},
                                                   {"info", file}}) {
            SCOPED_TRACE(args[0] + " " + file);
            ::unlink(out.c_str());
            const TProgramResult result = Zvdib(args);
            EXPECT_EQ(result.Status, 1);
            EXPECT_EQ(result.Err, "zvdib: " + file +
                                      ": EZvDIBInvalidDIB: TZvInternalDIB.LoadFromStream: Too Many Pixels\n");
            EXPECT_FALSE(Exists(out));
        }
    // Allowed, the run-length files draw at 40 x 40 from the few rows and columns that show.
    for (const std::string& file : {files[0], files[1]}) {
        SCOPED_TRACE(file);
        ::unlink(out.c_str());
        // The raised limit lets the claimed size through, and the output is only 40 x 40. The same
        // limit is then given by the variable, which must work as the option does.
        EXPECT_EQ(Zvdib({"render", file, out, "--size", "40x40", "--max-pixels", "100000000000"}).Status, 0);
        TRunOptions environment;
        environment.Environment = {"ZVDIB_MAX_PIXELS=100000000000"};
        EXPECT_EQ(Zvdib({"render", file, out, "--size", "40x40"}, environment).Status, 0);
        EXPECT_EQ(Zvdib({"info", out}).Out.substr(0, 22), "width: 40\nheight: 40\nb");
    }
    TRunOptions tight;
    // The variable alone refuses the 6-pixel image; with --max-pixels 6 beside it the same image
    // is accepted, so the option replaces the variable's limit and the lower of the two does not
    // win.
    tight.Environment = {"ZVDIB_MAX_PIXELS=5"};
    const std::string small = WriteFile("six.bmp", EightBitFile());
    EXPECT_EQ(Zvdib({"info", small}, tight).Status, 1) << "3 x 2 is over 5";
    EXPECT_EQ(Zvdib({"info", small, "--max-pixels", "6"}, tight).Status, 0) << "the option over the variable";
}

}  // namespace
}  // namespace zv
