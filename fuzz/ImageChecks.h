// What every fuzz target checks of an image that a reader accepted, and of the resources around it. A
// failed check aborts, which the fuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/ZvDIB.h"
#include "image/storage/BmpHeaders.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/InternalDIB.h"
#include "platform/gdi/Gdi.h"
#include "platform/system/Exceptions.h"
#include "platform/system/FileMapping.h"
#include "platform/system/GlobalMemory.h"
#include "tests/support/LiveObjects.h"

namespace zv::fuzz {

// Images up to this much pixel memory are also saved and read back (larger ones are mostly untouched
// zero pages, which a round trip would have to copy).
inline constexpr std::int32_t RoundTripLimit = 1 << 20;
// Images of up to this many pixels are also recoloured and converted; both copy every pixel, and a header
// of a few bytes can ask for a large image of zero pixels.
inline constexpr std::int64_t ConvertLimit = 1 << 16;

// Loads the Size bytes at Data as a file into Image; false when the reader refuses them.
inline bool LoadFromBytes(const std::uint8_t* Data, std::size_t Size, TZvDIB& Image) {
    TMemoryStream file;
    file.WriteBuffer(Data, std::int64_t(Size));
    file.SetPosition(0);
    try {
        Image.LoadFromStream(file);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

inline void Require(bool Condition, const char* What) {
    if (Condition) return;
    std::fprintf(stderr, "check failed: %s\n", What);
    std::abort();
}

// Counts of live system objects, the tests' own; the same before and after every input.
using TLiveCounts = test::TLiveObjects;

// The invariants of a held image.
inline void RequireHeldImage(const TZvInternalDIB& Dib) {
    const BITMAPINFOHEADER& h = Dib.FDIB.Header;
    Require(h.biSize == 40, "biSize 40");
    Require(h.biWidth > 0 && h.biWidth == Dib.FWidth, "width positive and cached");
    Require(h.biHeight != 0 && Dib.FHeight > 0 && (h.biHeight == Dib.FHeight || h.biHeight == -Dib.FHeight),
            "height non-zero and its magnitude cached");
    Require(h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 24, "bit count");
    Require(h.biClrUsed <= 256, "at most 256 colours");
    Require(h.biBitCount == 24 || h.biClrUsed != 0, "a palette image has colours");
    Require(Dib.FDIB.Bits != nullptr && Dib.FDIB.Size > 0, "pixel memory");
    Require(MappingSize(Dib.FDIB.MapHandle) == std::uint32_t(Dib.FDIB.Size), "pixel memory of its size");
    if (h.biCompression == BI_RGB)
        Require(std::int64_t(Dib.FDIB.Size) >= LineSize(h.biWidth, h.biBitCount) * Dib.FHeight,
                "uncompressed rows fit in the pixel memory");
}

// Whether a save and a new read must give the image back: not with bit-field masks on a depth that
// keeps them, since the writers emit no masks.
inline bool RoundTrips(const TZvInternalDIB& Dib) {
    return Dib.FDIB.Size <= RoundTripLimit && Dib.FDIB.Header.biCompression != BI_BITFIELDS;
}

// Header and colour-table entries as the writers put them (a 1- or 4-bit image keeps 2 or 16 entries; a
// reader sets no others), and every pixel byte.
inline void RequireSameImage(const TZvInternalDIB& A, const TZvInternalDIB& B) {
    const BITMAPINFOHEADER h = WrittenColorTable(A.FDIB.Header).Header;
    Require(h == B.FDIB.Header, "same header");
    const std::size_t colors = std::size_t(ColorTableEntries(h.biClrUsed, h.biBitCount));
    Require(std::memcmp(A.FDIB.Colors, B.FDIB.Colors, 4 * colors) == 0, "same colour table");
    Require(A.FDIB.Size == B.FDIB.Size, "same pixel memory size");
    Require(std::memcmp(A.FDIB.Bits, B.FDIB.Bits, std::size_t(A.FDIB.Size)) == 0, "same pixel bytes");
}

// Writes Image with one of the writers and reads the result back into Back.
using TSaveAndReload = void (*)(TZvDIB& Image, TZvDIB& Back);

// Converts a copy of Loaded into Image, of format Target, through the PixelFormat property and checks
// the result: a held image of the target format and of the same size, uncompressed rows of exactly the
// line size, and saving and reading it back gives it again; the loaded image stays as it was. False when
// Loaded has the target format already or is refused: a header of no pixel format and a bad run-length
// stream raise EZvDIBInvalidDIB, and anything else raised is a fault.
inline bool ConvertAndCheck(TZvDIB& Loaded, TZvDIB& Image, TZvPixelFormat Target, TZvReductionQuality Quality,
                            TSaveAndReload SaveAndReload) {
    const TZvInternalDIB& source = *Loaded.InternalDIB();
    const std::uint8_t* sourceBits = source.FDIB.Bits;
    Image.Assign(&Loaded);
    Image.SetReductionQuality(Quality);
    try {
        if (Loaded.GetPixelFormat() == Target) return false;
        Image.SetPixelFormat(Target);
    } catch (const EZvDIBInvalidDIB&) {
        return false;
    }
    Require(Loaded.InternalDIB() == &source && source.FDIB.Bits == sourceBits && source.RefCount == 1,
            "the loaded image untouched by the conversion of its copy");
    const TZvInternalDIB& held = *Image.InternalDIB();
    RequireHeldImage(held);
    const BITMAPINFOHEADER& h = held.FDIB.Header;
    Require(Image.GetPixelFormat() == Target, "the target format");
    Require(h.biWidth == source.FDIB.Header.biWidth && h.biHeight == source.FDIB.Header.biHeight,
            "the size and row order kept");
    Require(held.FDIB.Size == LineSize(h.biWidth, h.biBitCount) * held.FHeight, "rows of the line size");
    if (source.FDIB.Header.biBitCount == 24 && Target == zvpf8Bit) {
        const std::int64_t line = LineSize(h.biWidth, 8);
        for (std::int64_t y = 0; y < held.FHeight; ++y)
            for (std::int64_t x = 0; x < h.biWidth; ++x)
                Require(held.FDIB.Bits[y * line + x] < h.biClrUsed,
                        "a reduced pixel indexes the new palette");
    }
    TZvDIB back;
    SaveAndReload(Image, back);
    RequireSameImage(held, *back.InternalDIB());
    return true;
}

// What the two commands do to a loaded image, when it is small enough: a colour table of 256 entries, each
// set in turn, which changes nothing else of the header and no pixel; the result saves and reads back.
inline void RecolorAndCheck(TZvDIB& Loaded, TSaveAndReload SaveAndReload) {
    const TZvInternalDIB& source = *Loaded.InternalDIB();
    if (std::int64_t(source.FWidth) * source.FHeight > ConvertLimit) return;
    TZvDIB image;
    image.Assign(&Loaded);
    image.SetPaletteSize(256);
    for (int i = 0; i < 256; ++i)
        image.SetColors(i, static_cast<TColor>(RGB(BYTE(i), BYTE(255 - i), BYTE(i * 7))));
    const TZvInternalDIB& held = *image.InternalDIB();
    Require(&held != &source && source.RefCount == 1, "the loaded image untouched by the recolouring");
    BITMAPINFOHEADER expected = source.FDIB.Header;
    if (expected.biClrUsed != 256) {  // a colour count of 256 already is left as it is
        expected.biClrUsed = 256;
        expected.biClrImportant = 0;
    }
    Require(held.FDIB.Header == expected, "only the colour count changed in the header");
    Require(held.FDIB.Colors[200].rgbRed == 200 && held.FDIB.Colors[200].rgbGreen == 55 &&
                held.FDIB.Colors[200].rgbBlue == BYTE(1400),
            "the colours set");
    Require(held.FDIB.Size == source.FDIB.Size &&
                std::memcmp(held.FDIB.Bits, source.FDIB.Bits, std::size_t(held.FDIB.Size)) == 0,
            "the pixels untouched");
    if (!RoundTrips(held)) return;
    TZvDIB back;
    SaveAndReload(image, back);
    RequireSameImage(held, *back.InternalDIB());
}

// Converts what a reader accepted to 8 bits and to 24 bits, and the 24-bit result on to 8 bits, when it
// is small enough.
inline void ConvertAndCheckAll(TZvDIB& Loaded, TZvReductionQuality Quality, TSaveAndReload SaveAndReload) {
    const TZvInternalDIB& source = *Loaded.InternalDIB();
    if (std::int64_t(source.FWidth) * source.FHeight > ConvertLimit) return;
    {
        TZvDIB eightBit;
        ConvertAndCheck(Loaded, eightBit, zvpf8Bit, Quality, SaveAndReload);
    }
    TZvDIB trueColor;
    if (!ConvertAndCheck(Loaded, trueColor, zvpf24Bit, Quality, SaveAndReload)) return;
    TZvDIB reduced;
    ConvertAndCheck(trueColor, reduced, zvpf8Bit, Quality, SaveAndReload);
}

// Everything an accepted image must stand: it is a held image, saves and reads back the same, recolours
// and converts with results that read back. Quality is the reduction quality for the conversions.
inline void CheckAcceptedImage(TZvDIB& Loaded, TZvReductionQuality Quality, TSaveAndReload SaveAndReload) {
    const TZvInternalDIB& dib = *Loaded.InternalDIB();
    RequireHeldImage(dib);
    if (RoundTrips(dib)) {
        TZvDIB back;
        SaveAndReload(Loaded, back);
        RequireSameImage(dib, *back.InternalDIB());
    }
    RecolorAndCheck(Loaded, SaveAndReload);
    ConvertAndCheckAll(Loaded, Quality, SaveAndReload);
}

}  // namespace zv::fuzz
