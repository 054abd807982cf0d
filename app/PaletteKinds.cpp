// The palette files besides the text file: GIMP palettes and a bitmap file's colour table.
#include <algorithm>
#include <cstring>

#include "app/PaletteKinds.h"
#include "image/storage/BmpHeaders.h"
#include "platform/system/Exceptions.h"

namespace zv {

namespace {

constexpr int PaletteEntries = 256;
// What tells a bitmap file: the file header and the info-header size behind it.
constexpr std::size_t BitmapKindBytes = FileHeaderSize + 4;
// The most the bitmap reader reads before the pixels: the file header, the longest header, three masks
// and 256 colours.
constexpr std::size_t BitmapHeadBytes = FileHeaderSize + MaxInfoHeaderSize + 12 + 4 * 256;

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool StartsWith(const std::string& Text, const char* Prefix) {
    return Text.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// A decimal integer at Text[At] (an optional sign, then digits), clamped to 0..255; At moves behind it.
bool ParseComponent(const std::string& Text, std::size_t& At, BYTE& Value) {
    const bool negative = At < Text.size() && Text[At] == '-';
    if (At < Text.size() && (Text[At] == '-' || Text[At] == '+')) ++At;
    const std::size_t digits = At;
    int value = 0;
    for (; At < Text.size() && Text[At] >= '0' && Text[At] <= '9'; ++At)
        value = std::min(value * 10 + (Text[At] - '0'), 256);
    if (At == digits) return false;
    Value = negative ? 0 : BYTE(std::min(value, 255));
    return true;
}

// An entry line: three integers separated by spaces or tabs, then nothing or a space or tab and a name.
bool ParseGimpEntry(const std::string& Line, COLORREF& Color) {
    std::size_t at = 0;
    BYTE rgb[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t start = at;
        while (at < Line.size() && IsSpaceOrTab(Line[at]))
            ++at;
        if (i > 0 && at == start) return false;
        if (!ParseComponent(Line, at, rgb[i])) return false;
    }
    if (at < Line.size() && !IsSpaceOrTab(Line[at])) return false;
    Color = RGB(rgb[0], rgb[1], rgb[2]);
    return true;
}

bool IsBitmapFile(const std::vector<std::uint8_t>& FirstBytes) {
    return FirstBytes.size() >= BitmapKindBytes && ReadLE16(FirstBytes.data()) == BitmapFileType &&
           IsReadableHeaderSize(ReadLE32(FirstBytes.data() + FileHeaderSize));
}

}  // namespace

void ReadGimpPaletteEntries(TPaletteTextFile& File, const TPaletteStore& Store) {
    int stored = 0;
    std::string line;
    while (stored < PaletteEntries && File.ReadLine(line)) {
        File.CheckError();
        // Separators at the end of a line (trailing blanks, the LF of an LF CR end) are no part of it.
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32)
            line.pop_back();
        if (line.empty() || line[0] == '#' || StartsWith(line, "Name:") || StartsWith(line, "Columns:"))
            continue;
        COLORREF color = 0;
        if (!ParseGimpEntry(line, color)) RaiseInOutError(ioInvalidNumericInput);
        Store(stored++, color);
    }
    File.CheckError();
    for (; stored < PaletteEntries; ++stored)
        Store(stored, RGB(0, 0, 0));
}

void ReadBitmapPaletteEntries(TPaletteTextFile& File, const TPaletteStore& Store) {
    const std::vector<std::uint8_t> head = File.PeekFirstBytes(BitmapHeadBytes);
    File.CheckError();
    TMemoryStream stream;
    stream.WriteBuffer(head.data(), std::int64_t(head.size()));
    stream.SetPosition(0);
    TZvDIBRecord record;
    ReadBitmapFileHeaders(stream, record);
    const BITMAPINFOHEADER& h = record.Header;
    const int colors = int(h.biClrUsed);
    if (colors == 0) RaiseInOutError(ioNoColorTable);
    // With bit fields the colours follow the three masks, which may take them into the spare area.
    const std::uint8_t* table = record.ColorBytes() + (h.biCompression == BI_BITFIELDS ? 12 : 0);
    for (int i = 0; i < PaletteEntries; ++i) {
        RGBQUAD c{};
        if (i < colors) std::memcpy(&c, table + 4 * i, sizeof(c));
        Store(i, RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
    }
}

void ReadPalette(TPaletteTextFile& File, const TPaletteStore& Store) {
    if (IsBitmapFile(File.PeekFirstBytes(BitmapKindBytes))) return ReadBitmapPaletteEntries(File, Store);
    const bool gimp = File.ReadGimpHeaderLine();
    File.CheckError();
    if (gimp) return ReadGimpPaletteEntries(File, Store);
    ReadPaletteEntries(File, Store, 2);
}

}  // namespace zv
