/*
 * Follows the language of the texts from the locale variables, through the catalogue file, to the
 * texts shown. LanguageOf is a plain function of four values, and a TCatalogue stands alone, but
 * UseLanguage sets state that Tr, TranslateMessage and CurrentLanguage share. The calls in the
 * last test therefore depend on their order, and it leaves Japanese selected. The catalogue tests
 * need the English catalogue of the build in the first locale folder.
 */
#include "app/Language.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zv {
namespace {

// An unset or empty variable passes the choice on to the next one. The first value may be a list:
// fr:ja:en gives Japanese, since fr is passed over, and fr alone leaves the choice to the others.
// The code must match as a whole, so jam is not ja.
TEST(LanguageOf, TakesTheFirstVariableSetAsGettextDoesWhetherOrNotTheLocaleIsInstalled) {
    using L = TLanguage;
    const struct {
        const char *language, *all, *messages, *lang;
        TLanguage expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", L::Japanese},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", L::English},
        {nullptr, nullptr, nullptr, "ja", L::Japanese},
        {nullptr, nullptr, nullptr, "ja_JP.eucJP@x", L::Japanese},
        {nullptr, nullptr, nullptr, "jam", L::English},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", L::English},
        {nullptr, nullptr, nullptr, "C", L::English},
        {nullptr, nullptr, nullptr, "POSIX", L::English},
        {nullptr, nullptr, nullptr, nullptr, L::English},
        {nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8", L::Japanese},
        {nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", L::English},
        {nullptr, "", "", "ja_JP.UTF-8", L::Japanese},
        {"ja", "C", nullptr, nullptr, L::Japanese},
        {"en", nullptr, nullptr, "ja_JP.UTF-8", L::English},
        {"fr:ja:en", nullptr, nullptr, "en_US.UTF-8", L::Japanese},
        {"fr", nullptr, nullptr, "ja_JP.UTF-8", L::Japanese},
        {"fr", nullptr, nullptr, "en_US.UTF-8", L::English},
        {"", nullptr, nullptr, "ja_JP.UTF-8", L::Japanese},
    };
    for (const auto& c : cases) {
        // A null pointer cannot be made into a string, so it is shown as unset, which also keeps
        // it apart from an empty value.
        const auto show = [](const char* v) {
            return v == nullptr ? std::string("unset") : "'" + std::string(v) + "'";
        };
        EXPECT_EQ(LanguageOf(c.language, c.all, c.messages, c.lang), c.expected)
            << show(c.language) << " " << show(c.all) << " " << show(c.messages) << " " << show(c.lang);
    }
}

// The catalogue that the build compiled, where the programs find it.
std::string BuiltCatalogue() {
    // Throws std::out_of_range when there is no locale folder at all.
    return LocaleFolders().at(0) + "/en/LC_MESSAGES/jhqscreen.mo";
}

TEST(TCatalogue, GivesTheEnglishFormsOfTextsAndOfMessagesMadeFromThem) {
    TCatalogue catalogue;
    ASSERT_TRUE(catalogue.Load(BuiltCatalogue())) << BuiltCatalogue();
    // Has to stop the test on null, because the next line dereferences the result.
    ASSERT_NE(catalogue.Find("ロード（&L）"), nullptr);
    EXPECT_EQ(*catalogue.Find("ロード（&L）"), "&Load");
    EXPECT_EQ(catalogue.Find("ない言葉"), nullptr);
    // A message is matched as a whole against the catalogue's texts, with its variable parts
    // carried over. Such a part may be empty, as in the file name of the third row. A message that
    // matches nothing, such as the one with a trailing exclamation mark, comes back unchanged.
    const struct {
        const char *message, *english;
    } messages[] = {
        {"入力値が数値ではありません", "Invalid numeric input"},
        {"ﾌｧｲﾙ /tmp/a b.bmp は開けません", "Cannot open file /tmp/a b.bmp"},
        {"ﾌｧｲﾙ  を作成できません", "Cannot create file "},
        {"I/O ｴﾗｰ (77)", "I/O error 77"},
        {"I/O ｴﾗｰ (x)", "I/O ｴﾗｰ (x)"},  // %d takes a number only
        {"TBitmap を TZvDIB に代入することはできません", "Cannot assign a TBitmap to a TZvDIB"},
        {"TZvDIB.SetWidth: Invalid Width", "TZvDIB.SetWidth: Invalid Width"},  // the library's own English
        {"ﾌｧｲﾙ x は開けません!", "ﾌｧｲﾙ x は開けません!"},
    };
    for (const auto& m : messages)
        EXPECT_EQ(catalogue.TranslateMessage(m.message), m.english) << m.message;
}

// A catalogue of Count entries whose texts are all the one text of Length bytes at its end.
std::string OneTextManyTimes(std::uint32_t Count, std::uint32_t Length) {
    std::string mo;
    // Appends a number in four bytes, lowest byte first.
    const auto word = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            mo += char(v >> (8 * i) & 0xFF);
    };
    // The header is seven words, 28 bytes, and the two tables take 8 bytes an entry each. With
    // 1000 entries the text starts at 28 + 16000 = 16028.
    const std::uint32_t tables = 28, text = tables + 16 * Count;
    for (const std::uint32_t v : {0x950412DEu, 0u, Count, tables, tables + 8 * Count, 0u, 0u})
        word(v);
    // Both tables hold pairs of length and offset, and all of them point at the same text. 1000
    // entries of 4096 bytes make a file of 20125 bytes whose texts add up to 8192000.
    for (std::uint32_t i = 0; i < 2 * Count; ++i) {
        word(Length);
        word(text);
    }
    return mo + std::string(Length, 'a') + '\0';
}

TEST(TCatalogue, RefusesWhatIsNotACatalogue) {
    std::ifstream in(BuiltCatalogue(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Proves that the catalogue was read, and that the cut to 28 bytes below really removes
    // something.
    ASSERT_GT(bytes.size(), 28u);
    std::string huge = bytes;
    huge[8] = huge[9] = huge[10] = huge[11] = '\xff';  // 4 294 967 295 texts in a small file
    TCatalogue catalogue;
    for (const std::string& damaged :
         {std::string(), std::string("not a catalogue at all, no"), bytes.substr(0, 28),
          bytes.substr(0, bytes.size() / 2), huge, OneTextManyTimes(1000, 4096)}) {
        // One object parses all the damaged inputs in turn, and must be empty after each refusal.
        EXPECT_FALSE(catalogue.Parse(damaged)) << damaged.size();
        EXPECT_TRUE(catalogue.Empty());
    }
    EXPECT_FALSE(catalogue.Load("/nonexistent/jhqscreen.mo"));
}

TEST(UseLanguage, EnglishFromTheCatalogueJapaneseAsWritten) {
    ASSERT_TRUE(UseLanguage(TLanguage::English));
    EXPECT_STREQ(Tr("ペースト（&P）"), "&Paste");
    EXPECT_EQ(TranslateMessage("ﾌｧｲﾙが見つかりません"), "File not found");
    EXPECT_EQ(CurrentLanguage(), TLanguage::English);
    // A failed switch does not keep the English texts loaded above: Tr gives the Japanese again.
    EXPECT_FALSE(UseLanguage(TLanguage::English, {"/nonexistent"}))
        << "no catalogue: the texts stay Japanese";
    EXPECT_STREQ(Tr("ペースト（&P）"), "ペースト（&P）");
    ASSERT_TRUE(UseLanguage(TLanguage::Japanese));
    EXPECT_STREQ(Tr("ペースト（&P）"), "ペースト（&P）");
    EXPECT_EQ(TranslateMessage("ﾌｧｲﾙが見つかりません"), "ﾌｧｲﾙが見つかりません");
}

}  // namespace
}  // namespace zv
