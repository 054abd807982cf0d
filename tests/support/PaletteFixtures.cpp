/*
 * Writes one list of colours as a palette file of a chosen kind. PaletteFixture() tests the kind
 * names in turn: the text formats are collected in a string, the PNG comes from an image passed to
 * WritePngImage(), the bitmap from TBmpBuilder, and the RIFF and raw triples are written directly.
 * A name that matches no earlier branch ends up in the raw layout. FixtureEntryCount() tells a
 * test how many entries to expect back.
 */
#include "tests/support/PaletteFixtures.h"

#include <cstdio>

#include "image/storage/InternalDIB.h"
#include "image/storage/PngWriter.h"
#include "platform/system/Streams.h"

namespace zv::test {

namespace {

Bytes Text(const std::string& Text) {
    return Bytes(Text.begin(), Text.end());
}

// Format must take exactly three integers, in the order red, green, blue. The longest line used
// here has 21 characters, well within the buffer.
std::string Line(const char* Format, const TRgb& c) {
    char line[64];
    std::snprintf(line, sizeof(line), Format, c.Red, c.Green, c.Blue);
    return line;
}

}  // namespace

// Values wrap at 256: entry 37 has blue 7 * 37 + 3 = 262, stored as 6.
std::vector<TRgb> KnownColors(int Count) {
    std::vector<TRgb> colors;
    for (int i = 0; i < Count; ++i)
        colors.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(7 * i + 3)});
    return colors;
}

const std::vector<std::string>& FixtureKinds() {
    static const std::vector<std::string> kinds = {"text", "gpl", "bmp", "png",       "jasc",
                                                   "riff", "act", "raw", "paint.net", "hex"};
    return kinds;
}

// Raw files carry no count, so the padding cannot be told from real black entries.
std::size_t FixtureEntryCount(const std::string& Kind, std::size_t Colors) {
    return Kind == "raw" ? 256 : Colors;
}

Bytes PaletteFixture(const std::string& Kind, const std::vector<TRgb>& Colors) {
    std::string text;
    if (Kind == "text" || Kind == "jasc") {
        text = Kind == "jasc" ? "JASC-PAL\r\n0100\r\n" + std::to_string(Colors.size()) + "\r\n"
                              : "palette\r\nof the test\r\n\r\n";
        for (const TRgb& c : Colors)
            text += Line("%d %d %d\r\n", c);
        return Text(text);
    }
    if (Kind == "gpl") {
        text = "GIMP Palette\nName: test\nColumns: 4\n# known colours\n";
        for (const TRgb& c : Colors)
            text += Line("%3d %3d %3d\tUntitled\n", c);
        return Text(text);
    }
    if (Kind == "paint.net") {
        // The FF in front of each colour below is its alpha value, fully opaque.
        text = "; paint.net Palette File\r\n; Palette Name: test\r\n";
        for (const TRgb& c : Colors)
            text += Line("FF%02X%02X%02X\r\n", c);
        return Text(text);
    }
    if (Kind == "hex") {
        // Alternates two spellings so that one file covers both: with KnownColors() the first
        // lines are "#00ff03" and "01FE0A".
        for (std::size_t i = 0; i < Colors.size(); ++i)
            text += Line(i % 2 == 0 ? "#%02x%02x%02x\n" : "%02X%02X%02X\n", Colors[i]);
        return Text(text);
    }
    Bytes out;
    if (Kind == "png") {  // an indexed PNG of 8 bits whose palette is the colours
        TZvInternalDIB image;
        image.ReleaseDIB();
        image.CreateDIB(4, 1, 8, int(Colors.size()));
        for (std::size_t i = 0; i < Colors.size(); ++i)
            image.FDIB.Colors[i] = RGBQUAD{Colors[i].Blue, Colors[i].Green, Colors[i].Red, 0};
        TMemoryStream stream;
        WritePngImage(image, stream);
        return Bytes(stream.Memory(), stream.Memory() + stream.Size());
    }
    if (Kind == "bmp") {
        TBmpBuilder b;
        b.BitCount = 8;
        b.Width = 4;
        b.ClrUsed = std::uint32_t(Colors.size());
        for (const TRgb& c : Colors)
            b.ColorTable.insert(b.ColorTable.end(), {c.Blue, c.Green, c.Red, 0});
        // One row of four 8-bit pixels, which fills a 4-byte line without padding.
        b.Pixels = {0, 0, 0, 0};
        return b.Build();
    }
    if (Kind == "riff") {
        out = Text("RIFF");
        // The RIFF size covers all that follows it: 8 bytes of form type and chunk name, 4 of
        // chunk size, 4 of version and count, then 4 per colour. The data size below leaves out
        // the first 12, so 16 colours give 80 and 68.
        PutLE32(out, std::uint32_t(16 + 4 * Colors.size()));
        const Bytes form = Text("PAL data");
        out.insert(out.end(), form.begin(), form.end());
        PutLE32(out, std::uint32_t(4 + 4 * Colors.size()));
        PutLE16(out, 0x0300);
        PutLE16(out, std::uint16_t(Colors.size()));
        for (const TRgb& c : Colors)
            out.insert(out.end(), {c.Red, c.Green, c.Blue, 0});
        return out;
    }
    // "act" and "raw": 256 triples, then for act the big-endian count and "no transparent entry".
    for (const TRgb& c : Colors)
        out.insert(out.end(), {c.Red, c.Green, c.Blue});
    // Fills up with black to 256 triples, and would cut a longer list off there.
    out.resize(768, 0);
    if (Kind == "act")
        out.insert(out.end(), {std::uint8_t(Colors.size() >> 8), std::uint8_t(Colors.size()), 0xFF, 0xFF});
    return out;
}

}  // namespace zv::test
