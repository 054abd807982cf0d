/*
 * Checks the image storage on its own, without reading a file: its initial state, the making and
 * refusing of images, the release of memory and the handling of the cached palette. The tests work
 * directly on the public fields, so they can set up states such as a second reference by hand.
 * Snapshots of the live objects, taken before and after, show whether pixel memory and palettes
 * are given back. Injected failures reach the paths for exhausted resources, and there the storage
 * must stay as it was before the call.
 */
#include "image/storage/InternalDIB.h"

#include <gtest/gtest.h>

#include "image/storage/DIBErrors.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::TLiveObjects;

TEST(InternalDIB, CreateHoldsABlackOneByOneImageOfEightBits) {
    TZvInternalDIB dib;
    EXPECT_EQ(dib.RefCount, 1);
    EXPECT_EQ(dib.FWidth, 1);
    EXPECT_EQ(dib.FHeight, 1);
    EXPECT_TRUE(dib.FPaletteChanged);
    EXPECT_EQ(dib.FPalette, nullptr);
    const BITMAPINFOHEADER& h = dib.FDIB.Header;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biClrUsed, 2u);
    EXPECT_EQ(h.biPlanes, 1);
    // One 8-bit pixel takes one byte, and rows are padded to a multiple of four.
    EXPECT_EQ(dib.FDIB.Size, 4);
    EXPECT_EQ(dib.FDIB.Bits[0], 0);
    EXPECT_EQ(dib.FDIB.Colors[1], (RGBQUAD{0, 0, 0, 0}));
}

TEST(InternalDIB, DestroyReleasesPixelMemoryAndPalette) {
    const TLiveObjects before;
    {
        TZvInternalDIB dib;
        // A palette is attached by hand, so the destructor has two kinds of resource to release.
        dib.FPalette = GetPaletteFromDIBInfos(dib.FDIB);
        // Shows that the snapshot notices these objects; without it the final comparison could
        // pass for the wrong reason.
        EXPECT_NE(TLiveObjects(), before);
    }
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(InternalDIB, CreateDIBMakesATopDownImageForANegativeHeight) {
    TZvInternalDIB dib;
    dib.ReleaseDIB();
    dib.CreateDIB(5, -3, 4, 16);
    // Five pixels of 4 bits are 20 bits, padded to 4 bytes, and three rows give 12.
    EXPECT_EQ(dib.FDIB.Size, 12);  // rows of 4 bytes
    EXPECT_EQ(dib.FWidth, 5);
    // FHeight holds the absolute value, while the sign that marks a top-down image stays in the
    // header.
    EXPECT_EQ(dib.FHeight, 3);
    EXPECT_EQ(dib.FDIB.Header.biHeight, -3);
    EXPECT_EQ(dib.FDIB.Header.biClrUsed, 16u);
    EXPECT_EQ(dib.FDIB.Header.biSizeImage, 0u);
    EXPECT_EQ(dib.FDIB.Header.biCompression, BI_RGB);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(dib.FDIB.Bits[i], 0);
}

TEST(InternalDIB, CreateDIBRefusesBadParametersBeforeChangingAnything) {
    struct Case {
        // In turn: no width, no height, one colour more than 256, an unsupported 16 bits, a
        // negative colour count and a negative width. Only the height may be negative.
        int width, height, bitCount, paletteSize;
    } cases[] = {{0, 1, 8, 0}, {1, 0, 8, 0}, {1, 1, 8, 257}, {1, 1, 16, 0}, {1, 1, 8, -1}, {-1, 1, 24, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << "x" << c.height << " " << c.bitCount << " " << c.paletteSize);
        TZvInternalDIB dib;
        const TZvDIBRecord old = dib.FDIB;
        EXPECT_EQ(test::MessageOf<EZvDIBInvalidDIBPara>(
                      [&] { dib.CreateDIB(c.width, c.height, c.bitCount, c.paletteSize); }),
                  "TZvInternalDIB.CreateDIB: Invalid Parameters");
        // The image is not released beforehand here, so the refused call has to leave the existing
        // pixel memory in place.
        EXPECT_EQ(dib.FDIB.Bits, old.Bits);
        EXPECT_EQ(dib.FDIB.Header, old.Header);
    }
}

TEST(InternalDIB, CreateDIBWithoutPixelMemoryLeavesTheStorageUnchanged) {
    const TLiveObjects before;
    TZvInternalDIB dib;
    // Without its pixel memory the storage owns nothing, which the null check and the final
    // snapshot below rely on.
    dib.ReleaseDIB();
    const BITMAPINFOHEADER old = dib.FDIB.Header;
    {
        // The scope ends the injected failure before the next call, so the refusal of the huge
        // image comes from its size of 30000000000 bytes.
        TScopedFailure failure(1);
        EXPECT_THROW(dib.CreateDIB(4, 4, 24, 0), EOutOfResources);
    }
    EXPECT_EQ(dib.FDIB.Header, old);
    EXPECT_EQ(dib.FDIB.Bits, nullptr);
    EXPECT_THROW(dib.CreateDIB(100000, 100000, 24, 0), EOutOfResources);  // more than 32 bits of pixels
    // The storage is still alive here and yet adds nothing, since both calls failed after its
    // memory was released.
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(InternalDIB, UpdatePaletteDropsTheCachedPaletteAndRefusesASharedStorage) {
    TZvInternalDIB dib;
    dib.FPalette = GetPaletteFromDIBInfos(dib.FDIB);
    dib.FPaletteChanged = false;
    // Counted with the palette in place, so that one fewer afterwards proves it was deleted and
    // not just forgotten.
    const int palettes = LivePaletteCount();
    dib.UpdatePalette();
    EXPECT_EQ(dib.FPalette, nullptr);
    EXPECT_TRUE(dib.FPaletteChanged);
    EXPECT_EQ(LivePaletteCount(), palettes - 1);
    // Stands in for a second owner. The count goes back to 1 below, before the storage is
    // destroyed.
    dib.RefCount = 2;
    EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { dib.UpdatePalette(); }),
              "TZvInternalDIB.UpdatePalette: RefCount Must be 1");
    dib.RefCount = 1;
}

TEST(GetPaletteFromDIBInfos, MakesOneEntryPerColourInUse) {
    TZvDIBRecord record;
    // No colours in use is not an error: the result is null and nothing is raised.
    EXPECT_EQ(GetPaletteFromDIBInfos(record), nullptr);  // biClrUsed 0
    record.Header.biClrUsed = 3;
    // RGBQUAD lists blue, green and red, while PALETTEENTRY starts with red, so 30, 20, 10 comes
    // back as 10, 20, 30. The reserved 99 becomes 0.
    record.Colors[2] = RGBQUAD{30, 20, 10, 99};
    HPALETTE palette = GetPaletteFromDIBInfos(record);
    PALETTEENTRY entries[4] = {};
    // Four entries are asked for and three returned, which shows that the palette has no more than
    // biClrUsed.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 4, entries), 3);
    EXPECT_EQ(entries[2], (PALETTEENTRY{10, 20, 30, 0}));
    DeleteObject(palette);

    // Limited to palettes. The record still has three colours, so the call gets as far as making
    // one.
    TScopedFailure failure(1, static_cast<unsigned>(TResourceKind::Palette));
    EXPECT_EQ(test::MessageOf<EOutOfResources>([&] { GetPaletteFromDIBInfos(record); }),
              "GetPaletteFromDIBInfos: Cannot Make Palette");
}

}  // namespace
}  // namespace zv
