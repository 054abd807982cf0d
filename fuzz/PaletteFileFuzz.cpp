// The palette reader on arbitrary bytes, read from memory: for a text file or a GIMP palette it must store
// exactly the entries, and raise exactly the error, that a plain model of their rules gives; for a bitmap
// it must give the colour table that the bitmap reader holds, or fail as that reader does before the
// pixels. Nothing may leak.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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

    // The colours stored before the reading ended, and the error code it ended with (0: none).
    std::vector<COLORREF> Stored;
    int Error = 0;

    void Read() {
        if (IsGimp()) return ReadGimp();
        for (int line = 0; line < 3; ++line)
            SkipLine();
        for (int i = 0; i < 256; ++i) {
            bool valid = true;
            std::int32_t rgb[3];
            for (std::int32_t& component : rgb)
                valid = ReadInteger(component) && valid;
            SkipLine();
            if (!valid) {
                Error = ioInvalidNumericInput;
                return;
            }
            Stored.push_back(RGB(BYTE(rgb[0]), BYTE(rgb[1]), BYTE(rgb[2])));
        }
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

    static std::string Trimmed(std::string Line) {
        while (!Line.empty() && std::uint8_t(Line.back()) <= 32)
            Line.pop_back();
        return Line;
    }

    bool IsGimp() {
        const bool gimp = Trimmed(NextLine()) == "GIMP Palette";
        if (!gimp) FAt = 0;
        return gimp;
    }

    void ReadGimp() {
        while (Stored.size() < 256 && !AtEnd()) {
            const std::string line = Trimmed(NextLine());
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
        }
        while (Stored.size() < 256)
            Stored.push_back(0);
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
        while (!AtEnd() && FData[FAt] <= 32)
            ++FAt;
        if (AtEnd()) return true;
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
};

// A bitmap as a palette: the entries are the colour table the bitmap reader holds (behind the masks for
// bit fields), the rest black; where the palette reader fails, the bitmap reader fails alike, and where
// the bitmap reader fails only at its pixels, the palette reader does not.
void CheckBitmapPalette(const std::uint8_t* Data, std::size_t Size, const std::vector<COLORREF>& Stored,
                        const std::string& Failure) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const fuzz::TLiveCounts before;
    std::vector<COLORREF> stored;
    int error = 0;
    std::string failure;
    {
        TPaletteTextFile file(Data, Size);
        try {
            ReadPalette(file, [&](int Index, COLORREF Color) {
                fuzz::Require(Index == int(stored.size()), "entries in order");
                stored.push_back(Color);
            });
        } catch (const EInOutError& e) {
            fuzz::Require(e.Message() == InOutErrorMessage(e.ErrorCode), "the message of the error code");
            error = e.ErrorCode;
            failure = std::string(e.ClassName()) + ": " + e.Message();
        } catch (const Exception& e) {
            failure = std::string(e.ClassName()) + ": " + e.Message();
        }
    }
    if (LooksLikeBitmap(Data, Size)) {
        CheckBitmapPalette(Data, Size, stored, failure);
    } else {
        TPaletteModel model(Data, Size);
        model.Read();
        fuzz::Require(error == model.Error, "the model's error");
        fuzz::Require(stored == model.Stored, "the model's entries");
    }
    fuzz::Require(fuzz::TLiveCounts() == before, "nothing left");
    return 0;
}
