/*
 * Checks how MapToPalette turns an image into 8-bit indices into a given palette. Both tests fill
 * an image with known indices, convert it to the source format, map it onto Ramp and read the
 * stored bytes back. The first starts from true colour so close to the ramp that index i must come
 * back as i, and also follows progress, notification and sharing. The second starts from run
 * lengths and works out the nearest entry for each pixel itself. Handlers are attached after the
 * source is converted, so they hear only the mapping.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/ZvDIB.h"
#include "platform/system/FileMapping.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

// Entry i is (i, 255 - i, 0): red rises and green falls along the palette.
TZvPaletteColors Ramp() {
    TZvPaletteColors palette;
    for (int i = 0; i < 256; ++i)
        palette[i] = RGBQUAD{0, BYTE(255 - i), BYTE(i), 0};
    return palette;
}

// Index of pixel (x, y): runs of sixteen, so that the image also encodes as run lengths.
int IndexAt(int x, int y) {
    // At width 64 the largest index is 3 * 7 + 1 = 22 and only eight indices occur. Example: x =
    // 20, y = 1 gives 1 * 7 + 1 = 8.
    return (x / 16 * 7 + y) % 256;
}

// A W x 2 image of 8 bits with pixels IndexAt whose entry i is (i, 255 - i, 9): one blue step off the
// ramp, so that mapping turns index i into entry i.
void MakeEightBit(TZvDIB& Dib, int Width) {
    Dib.SetWidth(Width);
    Dib.SetHeight(2);
    Dib.SetPaletteSize(256);
    // From colour i the squared distance to ramp entry i is 9 * 9 = 81, and to entry i + 1 it is 1
    // + 1 + 81 = 83, so the nearest entry is i by a small margin.
    for (int i = 0; i < 256; ++i)
        Dib.SetColors(i, static_cast<TColor>(RGB(BYTE(i), BYTE(255 - i), 9)));
    TZvDIBRecord& r = Dib.InternalDIB()->FDIB;
    // Here y counts stored rows, from the bottom of the image, not from the top.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < Width; ++x)
            r.Bits[LineSize(Width, 8) * y + x] = BYTE(IndexAt(x, y));
}

TEST(MapToPalette, ReportsProgressMapsAndNotifiesOnce) {
    TZvDIB dib;
    MakeEightBit(dib, 40);
    dib.SetPixelFormat(zvpf24Bit);
    TZvDIB sharer;
    sharer.Assign(&dib);
    std::vector<std::pair<TProgressStage, int>> reports;
    std::string message;
    dib.OnProgress = [&](TObject*, TProgressStage Stage, BYTE Percent, bool, const TRect&,
                         const std::string& Msg) {
        reports.push_back({Stage, Percent});
        message = Msg;
    };
    int changes = 0;
    dib.OnChange = [&](TObject*) { ++changes; };

    dib.MapToPalette(Ramp(), zvdmNone);

    EXPECT_EQ(message, "MapToPalette 24Bit -> 8Bit");
    ASSERT_EQ(reports.size(), 257u);  // starting, 255 running, ending
    EXPECT_EQ(reports.front(), std::make_pair(psStarting, 0));
    EXPECT_EQ(reports[1], std::make_pair(psRunning, 0));
    // Step 255 of 256 is 25500 / 256, rounded down to 99, and step 1 gives 0; 100 is left to the
    // ending report.
    EXPECT_EQ(reports[255], std::make_pair(psRunning, 99));
    EXPECT_EQ(reports.back(), std::make_pair(psEnding, 100));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(dib.GetPaletteModified());
    EXPECT_NE(dib.InternalDIB(), sharer.InternalDIB());
    EXPECT_EQ(sharer.GetPixelFormat(), zvpf24Bit) << "the other holder keeps its image";

    const TZvDIBRecord& r = dib.InternalDIB()->FDIB;
    EXPECT_EQ(dib.GetPixelFormat(), zvpf8Bit);
    EXPECT_EQ(r.Header.biClrUsed, 256u);
    EXPECT_EQ(0, std::memcmp(r.Colors, Ramp().data(), sizeof(r.Colors)));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(r.Bits[LineSize(40, 8) * y + x], IndexAt(x, y)) << x << ", " << y;
}

TEST(MapToPalette, RunLengthImagesAreDecodedFirstAndTheDecodedCopyGoes) {
    for (TZvPixelFormat format : {zvpf8BitRLE, zvpf4BitRLE}) {
        SCOPED_TRACE(int(format));
        TZvDIB dib;
        MakeEightBit(dib, 64);
        if (format == zvpf4BitRLE) dib.SetPixelFormat(zvpf4Bit);  // a palette of its own, of 16 colours
        dib.SetPixelFormat(format);
        std::vector<COLORREF> colours;  // what each pixel shows before
        // Shares the storage of dib and then converts, so the colours come from a separate image
        // and dib itself stays run-length encoded.
        TZvDIB copy;
        copy.Assign(&dib);
        copy.SetPixelFormat(zvpf24Bit);
        const TZvDIBRecord& c = copy.InternalDIB()->FDIB;
        for (int i = 0; i < 128; ++i) {
            const BYTE* p = c.Bits + LineSize(64, 24) * (i / 64) + 3 * (i % 64);
            colours.push_back(RGB(p[2], p[1], p[0]));
        }
        // Taken while copy is alive. As it stays so, the two counts can differ only by what
        // MapToPalette keeps or frees.
        const int mappings = LiveMappingCount();
        std::string message;
        dib.OnProgress = [&](TObject*, TProgressStage, BYTE, bool, const TRect&, const std::string& Msg) {
            message = Msg;
        };

        dib.MapToPalette(Ramp(), zvdmNone);

        EXPECT_EQ(message,
                  format == zvpf8BitRLE ? "MapToPalette 8BitRLE -> 8Bit" : "MapToPalette 4BitRLE -> 8Bit");
        EXPECT_EQ(LiveMappingCount(), mappings)
            << "the result replaced the old pixel memory, nothing else stays";
        EXPECT_EQ(dib.GetPixelFormat(), zvpf8Bit);
        EXPECT_EQ(dib.GetWidth(), 64);
        EXPECT_EQ(dib.GetHeight(), 2);
        const TZvDIBRecord& r = dib.InternalDIB()->FDIB;
        const TZvPaletteColors ramp = Ramp();
        for (int i = 0; i < 128; ++i) {
            // An exhaustive search gives the expected entry, because a palette of 16 colours need
            // not hold the original colours exactly. The strict comparison keeps the lowest index
            // when two are equally near, and MapToPalette must agree with that.
            int best = 0;
            auto distance = [&](int e) {
                const int dr = GetRValue(colours[i]) - ramp[e].rgbRed;
                const int dg = GetGValue(colours[i]) - ramp[e].rgbGreen;
                const int db = GetBValue(colours[i]) - ramp[e].rgbBlue;
                return dr * dr + dg * dg + db * db;
            };
            for (int e = 1; e < 256; ++e)
                if (distance(e) < distance(best)) best = e;
            ASSERT_EQ(r.Bits[LineSize(64, 8) * (i / 64) + i % 64], best) << "pixel " << i;
        }
    }
}

}  // namespace
}  // namespace zv
