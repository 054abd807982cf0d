// What an accepted bitmap file goes through after loading, on arbitrary bytes at a small pixel limit (so
// that any shape of up to 16384 pixels, 16384 x 1 as 128 x 128, is reached quickly): the mapping onto a
// palette with or without dithering, both halftones, and drawing into bitmaps of several depths and sizes,
// stretched, shrunk and mirrored, directly and through either halftone. Each result is a valid image of
// the size asked for, and nothing leaks. The last two bytes of the input (past any bitmap's end, where the
// reader does not look) choose what is done: whether to map, the palette, the dithering, the halftones, and
// the target bitmaps' depth and size.
#include <cstddef>
#include <cstdint>

#include "fuzz/ImageChecks.h"
#include "image/storage/PixelLimit.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"
#include "platform/system/Streams.h"

using namespace zv;

namespace {

constexpr std::int64_t SmallPixelLimit = 1 << 14;

// A palette from the loaded image's own colours and a ramp, so that near and far colours both occur.
TZvPaletteColors PaletteFor(const TZvInternalDIB& Dib, std::uint8_t Choice) {
    TZvPaletteColors colors{};
    for (int i = 0; i < 256; ++i) {
        const BYTE v = BYTE(i * (Choice | 1));
        colors[std::size_t(i)] = i < int(Dib.FDIB.Header.biClrUsed) && (Choice & 0x80)
                                     ? Dib.FDIB.Colors[i]
                                     : RGBQUAD{v, BYTE(255 - v), BYTE(i), 0};
    }
    return colors;
}

// One mapping (a mapping builds its nearest-colour table first, whatever the image's size: most of the
// target's time, so that only one input in eight is mapped).
void MapAndCheck(TZvDIB& Loaded, std::uint8_t Choice) {
    {
        const TZvDitherMode dither = Choice & 0x40 ? zvdmFloydSteinberg : zvdmNone;
        TZvDIB mapped;
        mapped.Assign(&Loaded);
        try {
            mapped.MapToPalette(PaletteFor(*Loaded.InternalDIB(), Choice), dither);
        } catch (const Exception&) {
            return;
        }
        const TZvInternalDIB& held = *mapped.InternalDIB();
        fuzz::RequireHeldImage(held);
        fuzz::Require(held.FDIB.Header.biBitCount == 8 && held.FDIB.Header.biCompression == BI_RGB,
                      "a mapping gives 8 bits");
        fuzz::Require(mapped.GetWidth() == Loaded.GetWidth() && mapped.GetHeight() == Loaded.GetHeight(),
                      "a mapping keeps the size");
    }
}

// A halftone, in one input of two (a nearest-colour table for its palette is built each time), one of the
// two kinds.
void HalfToneAndCheck(TZvDIB& Loaded, std::uint8_t Choice) {
    {
        const TZvPixelFormat format = Choice & 0x20 ? zvpfHalfToneBW : zvpfHalfTone;
        TZvDIB toned;
        toned.Assign(&Loaded);
        try {
            toned.SetPixelFormat(format);
        } catch (const Exception&) {
            return;
        }
        fuzz::RequireHeldImage(*toned.InternalDIB());
        fuzz::Require(toned.GetPixelFormat() == (format == zvpfHalfTone ? zvpf8Bit : zvpf1Bit),
                      "a halftone's depth");
        fuzz::Require(toned.GetWidth() == Loaded.GetWidth() && toned.GetHeight() == Loaded.GetHeight(),
                      "a halftone keeps the size");
    }
}

// Drawn directly, and through a halftone (which builds its nearest-colour table again) in one input of two.
void DrawAndCheck(TZvDIB& Loaded, std::uint8_t Choice, std::uint8_t ModeChoice) {
    const TPixelFormat depths[] = {pf1bit, pf4bit, pf8bit, pf24bit, pf32bit};
    const int width = 1 + (Choice & 0x1F) * 3, height = 1 + (Choice >> 5) * 9;
    const TZvHalfToneMode toned = ModeChoice & 0x08 ? zvhmHalfTone : zvhmHalfToneBW;
    const bool throughHalfTone = (ModeChoice & 0x10) != 0;
    for (const TZvHalfToneMode mode : {zvhmNone, toned}) {
        if (mode != zvhmNone && !throughHalfTone) continue;
        TBitmap bitmap;
        bitmap.SetPixelFormat(depths[(Choice + int(mode)) % std::size(depths)]);
        bitmap.SetSize(width, height);
        Loaded.SetHalfToneMode(mode);
        // The whole bitmap, then mirrored both ways and reaching past its edges.
        const TRect rects[] = {Rect(0, 0, width, height), Rect(width + 2, height + 3, -4, -1)};
        for (const TRect& r : rects) {
            try {
                bitmap.GetCanvas()->StretchDraw(r, &Loaded);
            } catch (const Exception&) {
            }
        }
        fuzz::Require(bitmap.GetWidth() == width && bitmap.GetHeight() == height, "drawing keeps the bitmap");
    }
    Loaded.SetHalfToneMode(zvhmNone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool limited = (SetMaxPixels(SmallPixelLimit), true);
    (void)limited;
    const std::uint8_t mapChoice = Size >= 2 ? Data[Size - 2] : 0;
    const std::uint8_t drawChoice = Size >= 1 ? Data[Size - 1] : 0;
    const fuzz::TLiveCounts before;
    {
        TZvDIB loaded;
        const bool accepted = fuzz::LoadFromBytes(Data, Size, loaded);
        if (accepted) {
            fuzz::RequireHeldImage(*loaded.InternalDIB());
            if ((mapChoice & 7) == 0) MapAndCheck(loaded, mapChoice);  // one input in eight: see MapAndCheck
            if (mapChoice & 0x04) HalfToneAndCheck(loaded, mapChoice);
            DrawAndCheck(loaded, drawChoice, mapChoice);
        }
    }
    fuzz::Require(fuzz::TLiveCounts() == before, "no mapping, view, GDI object or block left");
    return 0;
}
