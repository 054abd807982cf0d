/*
 * Checks the image class as a whole: defaults, setters, palettes, shared storage, streams,
 * registration with TPicture and the clipboard. Images assigned to each other point at one counted
 * storage, and the first change through one of them gives it a copy of its own; tests follow this
 * through InternalDIB and RefCount. SetWidth keeps the old storage until the new one is made,
 * while loading gives it up first, so the two fail differently. Where live objects are counted,
 * the images sit in an inner block so that their destructors have run before the comparison.
 */
#include "image/ZvDIB.h"

#include <gtest/gtest.h>

#include <functional>

#include "image/storage/DIBErrors.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::TLiveObjects;

// Counts the change notifications of a graphic.
struct TChangeCounter {
    explicit TChangeCounter(TGraphic& g) {
        g.OnChange = [this](TObject*) { ++Count; };
    }
    int Count = 0;
};

// RGBQUAD holds blue, green, red, so clRed reads back as {0, 0, 255, 0}. The index is not checked
// against the palette size, which lets tests look at entries past it.
RGBQUAD Entry(const TZvDIB& dib, int i) {
    return dib.InternalDIB()->FDIB.Colors[i];
}
// Refers into the current storage and is valid only until that is replaced, so use it at once.
const BITMAPINFOHEADER& Header(const TZvDIB& dib) {
    return dib.InternalDIB()->FDIB.Header;
}

TEST(ZvDIB, ANewImageIsOneBlackPixelOfEightBits) {
    TZvDIB dib;
    EXPECT_EQ(dib.GetWidth(), 1);
    EXPECT_EQ(dib.GetHeight(), 1);
    EXPECT_EQ(dib.GetBitCount(), 8);
    EXPECT_FALSE(dib.GetEmpty());
    EXPECT_TRUE(dib.GetPaletteModified());
    EXPECT_EQ(dib.GetReductionQuality(), zvrqLow);
    EXPECT_EQ(dib.GetWhiteColor(), clWhite);
    EXPECT_EQ(dib.GetHalfToneMode(), zvhmNone);
    EXPECT_EQ(dib.GetClipboardFormat(), CF_DIB);
    HPALETTE palette = dib.GetPalette();
    PALETTEENTRY entries[3] = {};
    EXPECT_EQ(GetPaletteEntries(palette, 0, 3, entries), 2);
    EXPECT_EQ(entries[1], (PALETTEENTRY{0, 0, 0, 0}));
    EXPECT_EQ(dib.GetPalette(), palette) << "the palette is cached in the storage";
}

TEST(ZvDIB, SizeAndDepthSettersMakeANewZeroFilledImageOrNothing) {
    // The columns after the setter give the whole expected state, whether or not it changes: 16
    // colours stay at 8 and 4 bits, 1 bit cuts them to 2 and 24 bits to none. A negative height
    // reads as 5 from GetHeight and keeps its sign in biHeight.
    struct Case {
        const char* name;
        std::function<void(TZvDIB&)> set;
        int width, height, biHeight, bitCount, clrUsed;
        bool changes;
    } cases[] = {
        {"same width", [](TZvDIB& d) { d.SetWidth(4); }, 4, 3, 3, 8, 16, false},
        {"same height", [](TZvDIB& d) { d.SetHeight(3); }, 4, 3, 3, 8, 16, false},
        {"same bit count", [](TZvDIB& d) { d.SetBitCount(8); }, 4, 3, 3, 8, 16, false},
        {"new width", [](TZvDIB& d) { d.SetWidth(9); }, 9, 3, 3, 8, 16, true},
        {"new height", [](TZvDIB& d) { d.SetHeight(7); }, 4, 7, 7, 8, 16, true},
        {"negative height is top-down", [](TZvDIB& d) { d.SetHeight(-5); }, 4, 5, -5, 8, 16, true},
        {"4 bits", [](TZvDIB& d) { d.SetBitCount(4); }, 4, 3, 3, 4, 16, true},
        {"1 bit", [](TZvDIB& d) { d.SetBitCount(1); }, 4, 3, 3, 1, 2, true},
        {"24 bits", [](TZvDIB& d) { d.SetBitCount(24); }, 4, 3, 3, 24, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TZvDIB dib;
        dib.SetWidth(4);
        dib.SetHeight(3);
        // A white entry and a set pixel byte mark the old image; a new one must have both back at
        // zero.
        dib.SetPaletteSize(16);
        dib.SetColors(1, clWhite);
        dib.InternalDIB()->FDIB.Bits[0] = 1;
        const TZvInternalDIB* before = dib.InternalDIB();
        TChangeCounter changes(dib);
        c.set(dib);
        EXPECT_EQ(changes.Count, c.changes ? 1 : 0);
        EXPECT_EQ(dib.InternalDIB() != before, c.changes);
        EXPECT_EQ(dib.GetWidth(), c.width);
        EXPECT_EQ(dib.GetHeight(), c.height);
        EXPECT_EQ(Header(dib).biHeight, c.biHeight);
        EXPECT_EQ(dib.GetBitCount(), c.bitCount);
        EXPECT_EQ(Header(dib).biClrUsed, DWORD(c.clrUsed));
        if (c.changes) {
            EXPECT_EQ(dib.InternalDIB()->FDIB.Bits[0], 0);
            EXPECT_EQ(Entry(dib, 1), (RGBQUAD{0, 0, 0, 0}));
            // Size follows the absolute height: 5 rows of 4 bytes are 20 for -5, and 3 rows of 12
            // bytes are 36 for 24 bits.
            EXPECT_EQ(dib.InternalDIB()->FDIB.Size, c.height * LineSize(c.width, c.bitCount));
        }
    }
}

TEST(ZvDIB, BadValuesAreRefusedBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::function<void(TZvDIB&)> set;
        const char* className;
        const char* message;
    } cases[] = {
        {"width 0", [](TZvDIB& d) { d.SetWidth(0); }, "EZvDIBInvalidDIBPara",
         "TZvDIB.SetWidth: Invalid Width"},
        {"width -1", [](TZvDIB& d) { d.SetWidth(-1); }, "EZvDIBInvalidDIBPara",
         "TZvDIB.SetWidth: Invalid Width"},
        {"height 0", [](TZvDIB& d) { d.SetHeight(0); }, "EZvDIBInvalidDIBPara",
         "TZvDIB.SetWidth: Invalid Height"},
        {"bit count 16", [](TZvDIB& d) { d.SetBitCount(16); }, "EZvDIBInvalidDIBPara",
         "TZvDIB.SetBitCount: Invalid BitCount"},
        {"palette size 0 at 8 bits", [](TZvDIB& d) { d.SetPaletteSize(0); }, "EZvDIBPaletteIndexRange",
         "TZvDIB.SetPaletteSize: Palette Index is Out of Range 2"},
        {"palette size 257 at 8 bits", [](TZvDIB& d) { d.SetPaletteSize(257); }, "EZvDIBPaletteIndexRange",
         "TZvDIB.SetPaletteSize: Palette Index is Out of Range 2"},
        {"palette size 257 at 24 bits",
         [](TZvDIB& d) {
             // True colour takes sizes 0 to 256 and a palette depth 1 to 256. Each branch has its
             // own number at the end of the message, so the cases also tell which check refused.
             d.SetBitCount(24);
             d.SetPaletteSize(257);
         },
         "EZvDIBPaletteIndexRange", "TZvDIB.SetPaletteSize: Palette Index is Out of Range 1"},
        {"palette size -1 at 24 bits",
         [](TZvDIB& d) {
             d.SetBitCount(24);
             d.SetPaletteSize(-1);
         },
         "EZvDIBPaletteIndexRange", "TZvDIB.SetPaletteSize: Palette Index is Out of Range 1"},
        {"colour 256", [](TZvDIB& d) { d.SetColors(256, clWhite); }, "EZvDIBPaletteIndexRange",
         "TZvDIB.GetColors: Palette Index is Out of Range"},
        {"colour -1", [](TZvDIB& d) { d.SetColors(-1, clWhite); }, "EZvDIBPaletteIndexRange",
         "TZvDIB.GetColors: Palette Index is Out of Range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TZvDIB dib;
        EXPECT_EQ(test::ClassAndMessageOf<Exception>([&] { c.set(dib); }),
                  std::string(c.className) + ": " + c.message);
    }
}

TEST(ZvDIB, PaletteSizeAcceptsEveryDepthUpTo256AndZeroForTrueColour) {
    TZvDIB dib;
    dib.SetBitCount(1);
    // The palette size is not tied to the depth: 1 bit can use 2 colours but takes 256.
    dib.SetPaletteSize(256);
    EXPECT_EQ(Header(dib).biClrUsed, 256u);
    dib.SetBitCount(24);
    dib.SetPaletteSize(0);
    EXPECT_EQ(dib.GetPalette(), nullptr);
}

TEST(ZvDIB, ColoursBeyondThePaletteSizeAreKeptUntilItGrows) {
    TZvDIB dib;
    dib.SetPaletteModified(false);
    TChangeCounter changes(dib);
    // A new image has a palette of 2 colours, yet entry 255 can be written. It first shows in
    // GetPalette once the size reaches 256.
    dib.SetColors(255, static_cast<TColor>(RGB(10, 20, 30)));
    EXPECT_EQ(Entry(dib, 255), (RGBQUAD{30, 20, 10, 0}));
    EXPECT_TRUE(dib.GetPaletteModified());
    dib.SetPaletteSize(256);
    PALETTEENTRY last{};
    GetPaletteEntries(dib.GetPalette(), 255, 1, &last);
    EXPECT_EQ(last, (PALETTEENTRY{10, 20, 30, 0}));
    EXPECT_EQ(changes.Count, 2);
    dib.SetColors(0, clWindowText);  // a system colour becomes its RGB value
    EXPECT_EQ(Entry(dib, 0), (RGBQUAD{0, 0, 0, 0}));
}

TEST(ZvDIB, AssignSharesTheStorageAndTheFirstChangeCopiesIt) {
    const TLiveObjects before;
    {
        TZvDIB a;
        a.SetWidth(3);
        a.InternalDIB()->FDIB.Bits[2] = 7;
        a.SetColors(0, clRed);
        a.SetWhiteColor(clRed);
        a.SetReductionQuality(zvrqHigh);
        TZvDIB b;
        TChangeCounter bChanges(b);
        b.SetPaletteModified(false);
        b.Assign(&a);
        EXPECT_EQ(b.InternalDIB(), a.InternalDIB());
        // Both images hold the one storage. Assigning from another image copies settings but does
        // not notify, unlike an assignment from a bitmap or the clipboard.
        EXPECT_EQ(a.InternalDIB()->RefCount, 2);
        EXPECT_EQ(b.GetWhiteColor(), clRed);
        EXPECT_EQ(b.GetReductionQuality(), zvrqHigh);
        EXPECT_TRUE(b.GetPaletteModified());
        EXPECT_EQ(bChanges.Count, 0);

        HPALETTE shared = a.GetPalette();  // a cache, not a change: no copy
        EXPECT_EQ(a.InternalDIB(), b.InternalDIB());
        EXPECT_EQ(b.GetPalette(), shared);

        a.SetPaletteModified(false);
        b.SetPaletteModified(false);
        // The write finds the storage shared, so a moves to a copy with a count of 1 and b is left
        // as sole holder of the old one, again with 1.
        a.SetColors(0, clBlue);
        EXPECT_NE(a.InternalDIB(), b.InternalDIB());
        EXPECT_EQ(a.InternalDIB()->RefCount, 1);
        EXPECT_EQ(b.InternalDIB()->RefCount, 1);
        EXPECT_EQ(Entry(a, 0), (RGBQUAD{255, 0, 0, 0}));
        EXPECT_EQ(Entry(b, 0), (RGBQUAD{0, 0, 255, 0}));
        EXPECT_EQ(a.InternalDIB()->FDIB.Bits[2], 7) << "the copy has the pixels";
        EXPECT_NE(a.InternalDIB()->FDIB.Bits, b.InternalDIB()->FDIB.Bits);
        EXPECT_TRUE(a.GetPaletteModified());
        EXPECT_EQ(b.GetPalette(), shared) << "the old storage keeps its palette";

        b.Assign(&b);  // itself: nothing happens
        EXPECT_EQ(b.InternalDIB()->RefCount, 1);
    }
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(ZvDIB, AFailedCopyOnWriteKeepsTheSharedStorage) {
    const TLiveObjects before;
    {
        TZvDIB a;
        TZvDIB b;
        b.Assign(&a);
        // Copying takes at least two acquisitions, as each of these two failures raises. The count
        // must still be 2 after either, so a may let go of the shared storage only when its copy
        // is complete.
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE(n);
            TScopedFailure failure(n);
            EXPECT_THROW(a.SetColors(0, clRed), EOutOfResources);
            EXPECT_EQ(a.InternalDIB(), b.InternalDIB());
            EXPECT_EQ(a.InternalDIB()->RefCount, 2);
        }
        a.SetColors(0, clRed);
        EXPECT_NE(a.InternalDIB(), b.InternalDIB());
    }
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(ZvDIB, AFailedSetterKeepsTheOldImage) {
    const TLiveObjects before;
    {
        TZvDIB dib;
        TZvInternalDIB* old = dib.InternalDIB();
        TChangeCounter changes(dib);
        // Fails the first, second, third acquisition and so on, until SetWidth gets through
        // without reaching the n-th. That last round is the one that succeeds, which is why the
        // width is 20 after the loop.
        for (int n = 1;; ++n) {
            TScopedFailure failure(n);
            try {
                dib.SetWidth(20);
            } catch (const EOutOfResources&) {
            }
            if (!FailureInjection::Fired()) break;
            EXPECT_EQ(dib.InternalDIB(), old);
            EXPECT_EQ(changes.Count, 0);
        }
        EXPECT_EQ(dib.GetWidth(), 20);
    }
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(ZvDIB, AssignNilGivesANewOneByOneImageWithoutNotification) {
    TZvDIB dib;
    dib.SetWidth(10);
    dib.SetHalfToneMode(zvhmHalfTone);
    TChangeCounter changes(dib);
    // Replaces the storage with one as in a new image, 1 x 1 with 2 colours. Only the storage is
    // reset, so the halftone mode stays.
    dib.Assign(nullptr);
    EXPECT_EQ(dib.GetWidth(), 1);
    EXPECT_EQ(Header(dib).biClrUsed, 2u);
    EXPECT_EQ(dib.GetHalfToneMode(), zvhmHalfTone) << "settings keep their values";
    EXPECT_EQ(changes.Count, 0);
}

TEST(ZvDIB, AssigningOtherClassesRaisesEConvertErrorNamingBoth) {
    TZvDIB dib;
    TPicture picture;
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { dib.Assign(&picture); }),
              "TPicture を TZvDIB に代入することはできません");
    EXPECT_EQ(test::MessageOf<EConvertError>([&] { dib.AssignTo(&picture); }),
              "TZvDIB を TPicture に代入することはできません");
    // The qualified call goes past the override in TZvDIB, which accepts null, to the base
    // version, which refuses it and writes nil as the source's name.
    EXPECT_EQ(
        test::MessageOf<EConvertError>([&] { static_cast<TZvGraphic&>(dib).TZvGraphic::Assign(nullptr); }),
        "nil を TZvDIB に代入することはできません");
}

TEST(ZvDIB, SetPaletteTakesUpTo256EntriesAndOwnsThePalette) {
    const TLiveObjects before;
    {
        // 300 entries are more than the image can hold. Entry 255, the last one it can take,
        // differs from the rest, so a cut one short or one late would show.
        std::vector<PALETTEENTRY> many(300, PALETTEENTRY{1, 2, 3, 0});
        many[255] = PALETTEENTRY{9, 8, 7, 0};
        TZvDIB dib;
        TChangeCounter changes(dib);
        dib.SetPaletteModified(false);
        HPALETTE palette = CreatePalette(many.data(), 300);
        // The image owns the handle from here on; the test does not delete it and relies on the
        // live count at the end to show that the image did.
        dib.SetPalette(palette);
        EXPECT_EQ(Header(dib).biClrUsed, 256u);
        EXPECT_EQ(Entry(dib, 255), (RGBQUAD{7, 8, 9, 0}));
        EXPECT_EQ(dib.GetPalette(), palette);
        EXPECT_FALSE(dib.GetPaletteModified()) << "SetPalette alone does not mark the palette changed";
        EXPECT_EQ(changes.Count, 1);

        dib.SetColors(5, clRed);
        const PALETTEENTRY two[2] = {{1, 1, 1, 0}, {2, 2, 2, 0}};
        // Only entries 0 and 1 are overwritten, so the red put in entry 5 beforehand survives
        // while the palette shrinks to 2.
        dib.SetPalette(CreatePalette(two, 2));
        EXPECT_EQ(Header(dib).biClrUsed, 2u);
        EXPECT_EQ(Entry(dib, 5), (RGBQUAD{0, 0, 255, 0})) << "entries past the palette stay";

        dib.SetPalette(nullptr);
        EXPECT_EQ(Header(dib).biClrUsed, 0u);
        EXPECT_EQ(dib.GetPalette(), nullptr);

        const PALETTEENTRY one{0, 0, 0, 0};
        HPALETTE dead = CreatePalette(&one, 1);
        // Deleting it first leaves a handle that names no palette, which SetPalette must refuse.
        DeleteObject(dead);
        EXPECT_EQ(test::MessageOf<EZvDIBInvalidPalette>([&] { dib.SetPalette(dead); }),
                  "TZvDIB.SetPalette: Invalid Palette");
    }
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(ZvDIB, SharedPalettesAreMadeOnceAndDeletedAtFinalisation) {
    InitializeZvDIB();
    TZvDIB dib;
    dib.SetHalfToneMode(zvhmHalfTone);
    HPALETTE halftone = dib.GetPalette();
    PALETTEENTRY entries[256] = {};
    // Red, green and blue take 6, 7 and 5 levels, and the index is 35 * red + 5 * green + blue:
    // 210 entries, the last of them white at 209. Five more make 215. Index 48 has red 1 of 5 = 51
    // and green 2 of 6 = 85.
    ASSERT_EQ(GetPaletteEntries(halftone, 0, 256, entries), 215);
    EXPECT_EQ(entries[35 * 5 + 5 * 6 + 4], (PALETTEENTRY{255, 255, 255, 0}));
    EXPECT_EQ(entries[35 * 1 + 5 * 2 + 3], (PALETTEENTRY{51, 85, 192, 0}));
    EXPECT_EQ(entries[213], (PALETTEENTRY{192, 192, 192, 0}));
    TZvDIB other;
    other.SetHalfToneMode(zvhmHalfTone);
    EXPECT_EQ(other.GetPalette(), halftone);
    dib.SetHalfToneMode(zvhmHalfToneBW);
    ASSERT_EQ(GetPaletteEntries(dib.GetPalette(), 0, 256, entries), 2);
    EXPECT_EQ(entries[1], (PALETTEENTRY{255, 255, 255, 0}));
    dib.SetHalfToneMode(static_cast<TZvHalfToneMode>(3));  // any other mode: the image's own palette
    EXPECT_EQ(dib.GetPalette(), dib.InternalDIB()->FPalette);
    // The image's own palette exists by now and is counted. The drop of 2 is therefore the pair of
    // shared ones, while dib keeps its own.
    const int palettes = LivePaletteCount();
    FinalizeZvDIB();
    EXPECT_EQ(LivePaletteCount(), palettes - 2);
    EXPECT_EQ(HalfTonePalette, nullptr);
}

TEST(ZvDIB, ASharedPaletteThatCannotBeMadeIsTriedAgain) {
    InitializeZvDIB();
    TZvDIB dib;
    dib.SetHalfToneMode(zvhmHalfToneBW);
    {
        // Only palettes are made to fail. The failure must not be remembered: once it is lifted,
        // the same call makes the palette.
        TScopedFailure failure(1, unsigned(TResourceKind::Palette));
        EXPECT_EQ(test::MessageOf<EOutOfResources>([&] { dib.GetPalette(); }),
                  "TZvDIB.GetPalette: Cannot Make Palette(1)");
    }
    EXPECT_NE(dib.GetPalette(), nullptr);
    FinalizeZvDIB();
}

TEST(ZvDIB, LoadFromStreamReplacesTheStorageAndNotifiesOnce) {
    test::TBmpBuilder file;
    file.Width = 2;
    // Two pixels of three bytes, padded with two zeros to a row of 8.
    file.Pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    TMemoryStream stream;
    test::FillStream(stream, file.Build());
    TZvDIB dib;
    TZvDIB sharer;
    sharer.Assign(&dib);
    TChangeCounter changes(dib);
    dib.LoadFromStream(stream);
    EXPECT_EQ(changes.Count, 1);
    EXPECT_EQ(dib.GetWidth(), 2);
    EXPECT_EQ(dib.GetBitCount(), 24);
    EXPECT_EQ(sharer.GetWidth(), 1) << "the other holder keeps the old image";
    EXPECT_EQ(sharer.InternalDIB()->RefCount, 1);

    TMemoryStream out;
    dib.SaveToStream(out);
    EXPECT_EQ(test::StreamBytes(out), file.Build());

    // Neither the signature BM nor a full header. Loading has replaced the storage by then, so the
    // old image is lost and a 1 x 1 one is left, without a notification.
    test::FillStream(stream, {'X', 'M'});
    EXPECT_THROW(dib.LoadFromStream(stream), EReadError);
    EXPECT_EQ(dib.GetWidth(), 1) << "a failed load leaves the new storage";
    EXPECT_EQ(changes.Count, 1);
}

TEST(ZvDIB, FailedStorageCreationLeavesNoStorageAndEveryOperationAsserts) {
    const TLiveObjects before;
    {
        TZvDIB dib;
        TMemoryStream stream;
        {
            // What the stream holds does not matter: the old storage goes first and the first
            // acquisition for the new one fails, which leaves the image with none.
            TScopedFailure failure(1);
            EXPECT_THROW(dib.LoadFromStream(stream), EOutOfResources);
        }
        ASSERT_EQ(dib.InternalDIB(), nullptr);
        const std::pair<const char*, std::function<void()>> cases[] = {
            {"TZvDIB.GetWidth: InternalDIB Should not be Nil", [&] { dib.GetWidth(); }},
            {"TZvDIB.GetHeight: InternalDIB Should not be Nil", [&] { dib.GetHeight(); }},
            {"TZvDIB.GetEmpty: InternalDIB Should not be Nil", [&] { dib.GetEmpty(); }},
            {"TZvDIB.SetWidth: InternalDIB Should not be Nil", [&] { dib.SetHeight(3); }},
            {"TZvDIB.GetBitCount: InternalDIB Should not be Nil", [&] { dib.GetBitCount(); }},
            {"TZvDIB.SetBitCount: InternalDIB Should not be Nil", [&] { dib.SetBitCount(4); }},
            {"TZvDIB.GetPalette: InternalDIB Should not be Nil", [&] { dib.GetPalette(); }},
            {"TZvDIB.SetPalette: InternalDIB Should not be Nil", [&] { dib.SetPalette(nullptr); }},
            {"TZvDIB.SetPaletteSize: InternalDIB Should not be Nil", [&] { dib.SetPaletteSize(4); }},
            {"TZvDIB.GetColors: InternalDIB Should not be Nil", [&] { dib.SetColors(0, 0); }},
            {"TZvDIB.SaveToStream: InternalDIB Should not be Nil", [&] { dib.SaveToStream(stream); }},
            {"TZvDIB.UniqueDIB: InternalDIB Should not be Nil", [&] { dib.UniqueDIB(); }},
            {"TZVDIB.ReleaseInternalDIB: InternalDIB should not be Nil", [&] { dib.ReleaseInternalDIB(); }},
            {"TZvDIB.Assign: InternalDIB Should not be Nil", [&] { dib.Assign(nullptr); }},
            {"TZvDIB.AssignTo: InternalDIB Should not be Nil", [&] { dib.AssignTo(nullptr); }},
        };
        for (const auto& [message, call] : cases) {
            SCOPED_TRACE(message);
            EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { call(); }), message);
        }
    }  // and the destructor does not raise
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(ZvDIB, UpdatePaletteModifiedRefusesASharedStorage) {
    TZvDIB a;
    TZvDIB b;
    // Raises the count to 2. The method insists on a storage held by one image, so a caller has to
    // detach first.
    b.Assign(&a);
    EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { a.UpdatePaletteModified(); }),
              "TZvDIB.UpdatePaletteModified RefCount Must be 1");
}

TEST(ZvDIB, RegistersWithThePictureForDibFilesAndTheClipboard) {
    InitializeZvDIB();
    EXPECT_EQ(TPicture::FileFormatClass("dib"), &TZvDIB::ClassInfo);
    EXPECT_EQ(TPicture::FileFormatClass("DIB"), &TZvDIB::ClassInfo);
    EXPECT_EQ(TPicture::ClipboardFormatClass(CF_DIB), &TZvDIB::ClassInfo);
    EXPECT_EQ(TPicture::GraphicFilter(), "Device Independent Bitmap (*.dib)|*.dib");

    TZvDIB dib;
    dib.SetWidth(5);
    TPicture picture;
    picture.Assign(&dib);
    auto* shown = dynamic_cast<TZvDIB*>(picture.GetGraphic());
    ASSERT_NE(shown, nullptr);
    // The picture makes its own TZvDIB but shares the storage, so assigning copies no pixels; the
    // count of 2 is dib and shown.
    EXPECT_NE(shown, &dib);
    EXPECT_EQ(shown->InternalDIB(), dib.InternalDIB());
    EXPECT_EQ(dib.InternalDIB()->RefCount, 2);

    FinalizeZvDIB();
    EXPECT_EQ(TPicture::FileFormatClass("dib"), nullptr);
    EXPECT_EQ(TPicture::ClipboardFormatClass(CF_DIB), nullptr);
}

}  // namespace
}  // namespace zv

#include "platform/graphics/Clipboard.h"
#include "platform/system/GlobalMemory.h"

namespace zv {
namespace {

TEST(ZvDIBClipboard, PastesTheClipboardsDIBAndClosesTheClipboardOnEveryPath) {
    TClipboard clipboard(std::make_unique<TInProcessClipboardBackend>());
    TZvDIB dib;
    EXPECT_EQ(test::MessageOf<EInvalidGraphic>([&] { dib.Assign(&clipboard); }),
              "TZvDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data");
    EXPECT_EQ(clipboard.OpenCount(), 0);

    TZvDIB source;
    source.SetWidth(3);
    // Comes after SetWidth, which clears the palette. Pixel 2 then points at red, so one pixel
    // checks both the bits and the colours after the round trip.
    source.SetColors(1, clRed);
    source.InternalDIB()->FDIB.Bits[2] = 1;
    WORD format = 0;
    HGLOBAL block = nullptr;
    // A value that is not null, so that the null below must have been written by
    // SaveToClipboardFormat.
    HPALETTE palette = reinterpret_cast<HPALETTE>(1);
    source.SaveToClipboardFormat(format, block, palette);
    EXPECT_EQ(format, CF_DIB);
    EXPECT_EQ(palette, nullptr);
    clipboard.Open();
    // The clipboard owns the block from here on, so the test does not free it.
    clipboard.SetAsHandle(CF_DIB, block);
    clipboard.Close();

    int changes = 0;
    dib.OnChange = [&](TObject*) { ++changes; };
    dib.Assign(&clipboard);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(clipboard.OpenCount(), 0);
    EXPECT_EQ(dib.GetWidth(), 3);
    EXPECT_EQ(dib.InternalDIB()->FDIB.Bits[2], 1);
    EXPECT_EQ(dib.InternalDIB()->FDIB.Colors[1], (RGBQUAD{0, 0, 255, 0}));
    EXPECT_TRUE(dib.GetPaletteModified());

    // The block is the one that has just been pasted, so it is the format alone that gets it
    // refused.
    EXPECT_THROW(dib.LoadFromClipboardFormat(CF_PALETTE, block, nullptr), EInvalidGraphic);
}

}  // namespace
}  // namespace zv
