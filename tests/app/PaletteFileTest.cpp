/*
 * Checks how palette text becomes 256 colours and how failures become EInOutError codes and
 * messages. Each reading case goes through twice, from memory with ReadPaletteEntries and from a
 * file with ApplyPaletteFile, and both ways must give the same entries or the same error. The
 * expected entries are in RGBQUAD order, blue first, while the text has red first. The remaining
 * tests cover errors on opening and the mapping from errno to code and text, where equal numbers
 * can have different meanings.
 */
#include "app/PaletteFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "app/Commands.h"
#include "platform/system/Exceptions.h"

namespace zv {
namespace {

// The stream is closed when the statement ends, so a reader opened next sees the whole content. A
// second call with the same name replaces the file.
std::string WriteTemp(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Three lines, as many as the reader skips. Their content does not matter to the entries: other
// cases use a, b and c.
const std::string Header = "JASC-PAL\r\n0100\r\n256\r\n";

// 256 entries i, 255 - i, (i * 7) mod 256, each on its own CR LF line.
std::string RampEntries() {
    std::string text;
    for (int i = 0; i < 256; ++i)
        text +=
            std::to_string(i) + " " + std::to_string(255 - i) + " " + std::to_string(i * 7 % 256) + "\r\n";
    return text;
}

std::string Repeat(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

RGBQUAD ExpectedRamp(int i) {
    return RGBQUAD{BYTE(i * 7 % 256), BYTE(255 - i), BYTE(i), 0};
}

// An unset errorCode means that the read must succeed. The entries are checked in that case alone,
// and only at the listed indices.
struct PaletteCase {
    const char* name;
    std::string content;
    std::optional<int> errorCode;
    std::vector<std::pair<int, RGBQUAD>> entries;  // (index, expected entry)
};

// The reader skips three lines, then takes three integers for an entry and skips the rest of the
// line where the third one ends. An entry may therefore start on one line and end on the next: 1 2
// followed by 3 99 99 gives 1, 2, 3.
TEST(PaletteFile, ReadsEntriesByTheTextFileRules) {
    const RGBQUAD black{0, 0, 0, 0};
    // An integer must fit in 32 bits and then keeps its low byte, so -1 is 255 and 256 is 0, while
    // 2147483648 is an error. Hexadecimal after $ may have leading zeros but no more than eight
    // digits that count. An integer ends after 32 characters: 32 zeros and a 7 are read as 0 and
    // 7. At a byte 26 the file ends, and missing components are 0.
    const PaletteCase cases[] = {
        {"256 CR LF lines",
         Header + RampEntries(),
         {},
         {{0, ExpectedRamp(0)}, {200, ExpectedRamp(200)}, {255, ExpectedRamp(255)}}},
        {"CR alone ends lines",
         "a\rb\rc\r1 2 3\r4 5 6\r",
         {},
         {{0, {3, 2, 1, 0}}, {1, {6, 5, 4, 0}}, {2, black}}},
        {"LF alone ends lines",
         "a\nb\nc\n1 2 3\n4 5 6\n",
         {},
         {{0, {3, 2, 1, 0}}, {1, {6, 5, 4, 0}}, {2, black}}},
        {"256 LF lines",
         "JASC-PAL\n0100\n256\n" +
             [] {
                 std::string text = RampEntries();
                 // Each pass removes one CR, until the ramp has bare LF line ends.
                 for (std::size_t at; (at = text.find('\r')) != std::string::npos;)
                     text.erase(at, 1);
                 return text;
             }(),
         {},
         {{0, ExpectedRamp(0)}, {200, ExpectedRamp(200)}, {255, ExpectedRamp(255)}}},
        {"LF CR: the LF is a separator, the CR ends the line",
         "a\n\rb\n\rc\n\r1 2 3 9\n\r4 5 6\n\r",
         {},
         {{0, {3, 2, 1, 0}}, {1, {6, 5, 4, 0}}, {2, black}}},
        {"mixed line ends, the rest of each line skipped",
         "a\r\nb\nc\r1 2 3 9\n4 5 6 9\r\n7 8 9 9\r10 11 12",
         {},
         {{0, {3, 2, 1, 0}}, {1, {6, 5, 4, 0}}, {2, {9, 8, 7, 0}}, {3, {12, 11, 10, 0}}, {4, black}}},
        {"two integers on an LF line take the third from the next, whose rest is skipped",
         "a\nb\nc\n1 2\n3 99 99\n4 5 6\n",
         {},
         {{0, {3, 2, 1, 0}}, {1, {6, 5, 4, 0}}}},
        {"LF is a separator inside an entry",
         Header + "1\n2\n3\r\n4 5 6\r\n",
         {},
         {{0, {3, 2, 1, 0}}, {1, {6, 5, 4, 0}}}},
        {"short file: the rest is black",
         Header + "9 8 7\r\n",
         {},
         {{0, {7, 8, 9, 0}}, {1, black}, {255, black}}},
        {"extra integers on a line are ignored",
         Header + "1 2 3 4 5\r\n6 7 8\r\n",
         {},
         {{0, {3, 2, 1, 0}}, {1, {8, 7, 6, 0}}}},
        {"two integers take the third from the next line, whose rest is skipped",
         Header + "1 2\r\n3 99 99\r\n4 5 6\r\n",
         {},
         {{0, {3, 2, 1, 0}}, {1, {6, 5, 4, 0}}}},
        {"-1, $FF and 255 are all 255; 256 is 0",
         Header + "-1 $FF 255\r\n256 $ff $FFFFFFFF\r\n",
         {},
         {{0, {255, 255, 255, 0}}, {1, {255, 255, 0, 0}}}},
        {"-2147483648 is accepted", Header + "-2147483648 +7 $0000000001\r\n", {}, {{0, {1, 7, 0, 0}}}},
        {"33 characters are two integers",
         Header + std::string(32, '0') + "7 5\r\n",
         {},
         {{0, {5, 7, 0, 0}}}},
        {"a byte 26 ends the file",
         Header + "1 2 3\r\n4 5\x1a"
                  "6\r\n7 8 9\r\n",
         {},
         {{0, {3, 2, 1, 0}}, {1, {0, 5, 4, 0}}, {2, black}}},
        {"a tab and control bytes separate",
         Header + "1\t2\x01"
                  "3\r\n",
         {},
         {{0, {3, 2, 1, 0}}}},
        {"2147483648 is invalid", Header + "2147483648 0 0\r\n", 106, {}},
        {"-$1 is invalid", Header + "-$1 0 0\r\n", 106, {}},
        {"$ alone is invalid", Header + "$ 0 0\r\n", 106, {}},
        {"nine hex digits are invalid", Header + "$123456789 0 0\r\n", 106, {}},
        {"a sign alone is invalid", Header + "- 0 0\r\n", 106, {}},
        {"letters are invalid", Header + "1 2 x\r\n", 106, {}},
        {"an invalid integer in entry 200", Header + Repeat("1 1 1\r\n", 200) + "1 1 1.5\r\n", 106, {}},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TZvDIB dib;
        const std::string path = WriteTemp("zv_palette_case.pal", c.content);
        // The same bytes read from memory store the same entries, or stop at the same error.
        std::vector<COLORREF> stored;
        std::optional<int> memoryError;
        TPaletteTextFile memory(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size());
        try {
            // The index is ignored, so the position in the vector stands for it. That holds only
            // while entries arrive in order from 0.
            ReadPaletteEntries(memory, [&](int, COLORREF Color) { stored.push_back(Color); });
        } catch (const EInOutError& e) {
            memoryError = e.ErrorCode;
        }
        // Compares two optionals, so it also catches an error that was not expected or did not
        // come.
        EXPECT_EQ(memoryError, c.errorCode);
        try {
            ApplyPaletteFile(dib, path);
            EXPECT_FALSE(c.errorCode) << "no error raised";
        } catch (const EInOutError& e) {
            // Must end the test when no error was expected, since the next line reads the
            // optional's value.
            ASSERT_TRUE(c.errorCode) << "raised " << e.ErrorCode << ": " << e.Message();
            EXPECT_EQ(e.ErrorCode, *c.errorCode);
            EXPECT_EQ(e.Message(), "入力値が数値ではありません");
            continue;
        }
        // The count is 256 even for a file with fewer entries; the others are black.
        EXPECT_EQ(dib.InternalDIB()->FDIB.Header.biClrUsed, 256u);
        ASSERT_EQ(stored.size(), 256u);
        for (const auto& [index, expected] : c.entries) {
            EXPECT_EQ(dib.InternalDIB()->FDIB.Colors[index], expected) << "entry " << index;
            // The callback delivers a COLORREF, so the expected RGBQUAD is converted before the
            // comparison.
            EXPECT_EQ(stored[index], RGB(expected.rgbRed, expected.rgbGreen, expected.rgbBlue))
                << "entry " << index;
        }
    }
}

TEST(PaletteFile, OpenFailuresCarryTheOperatingSystemCode) {
    const std::string dir = ::testing::TempDir() + "zv_palette_dir";
    ::mkdir(dir.c_str(), 0755);
    // A regular file, so that a path below it fails because a part of the path is not a directory,
    // and not because something is missing.
    const std::string plain = WriteTemp("zv_palette_plain.pal", Header);
    struct Case {
        std::string path;
        int code;
        const char* message;
    } cases[] = {
        {::testing::TempDir() + "zv_no_such_palette.pal", 2, "ﾌｧｲﾙが見つかりません"},
        {plain + "/below-a-file.pal", 3, "不正なﾌｧｲﾙ名です"},
        {dir, 5, "ﾌｧｲﾙへのｱｸｾｽが拒否されました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // The constructor opens the file, so the error is raised before anything is read.
            TPaletteTextFile file(c.path);
            FAIL() << "no exception";
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.ClassName(), "EInOutError");
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(PaletteFile, MessagesForEveryErrorCode) {
    EXPECT_EQ(InOutErrorMessage(4), "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます");
    EXPECT_EQ(InOutErrorMessage(100), "ﾌｧｲﾙの末尾以降を読み込みました");
    EXPECT_EQ(InOutErrorMessage(101), "ﾃﾞｨｽｸがいっぱいです");
    // A code without a text of its own gets the general message with its number.
    EXPECT_EQ(InOutErrorMessage(32), "I/O ｴﾗｰ (32)");
    EXPECT_EQ(InOutErrorCodeOf(EMFILE), 4);
    EXPECT_EQ(InOutErrorCodeOf(EACCES), 5);
    EXPECT_EQ(InOutErrorCodeOf(EIO), EIO);
}

// EIO is errno 5, but the text of code 5 is that of a refused access. The message must therefore
// be chosen from the errno, before it is turned into a code: EACCES and EIO both end as code 5
// with different texts. In the same way ENOSPC becomes 101, while errno 101 gets the general
// message.
TEST(PaletteFile, AnErrnoShowsTheTextOfTheErrorItMeansAndNeverTheTextOfItsNumber) {
    struct Case {
        int error;
        int code;
        const char* message;
    } cases[] = {
        {ENOENT, 2, "ﾌｧｲﾙが見つかりません"},
        {ENOTDIR, 3, "不正なﾌｧｲﾙ名です"},
        {EMFILE, 4, "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます"},
        {EACCES, 5, "ﾌｧｲﾙへのｱｸｾｽが拒否されました"},
        {ENOSPC, 101, "ﾃﾞｨｽｸがいっぱいです"},
        {EDQUOT, 101, "ﾃﾞｨｽｸがいっぱいです"},
        {EIO, EIO, "I/O ｴﾗｰ (5)"},  // errno 5 is not the access denied of code 5
        {ENXIO, ENXIO, "I/O ｴﾗｰ (6)"},
        {EBADF, EBADF, "I/O ｴﾗｰ (9)"},
        {EFBIG, EFBIG, "I/O ｴﾗｰ (27)"},
        {EPIPE, EPIPE, "I/O ｴﾗｰ (32)"},
        {101, 101, "I/O ｴﾗｰ (101)"},  // ENETUNREACH, not a full disk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const EInOutError e = InOutErrorOf(c.error);
        EXPECT_EQ(e.ErrorCode, c.code);
        EXPECT_EQ(e.Message(), c.message);
    }
}

}  // namespace
}  // namespace zv
