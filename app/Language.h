// The language the program speaks, and its catalogue of texts. Every text is written in the program in
// Japanese; the English forms are in a gettext catalogue (jhqscreen.mo under <locale dir>/en/LC_MESSAGES),
// read here by value so that the choice does not depend on which locales the system has installed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zv {

enum class TLanguage { Japanese, English };

// The language the environment asks for: the first of LANGUAGE (a colon-separated list, whose first
// entry naming ja or en decides), LC_ALL, LC_MESSAGES and LANG that is set and not empty; Japanese when
// its language is "ja", English otherwise (C and POSIX too, and when nothing is set).
TLanguage LanguageOfEnvironment();
// The same rule over given values, for LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order (nullptr:
// not set).
TLanguage LanguageOf(const char* Language, const char* All, const char* Messages, const char* Lang);

// The English forms of the program's texts, from a compiled gettext catalogue.
class TCatalogue {
  public:
    // Reads the catalogue file; false (and the catalogue empty) when it cannot be read or is not one.
    bool Load(const std::string& FileName);
    // Reads a catalogue from its bytes.
    bool Parse(const std::string& Bytes);
    // The English form of Japanese, or nullptr.
    const std::string* Find(const std::string& Japanese) const;
    // Message, or a message made from a text with %s and %d (or %1, %2) placeholders, in English; the
    // message itself when the catalogue does not hold it.
    std::string TranslateMessage(const std::string& Message) const;
    bool Empty() const { return FTexts.empty(); }

  private:
    std::map<std::string, std::string> FTexts;
    std::vector<const std::pair<const std::string, std::string>*> FPatterns;  // texts with placeholders
};

// The folders searched for the catalogue: <program's folder>/../share/locale, then the installed one.
std::vector<std::string> LocaleFolders();

// Sets the language of the whole program; English loads the catalogue from the first of Folders that has
// it. Japanese needs no catalogue. Returns false when English was asked for and no catalogue was found
// (the texts then stay Japanese).
bool UseLanguage(TLanguage Language, const std::vector<std::string>& Folders = LocaleFolders());
TLanguage CurrentLanguage();

// A text the program shows, in the current language. Japanese is the text as written in the program;
// the result lives as long as the program.
const char* Tr(const char* Japanese);
// A message of the library or the system (an exception's message) in the current language: the message
// itself in Japanese, its English form where the catalogue has one.
std::string TranslateMessage(const std::string& Message);

}  // namespace zv
