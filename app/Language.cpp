/*
 * Chooses between Japanese and English, and turns the program's Japanese texts into English by
 * looking them up in a catalogue. UseLanguage loads the catalogue and points GCatalogue at it; Tr
 * and TranslateMessage read that pointer and hand the text back as it came while it is null.
 * TCatalogue keeps a map from Japanese to English, plus a list of the entries with placeholders. A
 * finished message is first looked up whole, then matched against those patterns to recover its
 * values, which are put into the English text.
 */
#include "app/Language.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace zv {

namespace {

// The language part of a locale name or a LANGUAGE entry: "ja" of "ja_JP.UTF-8@x".
std::string LanguagePart(const std::string& Name) {
    // With none of the three separators present, find_first_of gives npos and substr keeps the
    // whole name, so "C" stays "C".
    return Name.substr(0, Name.find_first_of("_.@"));
}

bool Set(const char* Value) {
    return Value != nullptr && *Value != '\0';
}

}  // namespace

TLanguage LanguageOf(const char* Language, const char* All, const char* Messages, const char* Lang) {
    if (Set(Language)) {
        std::istringstream entries(Language);
        // Entries for other languages are passed over: "fr:ja_JP" gives Japanese, while "fr:de"
        // decides nothing and leaves the choice to the locale variables.
        for (std::string entry; std::getline(entries, entry, ':');) {
            const std::string language = LanguagePart(entry);
            if (language == "ja") return TLanguage::Japanese;
            if (language == "en") return TLanguage::English;
        }
    }
    // The first value that is set decides even when it names neither language: All "C" with Lang
    // "ja_JP.UTF-8" gives English.
    for (const char* locale : {All, Messages, Lang})
        if (Set(locale)) return LanguagePart(locale) == "ja" ? TLanguage::Japanese : TLanguage::English;
    return TLanguage::English;
}

TLanguage LanguageOfEnvironment() {
    return LanguageOf(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                      std::getenv("LANG"));
}

// ---- the catalogue: a GNU .mo file

namespace {

constexpr std::uint32_t MoMagic = 0x950412de;
constexpr std::size_t MaxCatalogueBytes = 16 << 20;

// Reads numbers and strings out of the catalogue's bytes with every offset checked against their
// size. It holds a reference, so the bytes must outlive the reader.
struct TMoReader {
    const std::string& Bytes;
    bool Swapped = false;

    bool Word(std::size_t At, std::uint32_t& Value) const {
        // The size is compared by subtraction, after At is known to lie inside, because At + 4
        // could wrap around.
        if (At > Bytes.size() || Bytes.size() - At < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(Bytes.data() + At);
        // The value is put together byte by byte, so neither the host's byte order nor the
        // alignment of the position matters. Unswapped means little-endian.
        Value = Swapped
                    ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                    : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        return true;
    }
    // String Index of the table at Table: its bytes up to its length (a plural's first form).
    bool String(std::uint32_t Table, std::uint32_t Index, std::string& Text) const {
        std::uint32_t length = 0, offset = 0;
        // A table entry is 8 bytes, the length and then the offset of its string. For a table at
        // 28, entry 2 has its length at 28 + 16 = 44 and its offset at 48.
        const std::size_t at = std::size_t(Table) + std::size_t(8) * Index;
        if (!Word(at, length) || !Word(at + 4, offset)) return false;
        if (offset > Bytes.size() || Bytes.size() - offset < length) return false;
        Text.assign(Bytes, offset, length);
        // A plural entry holds its forms separated by zero bytes, so the text is cut at the first
        // one.
        Text.resize(Text.find('\0') == std::string::npos ? Text.size() : Text.find('\0'));
        return true;
    }
};

bool IsPlaceholder(const std::string& Text, std::size_t At) {
    // A percent sign at the very end, or before another character such as a second percent sign,
    // is ordinary text.
    if (At + 1 >= Text.size() || Text[At] != '%') return false;
    const char c = Text[At + 1];
    return c == 's' || c == 'd' || (c >= '1' && c <= '9');
}

// The literal pieces of a text with placeholders, and the placeholders between them.
void Split(const std::string& Text, std::vector<std::string>& Pieces, std::vector<char>& Holders) {
    // There is one piece more than there are placeholders, and pieces may be empty: "a%sb%d" gives
    // the pieces "a", "b" and "" with the holders 's' and 'd'. Match relies on this to pair holder
    // i - 1 with piece i.
    Pieces.assign(1, "");
    Holders.clear();
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (IsPlaceholder(Text, i)) {
            Holders.push_back(Text[++i]);
            Pieces.emplace_back();
        } else {
            Pieces.back() += Text[i];
        }
    }
}

bool IsNumber(const std::string& Text) {
    std::size_t at = !Text.empty() && Text[0] == '-' ? 1 : 0;
    // An empty text and a lone minus sign have no digits and are refused.
    if (at == Text.size()) return false;
    for (; at < Text.size(); ++at)
        if (!std::isdigit(static_cast<unsigned char>(Text[at]))) return false;
    return true;
}

// The values Message gives Pattern's placeholders, in their order; false when it does not fit.
bool Match(const std::string& Pattern, const std::string& Message, std::vector<std::string>& Values) {
    std::vector<std::string> pieces;
    std::vector<char> holders;
    Split(Pattern, pieces, holders);
    if (Message.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
    // From here at marks where the next value starts. With "a%sb%d" and "axb12", "b" is found at
    // 2, giving "x"; then the empty last piece is placed at 5, giving "12", which passes as a
    // number.
    std::size_t at = pieces[0].size();
    Values.clear();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        std::size_t found;
        if (last) {
            // The last piece must stand at the end of the message. The size check keeps it from
            // overlapping what is already matched: "ab%sb" does not fit "ab".
            if (Message.size() < at + pieces[i].size()) return false;
            found = Message.size() - pieces[i].size();
            if (Message.compare(found, std::string::npos, pieces[i]) != 0) return false;
        } else {
            // Two placeholders with nothing between them leave no way to tell their values apart,
            // so such a pattern does not match. Otherwise the value ends at the first occurrence
            // of the next piece, with no second try further on.
            found = pieces[i].empty() ? std::string::npos : Message.find(pieces[i], at);
            if (found == std::string::npos) return false;
        }
        Values.push_back(Message.substr(at, found - at));
        if (holders[i - 1] == 'd' && !IsNumber(Values.back())) return false;
        at = found + pieces[i].size();
    }
    return true;
}

// English with its placeholders filled: %s and %d take the values in order, %n the n-th.
std::string Fill(const std::string& English, const std::vector<std::string>& Values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < English.size(); ++i) {
        if (!IsPlaceholder(English, i)) {
            out += English[i];
            continue;
        }
        const char c = English[++i];
        // A digit picks a value by position, so a translation may reorder them: "%2 of %1" with
        // the values x and y gives "y of x". An index past the values adds nothing to the text.
        const std::size_t index = c == 's' || c == 'd' ? next++ : std::size_t(c - '1');
        out += index < Values.size() ? Values[index] : std::string();
    }
    return out;
}

}  // namespace

bool TCatalogue::Parse(const std::string& Bytes) {
    FTexts.clear();
    // FPatterns points into the entries of FTexts, so the two must be emptied together.
    FPatterns.clear();
    TMoReader mo{Bytes};
    std::uint32_t magic = 0, count = 0, originals = 0, translations = 0;
    if (!mo.Word(0, magic)) return false;
    // A magic number that reads correctly only with its bytes reversed marks a big-endian
    // catalogue; all later words are then read swapped.
    if (magic != MoMagic) {
        mo.Swapped = true;
        mo.Word(0, magic);
        if (magic != MoMagic) return false;
    }
    if (!mo.Word(8, count) || !mo.Word(12, originals) || !mo.Word(16, translations)) return false;
    if (count > Bytes.size() / 16) return false;  // each text takes two table entries of 8 bytes
    // The texts of a catalogue take no more bytes than its file: entries that point at one text many
    // times over are a damaged file, not a reason to hold the text many times.
    std::size_t taken = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string japanese, english;
        if (!mo.String(originals, i, japanese) || !mo.String(translations, i, english) ||
            (taken += japanese.size() + english.size()) > Bytes.size()) {
            // The patterns are collected only after this loop, so clearing the texts is enough to
            // leave the catalogue empty.
            FTexts.clear();
            return false;
        }
        // The header (empty text) and texts with a context carry nothing the program looks up.
        if (japanese.empty() || japanese.find('\x04') != std::string::npos || english.empty()) continue;
        FTexts[japanese] = english;
    }
    // Map entries do not move, so their addresses hold until the next Parse. The list follows the
    // map's byte order, which decides which pattern wins when several fit a message.
    for (const auto& entry : FTexts)
        for (std::size_t i = 0; i < entry.first.size(); ++i)
            if (IsPlaceholder(entry.first, i)) {
                FPatterns.push_back(&entry);
                break;
            }
    return true;
}

bool TCatalogue::Load(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary | std::ios::ate);
    // The file is opened at its end, so the position is its size; -1 stands for a file that did
    // not open.
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    std::string bytes;
    if (size > 0 && size <= std::streamoff(MaxCatalogueBytes)) {
        bytes.resize(std::size_t(size));
        in.seekg(0);
        if (!in.read(bytes.data(), size)) bytes.clear();
    }
    // A missing, empty, oversized or partly read file arrives here as no bytes; Parse then clears
    // the old texts and returns false.
    return Parse(bytes);
}

const std::string* TCatalogue::Find(const std::string& Japanese) const {
    const auto found = FTexts.find(Japanese);
    return found == FTexts.end() ? nullptr : &found->second;
}

std::string TCatalogue::TranslateMessage(const std::string& Message) const {
    // A whole match goes first, so a text that needs no values is not taken for a filled pattern.
    if (const std::string* english = Find(Message)) return *english;
    std::vector<std::string> values;
    for (const auto* pattern : FPatterns)
        if (Match(pattern->first, Message, values)) return Fill(pattern->second, values);
    return Message;
}

// ---- the program's language

namespace {

TLanguage GLanguage = TLanguage::Japanese;
// Every catalogue loaded stays, so that the texts handed out before a change of language stay valid.
std::vector<std::unique_ptr<TCatalogue>>& Catalogues() {
    static std::vector<std::unique_ptr<TCatalogue>> catalogues;
    return catalogues;
}
// Points at an object owned by Catalogues, or is null while texts are shown as written.
const TCatalogue* GCatalogue = nullptr;

}  // namespace

std::vector<std::string> LocaleFolders() {
    std::vector<std::string> folders;
    std::string program(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // is treated as cut and gives no folder.
    if (length > 0 && std::size_t(length) < program.size()) {
        program.resize(std::size_t(length));
        // For /opt/x/bin/prog this gives /opt/x/bin/../share/locale.
        folders.push_back(program.substr(0, program.rfind('/')) + "/../share/locale");
    }
#ifdef ZV_LOCALEDIR
    folders.push_back(ZV_LOCALEDIR);
#endif
    return folders;
}

bool UseLanguage(TLanguage Language, const std::vector<std::string>& Folders) {
    GLanguage = Language;
    // The old catalogue is dropped from use before the search, so a failed load shows Japanese and
    // not the earlier texts.
    GCatalogue = nullptr;
    if (Language == TLanguage::Japanese) return true;
    for (const std::string& folder : Folders) {
        auto catalogue = std::make_unique<TCatalogue>();
        bool loaded = false;
        try {
            // A catalogue that fails to parse or holds no usable text counts as not found, and the
            // next folder is tried.
            loaded = catalogue->Load(folder + "/en/LC_MESSAGES/jhqscreen.mo") && !catalogue->Empty();
        } catch (const std::bad_alloc&) {  // a catalogue that does not fit: the texts stay Japanese
        }
        if (loaded) {
            // The address is taken before the move; moving the unique_ptr leaves the catalogue
            // itself where it is.
            GCatalogue = catalogue.get();
            Catalogues().push_back(std::move(catalogue));
            return true;
        }
    }
    return false;
}

TLanguage CurrentLanguage() {
    return GLanguage;
}

const char* Tr(const char* Japanese) {
    if (GCatalogue == nullptr) return Japanese;
    const std::string* english = GCatalogue->Find(Japanese);
    // The pointer leads into the catalogue's own string, which stays in place because Catalogues
    // keeps the object.
    return english != nullptr ? english->c_str() : Japanese;
}

std::string TranslateMessage(const std::string& Message) {
    return GCatalogue == nullptr ? Message : GCatalogue->TranslateMessage(Message);
}

}  // namespace zv
