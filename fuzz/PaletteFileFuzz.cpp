// The palette text reader on arbitrary bytes, read from memory: it must store exactly the entries, and
// raise exactly the error, that a plain model of the text-file rules gives, and nothing may leak.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/PaletteFile.h"
#include "fuzz/ImageChecks.h"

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

    void SkipLine() {
        while (!AtEnd()) {
            if (FData[FAt++] == '\r') {
                if (!AtEnd() && FData[FAt] == '\n') ++FAt;
                return;
            }
        }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const fuzz::TLiveCounts before;
    TPaletteModel model(Data, Size);
    model.Read();

    std::vector<COLORREF> stored;
    int error = 0;
    {
        TPaletteTextFile file(Data, Size);
        try {
            ReadPaletteEntries(file, [&](int Index, COLORREF Color) {
                fuzz::Require(Index == int(stored.size()), "entries in order");
                stored.push_back(Color);
            });
        } catch (const EInOutError& e) {
            fuzz::Require(e.Message() == InOutErrorMessage(e.ErrorCode), "the message of the error code");
            error = e.ErrorCode;
        }
    }
    fuzz::Require(error == model.Error, "the model's error");
    fuzz::Require(stored == model.Stored, "the model's entries");
    fuzz::Require(fuzz::TLiveCounts() == before, "nothing left");
    return 0;
}
