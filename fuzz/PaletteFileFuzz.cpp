// The palette reader on arbitrary bytes, read from memory. A plain model of each kind's signature says
// which row must take the bytes (or that none does), and a plain model of that kind's rules says the
// entries, their count and the error: for a text file, a JASC or a GIMP palette the model reads them; for
// a bitmap the reader must give the colour table that the bitmap reader holds, or fail as that reader
// does before the pixels; for the binary kinds and the lists of hexadecimal colours the model takes the
// bytes where the kind has them. Nothing may leak.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/PaletteFile.h"
#include "app/PaletteKinds.h"
#include "fuzz/ImageChecks.h"
#include "image/storage/BmpHeaders.h"

using namespace zv;

namespace {

// The text-file rules, read from a byte string that ends at its end or at its first byte 26.
class TPaletteModel {
  public:
    TPaletteModel(const std::uint8_t* Data, std::size_t Size) : FData(Data), FEnd(Size) {
        for (std::size_t i = 0; i < Size; ++i)
            if (Data[i] == 26) {
                FEnd = i;
                break;
            }
    }

    // The colours stored before the reading ended, how many are real, and the error code it ended with
    // (0: none).
    std::vector<COLORREF> Stored;
    int Count = 0;
    int Error = 0;

    void ReadText() {
        for (int line = 0; line < 3; ++line)
            SkipLine();
        for (int i = 0; i < 256; ++i) {
            bool valid = true;
            std::int32_t rgb[3];
            for (std::int32_t& component : rgb)
                valid = ReadInteger(component) && valid;
            if (FLastRead) Count = i + 1;
            SkipLine();
            if (!valid) {
                Error = ioInvalidNumericInput;
                return;
            }
            Stored.push_back(RGB(BYTE(rgb[0]), BYTE(rgb[1]), BYTE(rgb[2])));
        }
    }

    // JASC's third line, when it is a count of 1 to 256, is the number of real entries, unless fewer are
    // complete.
    void ReadJasc() {
        NextLine();
        NextLine();
        std::string line = NextLine();
        line = Trimmed(line.substr(0, MaxPaletteLineBytes), true);
        FAt = 0;
        ReadText();
        const bool digits =
            !line.empty() && line.size() <= 3 && line.find_first_not_of("0123456789") == std::string::npos;
        const int declared = digits ? std::stoi(line) : 0;
        if (declared >= 1 && declared <= Count) Count = declared;
    }

    void ReadGimp() {
        NextLine();
        while (Count < 256 && !AtEnd()) {
            std::string line = NextLine();
            line.resize(std::min(line.size(), MaxPaletteLineBytes));
            line = Trimmed(line);
            if (line.empty() || line[0] == '#' || line.rfind("Name:", 0) == 0 ||
                line.rfind("Columns:", 0) == 0)
                continue;
            std::istringstream fields(line);
            std::string tokens[3];
            int rgb[3] = {};
            for (int i = 0; i < 3; ++i)
                if (!(fields >> tokens[i]) || !GimpComponent(tokens[i], rgb[i])) {
                    Error = ioInvalidNumericInput;
                    return;
                }
            // The integers are separated by spaces or tabs alone, and the name by one of them.
            const std::size_t end =
                line.find(tokens[2],
                          line.find(tokens[1], line.find(tokens[0]) + tokens[0].size()) + tokens[1].size()) +
                tokens[2].size();
            const std::string head = line.substr(0, end);
            const bool blanks = head.find_first_of("\x0b\x0c\r\n") == std::string::npos;
            if (!blanks || (end < line.size() && line[end] != ' ' && line[end] != '\t')) {
                Error = ioInvalidNumericInput;
                return;
            }
            Stored.push_back(RGB(BYTE(rgb[0]), BYTE(rgb[1]), BYTE(rgb[2])));
            ++Count;
        }
    }

    // The next line as a list's reader keeps it: its first MaxPaletteLineBytes bytes, trimmed at both ends.
    bool ListLine(std::string& Line) {
        if (AtEnd()) return false;
        Line = NextLine();
        Line.resize(std::min(Line.size(), MaxPaletteLineBytes));
        Line = Trimmed(Line, true);
        return true;
    }

  private:
    bool AtEnd() const { return FAt >= FEnd; }

    // A line ends at a CR (with an LF right behind it) or at an LF that no CR follows.
    void SkipLine() { NextLine(); }

    std::string NextLine() {
        std::string line;
        while (!AtEnd()) {
            const std::uint8_t c = FData[FAt++];
            if (c == '\r') {
                if (!AtEnd() && FData[FAt] == '\n') ++FAt;
                break;
            }
            if (c == '\n' && (AtEnd() || FData[FAt] != '\r')) break;
            line.push_back(char(c));
        }
        return line;
    }

    static std::string Trimmed(std::string Line, bool Front = false) {
        while (!Line.empty() && std::uint8_t(Line.back()) <= 32)
            Line.pop_back();
        while (Front && !Line.empty() && std::uint8_t(Line.front()) <= 32)
            Line.erase(0, 1);
        return Line;
    }

    // An optional sign and decimal digits, clamped to 0..255.
    static bool GimpComponent(const std::string& Text, int& Value) {
        std::size_t i = Text[0] == '+' || Text[0] == '-' ? 1 : 0;
        if (i == Text.size()) return false;
        long long v = 0;
        for (; i < Text.size(); ++i) {
            if (Text[i] < '0' || Text[i] > '9') return false;
            v = std::min<long long>(v * 10 + (Text[i] - '0'), 1000);
        }
        Value = Text[0] == '-' ? 0 : int(std::min<long long>(v, 255));
        return true;
    }

    // False for a text that is no integer; the value is then 0.
    bool ReadInteger(std::int32_t& Value) {
        Value = 0;
        FLastRead = false;
        while (!AtEnd() && FData[FAt] <= 32)
            ++FAt;
        if (AtEnd()) return true;
        FLastRead = true;
        std::string text;
        while (!AtEnd() && FData[FAt] > 32 && text.size() < 32)
            text.push_back(char(FData[FAt++]));
        return Parse(text, Value);
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    static bool Parse(const std::string& Text, std::int32_t& Value) {
        if (Text[0] == '$') {
            if (Text.size() == 1) return false;
            std::uint64_t v = 0;
            for (std::size_t i = 1; i < Text.size(); ++i) {
                const int digit = HexDigit(Text[i]);
                if (digit < 0 || v > 268435455) return false;
                v = v * 16 + std::uint64_t(digit);
            }
            Value = std::int32_t(std::uint32_t(v));
            return true;
        }
        const bool negative = Text[0] == '-';
        const std::size_t first = Text[0] == '-' || Text[0] == '+' ? 1 : 0;
        if (first == Text.size()) return false;
        std::int64_t v = 0;
        for (std::size_t i = first; i < Text.size(); ++i) {
            if (Text[i] < '0' || Text[i] > '9' || v > 214748364) return false;
            v = v * 10 + (Text[i] - '0');
        }
        if (negative) v = -v;
        if (v < INT32_MIN || v > INT32_MAX) return false;
        Value = std::int32_t(v);
        return true;
    }

    const std::uint8_t* FData;
    std::size_t FEnd;
    std::size_t FAt = 0;
    bool FLastRead = false;
};

// A bitmap as a palette: the entries are the colour table the bitmap reader holds (behind the masks for
// bit fields), the rest black; where the palette reader fails, the bitmap reader fails alike, and where
// the bitmap reader fails only at its pixels, the palette reader does not.
void CheckBitmapPalette(const std::uint8_t* Data, std::size_t Size, const std::vector<COLORREF>& Stored,
                        int Count, const std::string& Failure) {
    TMemoryStream stream;
    stream.WriteBuffer(Data, std::int64_t(Size));
    stream.SetPosition(0);
    TZvDIBRecord record;
    std::string headerFailure;
    try {
        ReadBitmapFileHeaders(stream, record);
    } catch (const Exception& e) {
        headerFailure = std::string(e.ClassName()) + ": " + e.Message();
    }
    if (!headerFailure.empty()) return fuzz::Require(Failure == headerFailure, "the bitmap reader's failure");
    const BITMAPINFOHEADER& h = record.Header;
    if (h.biClrUsed == 0)
        return fuzz::Require(Failure == "EInOutError: ｶﾗｰﾃｰﾌﾞﾙがありません", "no colour table");
    fuzz::Require(Failure.empty() && Stored.size() == 256, "a colour table read");
    fuzz::Require(Count == int(std::min<DWORD>(h.biClrUsed, 256)), "the table's length");
    const std::uint8_t* table = record.ColorBytes() + (h.biCompression == BI_BITFIELDS ? 12 : 0);
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint8_t* c = table + 4 * i;
        const COLORREF expected = i < h.biClrUsed ? RGB(c[2], c[1], c[0]) : 0;
        fuzz::Require(Stored[i] == expected, "the bitmap's colours, the rest black");
    }
}

bool LooksLikeBitmap(const std::uint8_t* Data, std::size_t Size) {
    return Size >= 18 && Data[0] == 'B' && Data[1] == 'M' && IsReadableHeaderSize(ReadLE32(Data + 14));
}

// Plain text: printable ASCII, TAB, CR, LF and byte 26 alone.
bool Plain(const std::uint8_t* Data, std::size_t Size) {
    for (std::size_t i = 0; i < Size; ++i)
        if (!((Data[i] >= 32 && Data[i] < 127) || Data[i] == 9 || Data[i] == 10 || Data[i] == 13 ||
              Data[i] == 26))
            return false;
    return true;
}

// The first line of Data (to a CR, an LF or a byte 26), and whether it ended before the end of Data.
std::string FirstLineOf(const std::uint8_t* Data, std::size_t Size) {
    std::string line;
    for (std::size_t i = 0; i < Size && Data[i] != 13 && Data[i] != 10 && Data[i] != 26; ++i)
        line.push_back(char(Data[i]));
    return line;
}

// The lines of a list of hexadecimal colours within the head, trimmed; a line the head cuts is left out.
std::vector<std::string> ListLines(const std::uint8_t* Data, std::size_t Size, bool Whole) {
    std::vector<std::string> lines{""};
    bool cut = !Whole;
    for (std::size_t i = 0; i < Size; ++i) {
        if (Data[i] == 26) {
            cut = false;
            break;
        }
        if (Data[i] == 13 || Data[i] == 10)
            lines.emplace_back();
        else
            lines.back().push_back(char(Data[i]));
    }
    if (cut) lines.pop_back();
    for (std::string& line : lines) {
        while (!line.empty() && std::uint8_t(line.back()) <= 32)
            line.pop_back();
        while (!line.empty() && std::uint8_t(line.front()) <= 32)
            line.erase(0, 1);
    }
    return lines;
}

// A list's entry: Digits hexadecimal digits, after a '#' where Hash allows it; nullopt when not one.
std::optional<COLORREF> ListEntry(const std::string& Line, std::size_t Digits, bool Hash) {
    const std::size_t at = Hash && !Line.empty() && Line[0] == '#' ? 1 : 0;
    if (Line.size() != at + Digits) return std::nullopt;
    for (std::size_t i = at; i < Line.size(); ++i)
        if (!std::isxdigit(std::uint8_t(Line[i]))) return std::nullopt;
    const unsigned long v = std::stoul(Line.substr(at + Digits - 6), nullptr, 16);
    return RGB(BYTE(v >> 16), BYTE(v >> 8), BYTE(v));
}

bool Skipped(const std::string& Line, bool Comments) {
    return Line.empty() || (Comments && Line[0] == ';');
}

// Whether every line of the head is a list's entry or skipped, with at least one entry.
bool IsList(const std::vector<std::string>& Lines, std::size_t Digits, bool Hash, bool Comments) {
    bool entry = false;
    for (const std::string& line : Lines) {
        if (Skipped(line, Comments)) continue;
        if (!ListEntry(line, Digits, Hash)) return false;
        entry = true;
    }
    return entry;
}

// The kind the rows' rules give the bytes, or "" for none.
std::string ExpectedKind(const std::uint8_t* Data, std::size_t Size) {
    const bool whole = Size <= PaletteHeadBytes;
    const std::size_t head = std::min(Size, PaletteHeadBytes);
    const std::string first = FirstLineOf(Data, head);
    std::string gimp = first;
    while (!gimp.empty() && std::uint8_t(gimp.back()) <= 32)
        gimp.pop_back();
    if (gimp == "GIMP Palette" && first.compare(0, 12, "GIMP Palette") == 0) return "gpl";
    if (LooksLikeBitmap(Data, head)) return "bmp";
    if (head >= 8 && std::memcmp(Data, "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
    std::string jasc = gimp;
    while (!jasc.empty() && std::uint8_t(jasc.front()) <= 32)
        jasc.erase(0, 1);
    if (jasc == "JASC-PAL") return "jasc";
    if (head >= 12 && std::memcmp(Data, "RIFF", 4) == 0 && std::memcmp(Data + 8, "PAL ", 4) == 0)
        return "riff";
    if (whole && Size == 772 && !Plain(Data, Size)) return "act";
    if (whole && (Size == 768 || Size == 10752) && !Plain(Data, Size)) return "raw";
    const std::vector<std::string> lines = ListLines(Data, head, whole);
    if (IsList(lines, 8, false, true)) return "paint.net";
    if (IsList(lines, 6, true, false)) return "hex";
    if (std::find(Data, Data + head, std::uint8_t(0)) == Data + head) return "text";
    return "";
}

struct TExpected {
    std::vector<COLORREF> Stored;  // the 256 entries
    int Count = 0;
    std::string Failure;  // "CLASS: MESSAGE", empty for none
};

std::string InOutFailure(int Code) {
    return "EInOutError: " + InOutErrorMessage(Code);
}

// The entries of the binary kinds and the lists, where each kind keeps them.
TExpected ExpectedEntries(const std::string& Kind, const std::uint8_t* Data, std::size_t Size) {
    TExpected e;
    e.Stored.assign(256, 0);
    auto triples = [&](int Count) {
        for (int i = 0; i < Count; ++i)
            e.Stored[std::size_t(i)] = RGB(Data[3 * i], Data[3 * i + 1], Data[3 * i + 2]);
        e.Count = Count;
    };
    if (Kind == "raw") {
        triples(256);
    } else if (Kind == "act") {
        const int count = Data[768] << 8 | Data[769];
        if (count > 256)
            e.Failure = InOutFailure(ioBadEntryCount);
        else
            triples(count == 0 ? 256 : count);
    } else if (Kind == "riff") {
        const int count = Size >= 24 ? ReadLE16(Data + 22) : 0;
        if (Size >= 16 && std::memcmp(Data + 12, "data", 4) != 0)
            e.Failure = InOutFailure(ioUnsupportedPalette);
        else if (Size < 24)
            e.Failure = InOutFailure(ioReadBeyondEnd);
        else if (count == 0 || count > 256)
            e.Failure = InOutFailure(ioBadEntryCount);
        else if (Size < 24 + 4 * std::size_t(count))
            e.Failure = InOutFailure(ioReadBeyondEnd);
        else {
            for (int i = 0; i < count; ++i)
                e.Stored[std::size_t(i)] = RGB(Data[24 + 4 * i], Data[25 + 4 * i], Data[26 + 4 * i]);
            e.Count = count;
        }
    } else {  // the lists: all their lines, to the end or a byte 26
        const bool paintNet = Kind == "paint.net";
        TPaletteModel lines(Data, Size);
        for (std::string line; e.Count < 256 && lines.ListLine(line);) {
            if (Skipped(line, paintNet)) continue;
            const auto entry = ListEntry(line, paintNet ? 8 : 6, !paintNet);
            if (!entry) {
                e.Failure = InOutFailure(ioInvalidNumericInput);
                break;
            }
            e.Stored[std::size_t(e.Count++)] = *entry;
        }
    }
    if (e.Failure.empty() && e.Count == 0) e.Failure = InOutFailure(ioNoPaletteEntries);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size > MaxPaletteFileBytes) return 0;
    const fuzz::TLiveCounts before;
    std::vector<COLORREF> stored;
    int count = 0;
    std::string kind;
    int error = 0;
    std::string failure;
    {
        TPaletteTextFile file(Data, Size);
        try {
            const TPaletteRead read = ReadPalette(file);
            for (const RGBQUAD& c : read.Colors)
                stored.push_back(RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
            count = read.Count;
            kind = read.Kind;
            fuzz::Require(count >= 1 && count <= 256, "a real count");
            // A text file keeps what it holds past its real entries (an entry cut short, or past JASC's
            // count), as the recolouring always read it; every other kind is black there.
            if (kind != "text" && kind != "jasc")
                for (int i = count; i < 256; ++i)
                    fuzz::Require(stored[std::size_t(i)] == 0, "black past the real entries");
        } catch (const EInOutError& e) {
            fuzz::Require(e.Message() == InOutErrorMessage(e.ErrorCode), "the message of the error code");
            error = e.ErrorCode;
            failure = std::string(e.ClassName()) + ": " + e.Message();
        } catch (const Exception& e) {
            failure = std::string(e.ClassName()) + ": " + e.Message();
        }
    }
    const std::string expected = ExpectedKind(Data, Size);
    if (failure.empty()) fuzz::Require(kind == expected, "the row the signatures give");
    if (expected.empty()) {
        fuzz::Require(error == ioNotAPalette, "no row: not a palette");
    } else if (expected == "png") {
        // The PNG reader's own checks (and its fuzz target) judge the file; a palette it gives is real.
        fuzz::Require(!failure.empty() || (count >= 1 && count <= 256), "a PNG's entries");
    } else if (expected == "bmp") {
        CheckBitmapPalette(Data, Size, stored, count, failure);
    } else if (expected == "text" || expected == "jasc" || expected == "gpl") {
        TPaletteModel model(Data, Size);
        if (expected == "gpl")
            model.ReadGimp();
        else if (expected == "jasc")
            model.ReadJasc();
        else
            model.ReadText();
        if (model.Error == 0 && model.Count == 0) model.Error = ioNoPaletteEntries;
        fuzz::Require(error == model.Error, "the model's error");
        if (error == 0) {
            model.Stored.resize(256, 0);
            fuzz::Require(stored == model.Stored, "the model's entries");
            fuzz::Require(count == model.Count, "the model's count");
        }
    } else {
        const TExpected e = ExpectedEntries(expected, Data, Size);
        fuzz::Require(failure == e.Failure, "the kind's failure");
        if (failure.empty()) {
            fuzz::Require(stored == e.Stored, "the kind's entries");
            fuzz::Require(count == e.Count, "the kind's count");
        }
    }
    fuzz::Require(fuzz::TLiveCounts() == before, "nothing left");
    return 0;
}
