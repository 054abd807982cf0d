// The table of palette kinds, their sniffs, readers and writers.
#include "app/PaletteKinds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/Language.h"
#include "image/storage/BmpHeaders.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/InternalDIB.h"
#include "image/storage/PngReader.h"
#include "platform/gdi/DibLayout.h"
#include "platform/system/Exceptions.h"

namespace zv {

namespace {

constexpr int PaletteEntries = 256;
// What tells a bitmap file: the file header and the info-header size behind it.
constexpr std::size_t BitmapKindBytes = FileHeaderSize + 4;
// The most the bitmap reader reads before the pixels: the file header, the longest header, three masks
// and 256 colours.
constexpr std::size_t BitmapHeadBytes = FileHeaderSize + MaxInfoHeaderSize + 12 + 4 * 256;
// A table of 256 RGB triples; Doom's PLAYPAL holds 14 of them.
constexpr std::size_t RawTableBytes = 3 * PaletteEntries;
constexpr std::size_t PlaypalBytes = 14 * RawTableBytes;
// A Photoshop colour table with its count and transparent index behind the triples.
constexpr std::size_t ActBytes = RawTableBytes + 4;
// A RIFF palette: "RIFF", size, "PAL ", "data", chunk size, version, count; the entries behind.
constexpr std::size_t RiffHeaderBytes = 24;

void SetEntry(TPaletteRead& Result, int Index, BYTE Red, BYTE Green, BYTE Blue) {
    Result.Colors[std::size_t(Index)] = RGBQUAD{Blue, Green, Red, 0};
}

TPaletteStore StoreInto(TPaletteRead& Result) {
    return [&Result](int Index, COLORREF Color) {
        SetEntry(Result, Index, GetRValue(Color), GetGValue(Color), GetBValue(Color));
    };
}

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool StartsWith(const std::string& Text, const char* Prefix) {
    return Text.compare(0, std::strlen(Prefix), Prefix) == 0;
}

// The line without the separators (bytes of 32 or less) at its ends.
std::string Trimmed(const std::string& Line) {
    std::size_t first = 0, last = Line.size();
    while (first < last && static_cast<unsigned char>(Line[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(Line[last - 1]) <= 32)
        --last;
    return Line.substr(first, last - first);
}

// The lines of the first bytes, up to a byte 26; a line cut off by the end of the head is left out. CR
// and LF both end lines here: the readers skip the blank lines this makes of CR LF and LF CR.
std::vector<std::string> HeadLines(const TPaletteHead& Head) {
    std::vector<std::string> lines;
    std::string line;
    bool cut = !Head.Whole;
    for (const std::uint8_t c : Head.Bytes) {
        if (c == 26) {
            cut = false;
            break;
        }
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(char(c));
        }
    }
    if (!line.empty() && !cut) lines.push_back(line);
    return lines;
}

// The first line of the head: its bytes up to a CR, an LF, a byte 26 or the end of the head.
std::string FirstLine(const TPaletteHead& Head) {
    std::string line;
    for (const std::uint8_t c : Head.Bytes) {
        if (c == '\r' || c == '\n' || c == 26) break;
        line.push_back(char(c));
    }
    return line;
}

bool IsHexDigits(const std::string& Text, std::size_t At, std::size_t Count) {
    if (Text.size() != At + Count) return false;
    for (std::size_t i = At; i < Text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(Text[i]))) return false;
    return true;
}

BYTE HexByte(const std::string& Text, std::size_t At) {
    return BYTE(std::stoi(Text.substr(At, 2), nullptr, 16));
}

// ---- the palette text file, and JASC's count of entries on its third line

bool SniffText(const TPaletteHead& Head) {
    return LooksLikeText(Head.Bytes.data(), Head.Bytes.size());
}

void ReadText(TPaletteTextFile& File, const TPaletteReadOptions&, TPaletteRead& Result) {
    Result.Count = ReadPaletteEntries(File, StoreInto(Result));
}

bool SniffJasc(const TPaletteHead& Head) {
    return Trimmed(FirstLine(Head)) == "JASC-PAL";
}

void ReadJasc(TPaletteTextFile& File, const TPaletteReadOptions& Options, TPaletteRead& Result) {
    const std::vector<std::uint8_t> head = File.PeekFirstBytes(PaletteHeadBytes);
    File.CheckError();
    // The header's lines by the text file's rules, so that the count is the third line it skips.
    TPaletteTextFile header(head.data(), head.size());
    std::string line;
    for (int i = 0; i < 3; ++i)
        if (!header.ReadLine(line)) line.clear();
    const std::string countText = Trimmed(line);
    int declared = 0;
    if (!countText.empty() && countText.size() <= 3 &&
        countText.find_first_not_of("0123456789") == std::string::npos)
        declared = std::stoi(countText);
    ReadText(File, Options, Result);
    if (declared < 1 || declared > PaletteEntries) {
        Result.Warnings.push_back("the count line \"" + countText +
                                  "\" is not 1..256; the entries were counted");
    } else if (declared > Result.Count) {
        Result.Warnings.push_back("the header counts " + std::to_string(declared) +
                                  " entries, the file holds " + std::to_string(Result.Count));
    } else {
        Result.Count = declared;
    }
}

std::string WriteJasc(const TPaletteRead& Palette) {
    std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(Palette.Count) + "\r\n";
    for (int i = 0; i < Palette.Count; ++i) {
        const RGBQUAD& c = Palette.Colors[std::size_t(i)];
        text += std::to_string(c.rgbRed) + " " + std::to_string(c.rgbGreen) + " " +
                std::to_string(c.rgbBlue) + "\r\n";
    }
    return text;
}

// ---- GIMP palettes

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
bool ParseGimpEntry(const std::string& Line, BYTE (&Rgb)[3]) {
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t start = at;
        while (at < Line.size() && IsSpaceOrTab(Line[at]))
            ++at;
        if (i > 0 && at == start) return false;
        if (!ParseComponent(Line, at, Rgb[i])) return false;
    }
    return at == Line.size() || IsSpaceOrTab(Line[at]);
}

// "GIMP Palette" and nothing but separators up to the end of the line (or of the head).
bool SniffGimp(const TPaletteHead& Head) {
    static constexpr char Header[] = "GIMP Palette";
    constexpr std::size_t length = sizeof(Header) - 1;
    const auto& b = Head.Bytes;
    if (b.size() < length || std::memcmp(b.data(), Header, length) != 0) return false;
    for (std::size_t i = length; i < b.size(); ++i) {
        const std::uint8_t c = b[i];
        if (c == '\r' || c == 26) return true;
        if (c == '\n' && (i + 1 == b.size() || b[i + 1] != '\r')) return true;
        if (c > 32) return false;
    }
    return true;
}

std::string WriteGimp(const TPaletteRead& Palette) {
    std::string text = "GIMP Palette\nName: zvdib\nColumns: 16\n#\n";
    for (int i = 0; i < Palette.Count; ++i) {
        const RGBQUAD& c = Palette.Colors[std::size_t(i)];
        char line[48];
        std::snprintf(line, sizeof(line), "%3d %3d %3d\tIndex %d\n", c.rgbRed, c.rgbGreen, c.rgbBlue, i);
        text += line;
    }
    return text;
}

// ---- a bitmap's colour table

bool SniffBitmap(const TPaletteHead& Head) {
    const auto& b = Head.Bytes;
    return b.size() >= BitmapKindBytes && ReadLE16(b.data()) == BitmapFileType &&
           IsReadableHeaderSize(ReadLE32(b.data() + FileHeaderSize));
}

// ---- RIFF palettes

bool SniffRiff(const TPaletteHead& Head) {
    const auto& b = Head.Bytes;
    return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
           std::memcmp(b.data() + 8, "PAL ", 4) == 0;
}

void ReadRiff(TPaletteTextFile& File, const TPaletteReadOptions&, TPaletteRead& Result) {
    const std::vector<std::uint8_t> b = File.PeekFirstBytes(RiffHeaderBytes + 4 * PaletteEntries);
    File.CheckError();
    if (b.size() >= 16 && std::memcmp(b.data() + 12, "data", 4) != 0) RaiseInOutError(ioUnsupportedPalette);
    if (b.size() < RiffHeaderBytes) RaiseInOutError(ioReadBeyondEnd);
    const int count = ReadLE16(b.data() + 22);
    if (count == 0 || count > PaletteEntries) RaiseInOutError(ioBadEntryCount);
    if (b.size() < RiffHeaderBytes + 4 * std::size_t(count)) RaiseInOutError(ioReadBeyondEnd);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* e = b.data() + RiffHeaderBytes + 4 * i;
        SetEntry(Result, i, e[0], e[1], e[2]);
    }
    Result.Count = count;
}

void PutLE(std::string& Out, std::uint32_t Value, int Bytes) {
    for (int i = 0; i < Bytes; ++i)
        Out.push_back(char(Value >> (8 * i)));
}

std::string WriteRiff(const TPaletteRead& Palette) {
    const std::uint32_t n = std::uint32_t(Palette.Count);
    std::string out = "RIFF";
    PutLE(out, 16 + 4 * n, 4);
    out += "PAL data";
    PutLE(out, 4 + 4 * n, 4);
    PutLE(out, 0x0300, 2);
    PutLE(out, n, 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        const RGBQUAD& c = Palette.Colors[i];
        out += {char(c.rgbRed), char(c.rgbGreen), char(c.rgbBlue), '\0'};
    }
    return out;
}

// ---- tables of RGB triples: Photoshop's with a count, and raw ones

bool SniffAct(const TPaletteHead& Head) {
    return Head.Whole && Head.Bytes.size() == ActBytes && !IsPlainText(Head.Bytes.data(), Head.Bytes.size());
}

void ReadTriples(const std::vector<std::uint8_t>& Bytes, int Count, TPaletteRead& Result) {
    for (int i = 0; i < Count; ++i)
        SetEntry(Result, i, Bytes[3 * i], Bytes[3 * i + 1], Bytes[3 * i + 2]);
    Result.Count = Count;
}

void ReadAct(TPaletteTextFile& File, const TPaletteReadOptions&, TPaletteRead& Result) {
    const std::vector<std::uint8_t> b = File.PeekFirstBytes(ActBytes);
    File.CheckError();
    if (b.size() < ActBytes) RaiseInOutError(ioReadBeyondEnd);
    int count = (b[RawTableBytes] << 8) | b[RawTableBytes + 1];
    const int transparent = (b[RawTableBytes + 2] << 8) | b[RawTableBytes + 3];
    if (count > PaletteEntries) RaiseInOutError(ioBadEntryCount);
    if (count == 0) {
        Result.Warnings.push_back("the colour table counts 0 entries; all 256 were read");
        count = PaletteEntries;
    }
    ReadTriples(b, count, Result);
    if (transparent != 0xFFFF)
        Result.Warnings.push_back("entry " + std::to_string(transparent) +
                                  " is marked transparent; it is read as a colour");
}

std::string WriteAct(const TPaletteRead& Palette) {
    std::string out(ActBytes, '\0');
    for (int i = 0; i < Palette.Count; ++i) {
        const RGBQUAD& c = Palette.Colors[std::size_t(i)];
        out[3 * i] = char(c.rgbRed);
        out[3 * i + 1] = char(c.rgbGreen);
        out[3 * i + 2] = char(c.rgbBlue);
    }
    out[RawTableBytes] = char(Palette.Count >> 8);
    out[RawTableBytes + 1] = char(Palette.Count);
    out[RawTableBytes + 2] = char(0xFF);
    out[RawTableBytes + 3] = char(0xFF);
    return out;
}

bool SniffRaw(const TPaletteHead& Head) {
    const std::size_t size = Head.Bytes.size();
    return Head.Whole && (size == RawTableBytes || size == PlaypalBytes) &&
           !IsPlainText(Head.Bytes.data(), size);
}

void ReadRaw(TPaletteTextFile& File, const TPaletteReadOptions& Options, TPaletteRead& Result) {
    std::vector<std::uint8_t> b = File.PeekFirstBytes(RawTableBytes);
    File.CheckError();
    if (b.size() < RawTableBytes) RaiseInOutError(ioReadBeyondEnd);
    const bool sixBit = std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v <= 63; });
    if (Options.RawBits == 6 && sixBit) {
        for (std::uint8_t& v : b)
            v = std::uint8_t((v * 255 + 31) / 63);
    } else if (Options.RawBits == 6) {
        Result.Warnings.push_back("values above 63 are no 6-bit palette; it was read as 8-bit");
    } else if (sixBit) {
        Result.Warnings.push_back(
            "every value is at most 63: probably a 6-bit palette, read as 8-bit (--palette-bits 6 scales "
            "it)");
    }
    ReadTriples(b, PaletteEntries, Result);
}

// ---- lists of hexadecimal colours: HEX files (RRGGBB) and paint.net palettes (AARRGGBB)

// Lines of hexadecimal colours: Digits of them, after an optional '#' (HEX) or none; blank lines and,
// with Comments, lines starting with ';' are skipped.
struct THexList {
    std::size_t Digits;
    bool Hash;
    bool Comments;

    bool Skipped(const std::string& Line) const { return Line.empty() || (Comments && Line[0] == ';'); }
    std::size_t ColourAt(const std::string& Line) const { return Hash && !Line.empty() && Line[0] == '#'; }
    bool IsEntry(const std::string& Line) const { return IsHexDigits(Line, ColourAt(Line), Digits); }

    bool Sniff(const TPaletteHead& Head) const {
        bool entry = false;
        for (const std::string& raw : HeadLines(Head)) {
            const std::string line = Trimmed(raw);
            if (Skipped(line)) continue;
            if (!IsEntry(line)) return false;
            entry = true;
        }
        return entry;
    }

    void Read(TPaletteTextFile& File, TPaletteRead& Result) const {
        std::string raw;
        while (Result.Count < PaletteEntries && File.ReadLine(raw)) {
            File.CheckError();
            const std::string line = Trimmed(raw);
            if (Skipped(line)) continue;
            if (!IsEntry(line)) RaiseInOutError(ioInvalidNumericInput);
            const std::size_t at = ColourAt(line) + Digits - 6;  // the alpha before the colour is ignored
            SetEntry(Result, Result.Count++, HexByte(line, at), HexByte(line, at + 2), HexByte(line, at + 4));
        }
        File.CheckError();
    }
};

constexpr THexList HexList{6, true, false};
constexpr THexList PaintNetList{8, false, true};

std::string WriteHex(const TPaletteRead& Palette) {
    std::string text;
    for (int i = 0; i < Palette.Count; ++i) {
        const RGBQUAD& c = Palette.Colors[std::size_t(i)];
        char line[16];
        std::snprintf(line, sizeof(line), "%02X%02X%02X\n", c.rgbRed, c.rgbGreen, c.rgbBlue);
        text += line;
    }
    return text;
}

// Bytes read from a palette file, as a stream at their start for an image reader.
void StreamOver(const std::vector<std::uint8_t>& Bytes, TMemoryStream& Stream) {
    Stream.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    Stream.SetPosition(0);
}

// The most pixels of a PNG read for its colours (a swatch image): a palette's worth of colours needs no
// large picture, and a picture is not read whole to learn that it holds too many.
constexpr std::int64_t MaxSwatchPixels = std::int64_t(1) << 20;

bool SniffPng(const TPaletteHead& Head) {
    return SniffImageFormat(Head.Bytes.data(), Head.Bytes.size()) == TZvImageFormat::Png;
}

// The image's colours in row order from the top, each at its first appearance; more than a palette
// holds raises ioBadEntryCount.
void TakeSwatchColors(const TZvDIBRecord& Record, TPaletteRead& Result) {
    const BITMAPINFOHEADER& h = Record.Header;
    const std::int64_t width = h.biWidth, rows = RowCount(h), line = LineSize(width, h.biBitCount);
    std::vector<bool> known(std::size_t(1) << 24);  // by red, green and blue
    int count = 0;
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t* row = Record.Bits + (h.biHeight > 0 ? rows - 1 - y : y) * line;
        for (std::int64_t x = 0; x < width; ++x) {
            RGBQUAD c{};
            if (h.biBitCount == 24) {
                c = RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
            } else {
                c = Record.Colors[PixelIndex(row, x, h.biBitCount)];
            }
            const std::size_t key = RGB(c.rgbRed, c.rgbGreen, c.rgbBlue);
            if (known[key]) continue;
            if (count == PaletteEntries) RaiseInOutError(ioBadEntryCount);
            SetEntry(Result, count++, c.rgbRed, c.rgbGreen, c.rgbBlue);
            known[key] = true;
        }
    }
    Result.Count = count;
}

// A PNG: an indexed one's palette, any other the colours of its pixels (a swatch image).
void ReadPngPaletteFile(TPaletteTextFile& File, const TPaletteReadOptions&, TPaletteRead& Result) {
    const std::vector<std::uint8_t> bytes = File.ReadRest();
    File.CheckError();
    TMemoryStream stream;
    StreamOver(bytes, stream);
    if (const std::optional<std::vector<RGBQUAD>> plte = ReadPngPalette(stream)) {
        const int colors = std::min(int(plte->size()), PaletteEntries);
        for (int i = 0; i < colors; ++i)
            SetEntry(Result, i, (*plte)[std::size_t(i)].rgbRed, (*plte)[std::size_t(i)].rgbGreen,
                     (*plte)[std::size_t(i)].rgbBlue);
        Result.Count = colors;
        return;
    }
    stream.SetPosition(0);
    const TZvImageSize size = ReadPngSize(stream);
    if (size.Width * size.Height > MaxSwatchPixels) RaiseInOutError(ioUnsupportedPalette);
    stream.SetPosition(0);
    TZvInternalDIB image;
    ReadPngImage(stream, image);
    TakeSwatchColors(image.FDIB, Result);
}

const std::vector<TPaletteKind> Kinds = {
    {"text", "palette text file (three header lines, then red green blue a line)", "パレット(*.pal)|*.pal",
     TPaletteSignature::Fallback, SniffText, ReadText, nullptr},
    {"gpl", "GIMP palette", "GIMP パレット (*.gpl)|*.gpl", TPaletteSignature::Magic, SniffGimp,
     ReadGimpPalette, WriteGimp},
    {"bmp", "a bitmap's colour table", "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp)|*.bmp", TPaletteSignature::Magic, SniffBitmap,
     ReadBitmapPalette, nullptr},
    {"png", "a PNG's palette, or the colours of a PNG of at most 256 (a swatch)", nullptr,
     TPaletteSignature::Magic, SniffPng, ReadPngPaletteFile, nullptr},
    {"jasc", "JASC palette (JASC-PAL)", nullptr, TPaletteSignature::Magic, SniffJasc, ReadJasc, WriteJasc},
    {"riff", "RIFF palette", nullptr, TPaletteSignature::Magic, SniffRiff, ReadRiff, WriteRiff},
    {"act", "Photoshop colour table, 772 bytes with its count", "Photoshop カラーテーブル (*.act)|*.act",
     TPaletteSignature::Size, SniffAct, ReadAct, WriteAct},
    {"raw", "256 RGB triples (768 bytes: .act, VGA and Quake palettes; Doom's PLAYPAL)", nullptr,
     TPaletteSignature::Size, SniffRaw, ReadRaw, nullptr},
    {"paint.net", "paint.net palette (AARRGGBB a line)", "paint.net パレット (*.txt)|*.txt",
     TPaletteSignature::Content, [](const TPaletteHead& Head) { return PaintNetList.Sniff(Head); },
     [](TPaletteTextFile& File, const TPaletteReadOptions&, TPaletteRead& Result) {
         PaintNetList.Read(File, Result);
     },
     nullptr},
    {"hex", "HEX list (RRGGBB a line)", "HEX パレット (*.hex)|*.hex", TPaletteSignature::Content,
     [](const TPaletteHead& Head) { return HexList.Sniff(Head); },
     [](TPaletteTextFile& File, const TPaletteReadOptions&, TPaletteRead& Result) {
         HexList.Read(File, Result);
     },
     WriteHex},
};

}  // namespace

bool TPaletteRead::PaddedWithBlack() const {
    return std::all_of(Colors.begin() + Count, Colors.end(),
                       [](const RGBQUAD& c) { return c.rgbRed == 0 && c.rgbGreen == 0 && c.rgbBlue == 0; });
}

bool LooksLikeText(const std::uint8_t* Data, std::size_t Size) {
    return std::find(Data, Data + Size, std::uint8_t(0)) == Data + Size;
}

bool IsPlainText(const std::uint8_t* Data, std::size_t Size) {
    return std::all_of(Data, Data + Size, [](std::uint8_t c) {
        return (c >= 32 && c < 127) || c == '\t' || c == '\r' || c == '\n' || c == 26;
    });
}

void ReadGimpPalette(TPaletteTextFile& File, const TPaletteReadOptions&, TPaletteRead& Result) {
    File.ReadGimpHeaderLine();
    File.CheckError();
    std::string raw;
    while (Result.Count < PaletteEntries && File.ReadLine(raw)) {
        File.CheckError();
        // Separators at the end of a line (trailing blanks, the LF of an LF CR end) are no part of it.
        std::string line = raw;
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32)
            line.pop_back();
        if (line.empty() || line[0] == '#' || StartsWith(line, "Name:") || StartsWith(line, "Columns:"))
            continue;
        BYTE rgb[3];
        if (!ParseGimpEntry(line, rgb)) RaiseInOutError(ioInvalidNumericInput);
        SetEntry(Result, Result.Count++, rgb[0], rgb[1], rgb[2]);
    }
    File.CheckError();
}

void ReadBitmapPalette(TPaletteTextFile& File, const TPaletteReadOptions&, TPaletteRead& Result) {
    const std::vector<std::uint8_t> head = File.PeekFirstBytes(BitmapHeadBytes);
    File.CheckError();
    TMemoryStream stream;
    StreamOver(head, stream);
    TZvDIBRecord record;
    ReadBitmapFileHeaders(stream, record);
    const BITMAPINFOHEADER& h = record.Header;
    const int colors = std::min(int(h.biClrUsed), PaletteEntries);
    if (colors == 0) RaiseInOutError(ioNoColorTable);
    // With bit fields the colours follow the three masks, which may take them into the spare area.
    const std::uint8_t* table = record.ColorBytes() + (h.biCompression == BI_BITFIELDS ? 12 : 0);
    for (int i = 0; i < colors; ++i) {
        RGBQUAD c;
        std::memcpy(&c, table + 4 * i, sizeof(c));
        SetEntry(Result, i, c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
    Result.Count = colors;
}

const std::vector<TPaletteKind>& PaletteKinds() {
    return Kinds;
}

const TPaletteKind* FindPaletteKind(const std::string& Name) {
    for (const TPaletteKind& kind : Kinds)
        if (Name == kind.Name) return &kind;
    return nullptr;
}

std::string PaletteDialogFilter() {
    std::string filter;
    for (const TPaletteKind& kind : Kinds)
        if (kind.Filter != nullptr) filter += std::string(Tr(kind.Filter)) + "|";
    return filter + Tr("すべてのﾌｧｲﾙ (*)|*");
}

TPaletteRead ReadPalette(TPaletteTextFile& File, const TPaletteReadOptions& Options) {
    std::vector<std::uint8_t> bytes = File.PeekFirstBytes(PaletteHeadBytes + 1);
    File.CheckError();
    const bool whole = bytes.size() <= PaletteHeadBytes;
    if (!whole) bytes.resize(PaletteHeadBytes);
    const TPaletteHead head{bytes, whole};
    for (const TPaletteSignature signature : {TPaletteSignature::Magic, TPaletteSignature::Size,
                                              TPaletteSignature::Content, TPaletteSignature::Fallback})
        for (const TPaletteKind& kind : Kinds) {
            if (kind.Signature != signature || !kind.Sniff(head)) continue;
            TPaletteRead result;
            result.Kind = kind.Name;
            kind.Read(File, Options, result);
            if (result.Count == 0) RaiseInOutError(ioNoPaletteEntries);
            return result;
        }
    RaiseInOutError(ioNotAPalette);
}

}  // namespace zv
