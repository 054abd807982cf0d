// zvdib speaks the user's language in its error lines; its usage stays English.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

using test::TempPath;

// zvdib's tests compare its Japanese messages: the programs they run speak Japanese unless a test asks
// for another language.
const bool Japanese = ::setenv("LANGUAGE", "ja", 1) == 0;

TEST(ZvdibLanguage, ErrorLinesFollowTheEnvironmentsLanguage) {
    ASSERT_TRUE(Japanese);
    const std::string missing = TempPath("zvdib_language_missing.bmp");
    const struct {
        std::vector<std::string> environment;
        std::string line;
    } cases[] = {
        {{"LANGUAGE=ja"}, "ﾌｧｲﾙ " + missing + " は開けません"},
        {{"LANGUAGE=", "LC_ALL=ja_JP.UTF-8"}, "ﾌｧｲﾙ " + missing + " は開けません"},
        {{"LANGUAGE=en"}, "Cannot open file " + missing},
        {{"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, "Cannot open file " + missing},
        {{"LANGUAGE=", "LC_ALL=C"}, "Cannot open file " + missing},
        {{"LANGUAGE=de:ja"}, "ﾌｧｲﾙ " + missing + " は開けません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment[0] + " " + (c.environment.size() > 1 ? c.environment[1] : ""));
        test::TRunOptions options;
        options.Environment = c.environment;
        const test::TProgramResult result = test::RunProgram(ZVDIB_PATH, {"info", missing}, options);
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Err, "zvdib: " + missing + ": EFOpenError: " + c.line + "\n");
    }
    test::TRunOptions english;
    english.Environment = {"LANGUAGE=en"};
    const test::TProgramResult usage = test::RunProgram(ZVDIB_PATH, {"--help"}, english);
    EXPECT_NE(usage.Out.find("usage"), std::string::npos) << usage.Out;
}

}  // namespace
}  // namespace zv
