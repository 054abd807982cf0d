// image_dump FILE: reads FILE through the library and prints what it holds, for the comparisons of
// tests/tools/compare_decoders.py. The first line is "WIDTH HEIGHT BITCOUNT CLRUSED TRANSPARENTINDEX
// HASMASK", then CLRUSED lines "R G B" of the colour table, then one line per pixel from the top left,
// row by row: "R G B INDEX T" (INDEX -1 for 24 bits, T 1 for a transparent pixel). A failure prints
// "error CLASS: MESSAGE" and exits with 1.
#include <cstdio>
#include <string>

#include "image/ZvDIB.h"
#include "platform/system/Exceptions.h"

namespace {

int Dump(const char* Name) {
    zv::TZvDIB dib;
    dib.LoadFromFile(Name);
    const zv::TZvDIBRecord& record = dib.InternalDIB()->FDIB;
    const zv::BITMAPINFOHEADER& h = record.Header;
    const zv::TZvTransparencyMask* mask = dib.GetTransparency();
    const int width = dib.GetWidth();
    const int height = dib.GetHeight();
    std::printf("%d %d %d %u %d %d\n", width, height, int(h.biBitCount), unsigned(h.biClrUsed),
                dib.GetTransparentIndex(), mask != nullptr ? 1 : 0);
    for (unsigned i = 0; i < h.biClrUsed; ++i)
        std::printf("%d %d %d\n", record.Colors[i].rgbRed, record.Colors[i].rgbGreen,
                    record.Colors[i].rgbBlue);
    const std::int64_t line = zv::LineSize(width, h.biBitCount);
    std::string out;
    for (int y = 0; y < height; ++y) {
        const int memoryRow = h.biHeight > 0 ? height - 1 - y : y;
        const std::uint8_t* row = record.Bits + memoryRow * line;
        for (int x = 0; x < width; ++x) {
            int r, g, b, index = -1;
            if (h.biBitCount == 24) {
                b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            } else {
                const int bits = h.biBitCount;
                const int bit = x * bits;
                index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                r = record.Colors[index].rgbRed, g = record.Colors[index].rgbGreen,
                b = record.Colors[index].rgbBlue;
            }
            const int t = mask != nullptr && mask->IsTransparent(x, memoryRow) ? 1 : 0;
            char text[48];
            std::snprintf(text, sizeof(text), "%d %d %d %d %d\n", r, g, b, index, t);
            out += text;
        }
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        return Dump(argv[1]);
    } catch (const zv::Exception& e) {
        std::printf("error %s: %s\n", e.ClassName(), e.Message().c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::printf("error EOutOfMemory\n");
        return 1;
    }
}
