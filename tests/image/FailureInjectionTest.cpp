// Every operation of the library that obtains pixel memory, a global block or a drawing object, with each of
// its acquisitions failing in turn until it succeeds: the exception it raises, the image it leaves and the
// live objects afterwards. This table is the one place that walks every operation this way.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/ZvDIB.h"
#include "image/ZvDIBCanvas.h"
#include "image/convert/DitherModes.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Clipboard.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/BmpBuilder.h"
#include "tests/support/DIBImages.h"
#include "tests/support/GlobalBlocks.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::TLiveObjects;
using test::TStorageSnapshot;

// ---- What a failure raises

struct TRaised {
    std::string Class;
    std::string Message;
    friend bool operator==(const TRaised&, const TRaised&) = default;
    friend std::ostream& operator<<(std::ostream& os, const TRaised& r) {
        return os << r.Class << ": " << r.Message;
    }
};

const TRaised NoMapping{"EOutOfResources", "GetFileMap: Cannot Make File Mapping Object"};
const TRaised NoView{"EOutOfResources", "GetFileMap: Cannot Make View of File Map"};
const TRaised NoPalette{"EOutOfResources", "GetPaletteFromDIBInfos: Cannot Make Palette"};
const TRaised NoSharedPalette{"EOutOfResources", "TZvDIB.GetPalette: Cannot Make Palette(1)"};
const TRaised NoMemoryDC{"EOutOfResources", "TZvDIBCanvas.Create: Cannot Create Memory DC"};
const TRaised NoSystemResources{"EOutOfResources", "Out of system resources"};
const TRaised NoBlock{"EOutOfMemory", "TZvInternalDIB.SaveToClipboardFormat: Out Of Memory"};

using enum TResourceKind;
constexpr TResourceKind Kinds[] = {FileMapping, MapView, Palette, DeviceContext, Bitmap, GlobalBlock};

const char* KindName(TResourceKind Kind) {
    switch (Kind) {
        case FileMapping:
            return "mapping";
        case MapView:
            return "view";
        case Palette:
            return "palette";
        case DeviceContext:
            return "device context";
        case Bitmap:
            return "bitmap";
        case GlobalBlock:
            return "global block";
    }
    return "?";
}

// What an operation raises when the n-th acquisition of a kind fails: the list holds the exceptions of that
// kind's acquisitions in the order they happen, the last one standing for any later ones.
using TExpected = std::map<TResourceKind, std::vector<TRaised>>;

TExpected PixelMemory(TExpected More = {}) {
    More[FileMapping] = {NoMapping};
    More[MapView] = {NoView};
    return More;
}

// ---- The objects an operation works on

// A 24 x 4 picture in the given format: pixel (x, y) has index (x / 6 + y) mod n of n colours (2 for
// 1 bit, else 16), entry i being (17i, 255 - 13i, 7i); a 24-bit picture has those colours as pixels. The
// runs of six encode at both run-length depths.
constexpr int PictureWidth = 24;
constexpr int PictureHeight = 4;

COLORREF EntryColor(int i) {
    return RGB(BYTE(17 * i), BYTE(255 - 13 * i), BYTE(7 * i));
}

void MakePicture(TZvDIB& Dib, TZvPixelFormat Format) {
    const int bits = Format == zvpf1Bit                            ? 1
                     : Format == zvpf4Bit || Format == zvpf4BitRLE ? 4
                     : Format == zvpf24Bit                         ? 24
                                                                   : 8;
    const int colors = bits == 1 ? 2 : 16;
    Dib.SetBitCount(bits);
    Dib.SetWidth(PictureWidth);
    Dib.SetHeight(PictureHeight);
    if (bits != 24) {
        Dib.SetPaletteSize(colors);
        for (int i = 0; i < colors; ++i)
            Dib.SetColors(i, static_cast<TColor>(EntryColor(i)));
    }
    TZvDIBRecord& r = Dib.InternalDIB()->FDIB;
    const std::int64_t line = LineSize(PictureWidth, bits);
    for (int y = 0; y < PictureHeight; ++y)
        for (int x = 0; x < PictureWidth; ++x) {
            const int index = (x / 6 + y) % colors;
            std::uint8_t* row = r.Bits + line * y;
            switch (bits) {
                case 1:
                    row[x / 8] |= BYTE(index << (7 - x % 8));
                    break;
                case 4:
                    row[x / 2] |= BYTE(x % 2 == 0 ? index << 4 : index);
                    break;
                case 8:
                    row[x] = BYTE(index);
                    break;
                default: {
                    const COLORREF c = EntryColor(index);
                    row[3 * x] = GetBValue(c);
                    row[3 * x + 1] = GetGValue(c);
                    row[3 * x + 2] = GetRValue(c);
                }
            }
        }
    if (Format == zvpf4BitRLE || Format == zvpf8BitRLE) Dib.SetPixelFormat(Format);
}

// An 8-bit bitmap file of 6 x 3 pixels with 4 colours, and a 16-bit one of 3 x 2, which the reader expands.
test::Bytes EightBitFile() {
    test::TBmpBuilder file;
    file.BitCount = 8;
    file.Width = 6;
    file.Height = 3;
    file.ClrUsed = 4;
    file.ColorTable = test::TBmpBuilder::RampColors(4);
    file.Pixels = {0, 1, 2, 3, 0, 1, 0, 0, 1, 2, 3, 0, 1, 2, 0, 0, 2, 3, 0, 1, 2, 3, 0, 0};
    return file.Build();
}

test::Bytes SixteenBitFile() {
    test::TBmpBuilder file;
    file.BitCount = 16;
    file.Width = 3;
    file.Height = 2;
    file.Pixels = {0xFF, 0x7F, 0x00, 0x7C, 0x1F, 0x00, 0, 0, 0xE0, 0x03, 0x00, 0x00, 0xFF, 0x7F, 0, 0};
    return file.Build();
}

struct TOperation;

struct TScene {
    explicit TScene(const TOperation& Op);
    ~TScene();
    TScene(const TScene&) = delete;
    TScene& operator=(const TScene&) = delete;

    TZvDIB Dib;
    TZvDIB Sharer;  // holds Dib's storage too when the operation works on a shared image
    int Changes = 0;
    std::vector<TProgressStage> Progress;
    // Inputs and outputs of some operations.
    TMemoryStream File;
    HGLOBAL Block = nullptr;
    HGLOBAL Written = nullptr;
    HGLOBAL ClipboardBlock = nullptr;  // what the clipboard held before (the clipboard's)
    HPALETTE Palette = nullptr;
    std::unique_ptr<TBitmap> Bitmap;
    HPALETTE SurfacePalette = nullptr;  // what the bitmap's canvas held before a draw
    int SurfaceStretchMode = 0;
};

// What a failed operation leaves of Dib.
enum class TLeaves {
    OldImage,        // the same storage, unchanged, shared as before
    OldImageOrCopy,  // the same storage, or a private copy of the same image; the sharer's untouched
    NewStorage,      // no storage or a new 1 x 1 image; the old storage (kept by the sharer) untouched
};

struct TOperation {
    std::string Name;
    std::function<void(TScene&)> Run;
    TExpected Raises;
    TLeaves Leaves = TLeaves::OldImage;
    TZvPixelFormat Picture = zvpf8Bit;
    bool Shared = false;
    std::function<void(TScene&)> Prepare = nullptr;    // before the seam is armed
    std::function<void(TScene&)> Failed = nullptr;     // further checks after a failure
    std::function<void(TScene&)> Succeeded = nullptr;  // checks after the run in which nothing failed
    unsigned Harmless = 0;                             // kinds whose failure may go without an exception
    bool KeepsLiveObjects = true;                      // false: a failure may leave a changed output behind
};

TScene::TScene(const TOperation& Op) {
    InitializeZvDIB();
    MakePicture(Dib, Op.Picture);
    if (Op.Shared) Sharer.Assign(&Dib);
    Dib.OnChange = [this](TObject*) { ++Changes; };
    Dib.OnProgress = [this](TObject*, TProgressStage Stage, BYTE, bool, const TRect&, const std::string&) {
        Progress.push_back(Stage);
    };
    if (Op.Prepare) Op.Prepare(*this);
}

TScene::~TScene() {
    Clipboard().Clear();
    if (Block != nullptr) GlobalFree(Block);
    if (Written != nullptr) GlobalFree(Written);
    if (Palette != nullptr) DeleteObject(Palette);
    FinalizeZvDIB();
}

// Everything of the scene a failure must leave as it was.
struct TSceneState {
    explicit TSceneState(const TScene& Scene)
        : Storage(Scene.Dib.InternalDIB()),
          Image(*Storage),
          RefCount(Storage->RefCount),
          Changes(Scene.Changes),
          SharerStorage(Scene.Sharer.InternalDIB()),
          SharerImage(*SharerStorage) {}
    const TZvInternalDIB* Storage;
    TStorageSnapshot Image;
    int RefCount;
    int Changes;
    const TZvInternalDIB* SharerStorage;
    TStorageSnapshot SharerImage;
};

// Header, colour table, pixels and size: the image, wherever its memory lies.
void ExpectSameImage(const TStorageSnapshot& Actual, const TStorageSnapshot& Expected) {
    EXPECT_EQ(Actual.Header, Expected.Header);
    EXPECT_EQ(Actual.ColorTable, Expected.ColorTable);
    EXPECT_EQ(Actual.Pixels, Expected.Pixels);
    EXPECT_EQ(Actual.Width, Expected.Width);
    EXPECT_EQ(Actual.Height, Expected.Height);
}

void ExpectSharerUntouched(const TScene& Scene, const TSceneState& Before, int RefCount) {
    ASSERT_EQ(Scene.Sharer.InternalDIB(), Before.SharerStorage);
    EXPECT_EQ(TStorageSnapshot(*Before.SharerStorage), Before.SharerImage);
    EXPECT_EQ(Before.SharerStorage->RefCount, RefCount);
}

void ExpectLeft(const TOperation& Op, const TScene& Scene, const TSceneState& Before,
                const TLiveObjects& Ready) {
    const TZvInternalDIB* storage = Scene.Dib.InternalDIB();
    switch (Op.Leaves) {
        case TLeaves::OldImage:
            ASSERT_EQ(storage, Before.Storage);
            EXPECT_EQ(TStorageSnapshot(*storage), Before.Image);
            EXPECT_EQ(storage->RefCount, Before.RefCount);
            EXPECT_EQ(Scene.Changes, Before.Changes) << "no change notification";
            if (Op.KeepsLiveObjects) {
                EXPECT_EQ(TLiveObjects(), Ready);
            }
            return;
        case TLeaves::OldImageOrCopy:
            ASSERT_NE(storage, nullptr);
            if (storage == Before.Storage) {
                EXPECT_EQ(TStorageSnapshot(*storage), Before.Image);
                EXPECT_EQ(storage->RefCount, Before.RefCount);
                return;
            }
            EXPECT_EQ(storage->RefCount, 1);
            ExpectSameImage(TStorageSnapshot(*storage), Before.Image);
            ExpectSharerUntouched(Scene, Before, 1);
            return;
        case TLeaves::NewStorage:
            if (Op.Shared) ExpectSharerUntouched(Scene, Before, 1);
            EXPECT_EQ(Scene.Changes, Before.Changes) << "no change notification";
            if (storage == nullptr) return;  // the new storage itself could not be made
            EXPECT_EQ(storage->RefCount, 1);
            EXPECT_EQ(storage->FWidth, 1);
            EXPECT_EQ(storage->FHeight, 1);
            EXPECT_EQ(storage->FDIB.Header.biBitCount, 8);
            EXPECT_EQ(storage->FDIB.Header.biClrUsed, 2u);
            EXPECT_EQ(storage->FDIB.Bits[0], 0);
            return;
    }
}

// Fails the 1st, 2nd, ... acquisition of each kind in turn, on a scene of its own each time, until the
// operation runs with nothing failed.
void WalkFailures(const TOperation& Op) {
    SCOPED_TRACE(Op.Name);
    int failures = 0;
    for (TResourceKind kind : Kinds) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(::testing::Message() << KindName(kind) << " " << n);
            const TLiveObjects start;
            bool fired = false;
            {
                TScene scene(Op);
                const TSceneState before(scene);
                const TLiveObjects ready;
                std::optional<TRaised> raised;
                {
                    TScopedFailure failure(n, unsigned(kind));
                    try {
                        Op.Run(scene);
                    } catch (const Exception& e) {
                        raised = TRaised{e.ClassName(), e.Message()};
                    }
                    fired = FailureInjection::Fired();
                }
                if (raised) {
                    ASSERT_TRUE(fired) << "raised with nothing failed: " << *raised;
                    ++failures;
                    const auto expected = Op.Raises.find(kind);
                    ASSERT_NE(expected, Op.Raises.end()) << "unexpected: " << *raised;
                    const std::vector<TRaised>& inOrder = expected->second;
                    EXPECT_EQ(*raised, inOrder[std::min<std::size_t>(n, inOrder.size()) - 1]);
                    ExpectLeft(Op, scene, before, ready);
                    if (Op.Failed) Op.Failed(scene);
                } else {
                    if (fired) {
                        EXPECT_NE(Op.Harmless & unsigned(kind), 0u)
                            << "an acquisition failed and nothing said so";
                    }
                    if (Op.Succeeded) Op.Succeeded(scene);
                }
            }
            EXPECT_EQ(TLiveObjects(), start) << "once the objects are gone";
            if (!fired) break;
        }
    }
    EXPECT_GT(failures, 0) << "the operation obtains nothing";
}

// ---- The operations

void HoldBlock(TScene& Scene) {
    Scene.Block = test::NewBlock(test::WithoutFileHeader(EightBitFile()));
}

void HoldFile(TScene& Scene, const test::Bytes& Content) {
    test::FillStream(Scene.File, Content);
}

// A 24-bit surface to draw on, whose canvas keeps its palette and stretch mode through a failed draw.
void HoldSurface(TScene& Scene) {
    Scene.Bitmap = std::make_unique<TBitmap>();
    Scene.Bitmap->SetPixelFormat(pf24bit);
    Scene.Bitmap->SetSize(30, 7);
    HDC dc = Scene.Bitmap->GetCanvas()->GetHandle();
    Scene.SurfacePalette = static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL));
    Scene.SurfaceStretchMode = GetStretchBltMode(dc);
}

void ExpectSurfaceRestored(TScene& Scene) {
    HDC dc = Scene.Bitmap->GetCanvas()->GetHandle();
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), Scene.SurfacePalette);
    EXPECT_EQ(GetStretchBltMode(dc), Scene.SurfaceStretchMode);
}

void DrawOnSurface(TScene& Scene) {
    Scene.Dib.Draw(Scene.Bitmap->GetCanvas(), Rect(1, 1, 28, 6));
}

std::vector<TOperation> ImageOperations() {
    return {
        {.Name = "TZvDIB.Create", .Run = [](TScene&) { TZvDIB fresh; }, .Raises = PixelMemory()},
        {.Name = "SetWidth",
         .Run = [](TScene& s) { s.Dib.SetWidth(30); },
         .Raises = PixelMemory(),
         .Succeeded = [](TScene& s) { EXPECT_EQ(s.Dib.GetWidth(), 30); }},
        {.Name = "SetHeight, top-down",
         .Run = [](TScene& s) { s.Dib.SetHeight(-6); },
         .Raises = PixelMemory()},
        {.Name = "SetBitCount", .Run = [](TScene& s) { s.Dib.SetBitCount(24); }, .Raises = PixelMemory()},
        {.Name = "SetPaletteSize of a shared image",
         .Run = [](TScene& s) { s.Dib.SetPaletteSize(256); },
         .Raises = PixelMemory(),
         .Picture = zvpf4Bit,
         .Shared = true},
        {.Name = "SetColors of a shared image",
         .Run = [](TScene& s) { s.Dib.SetColors(3, clRed); },
         .Raises = PixelMemory(),
         .Shared = true},
        {.Name = "SetPalette of a shared image",
         .Run =
             [](TScene& s) {
                 s.Dib.SetPalette(s.Palette);
                 s.Palette = nullptr;  // the storage owns it now
             },
         .Raises = PixelMemory(),
         .Picture = zvpf1Bit,
         .Shared = true,
         .Prepare =
             [](TScene& s) {
                 const PALETTEENTRY entries[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
                 s.Palette = CreatePalette(entries, 3);
             }},
        {.Name = "UniqueDIB",
         .Run = [](TScene& s) { s.Dib.UniqueDIB(); },
         .Raises = PixelMemory(),
         .Picture = zvpf24Bit,
         .Shared = true},
        {.Name = "GetPalette of the image's colours",
         .Run = [](TScene& s) { s.Dib.GetPalette(); },
         .Raises = {{Palette, {NoPalette}}},
         .Succeeded = [](TScene& s) { EXPECT_NE(s.Dib.InternalDIB()->FPalette, nullptr); }},
        {.Name = "GetPalette, shared halftone palette",
         .Run = [](TScene& s) { s.Dib.GetPalette(); },
         .Raises = {{Palette, {NoSharedPalette}}},
         .Prepare = [](TScene& s) { s.Dib.SetHalfToneMode(zvhmHalfTone); },
         .Failed = [](TScene&) { EXPECT_EQ(HalfTonePalette, nullptr); }},
        {.Name = "GetPalette, shared black-and-white palette",
         .Run = [](TScene& s) { s.Dib.GetPalette(); },
         .Raises = {{Palette, {NoSharedPalette}}},
         .Prepare = [](TScene& s) { s.Dib.SetHalfToneMode(zvhmHalfToneBW); },
         .Failed = [](TScene&) { EXPECT_EQ(BWPalette, nullptr); }},
        {.Name = "LoadFromStream, 8 bits, of a shared image",
         .Run = [](TScene& s) { s.Dib.LoadFromStream(s.File); },
         .Raises = PixelMemory(),
         .Leaves = TLeaves::NewStorage,
         .Shared = true,
         .Prepare = [](TScene& s) { HoldFile(s, EightBitFile()); },
         .Succeeded = [](TScene& s) { EXPECT_EQ(s.Dib.GetWidth(), 6); }},
        {.Name = "LoadFromStream, 16 bits expanded",
         .Run = [](TScene& s) { s.Dib.LoadFromStream(s.File); },
         .Raises = PixelMemory(),
         .Leaves = TLeaves::NewStorage,
         .Picture = zvpf4Bit,
         .Prepare = [](TScene& s) { HoldFile(s, SixteenBitFile()); },
         .Succeeded = [](TScene& s) { EXPECT_EQ(s.Dib.GetBitCount(), 24); }},
        {.Name = "LoadFromClipboardFormat of a shared image",
         .Run = [](TScene& s) { s.Dib.LoadFromClipboardFormat(CF_DIB, s.Block, nullptr); },
         .Raises = PixelMemory(),
         .Leaves = TLeaves::NewStorage,
         .Shared = true,
         .Prepare = HoldBlock,
         .Failed = [](TScene& s) { EXPECT_EQ(GlobalFlags(s.Block), 0u) << "the block unlocked"; }},
        {.Name = "Paste: Assign from the clipboard",
         .Run = [](TScene& s) { s.Dib.Assign(&Clipboard()); },
         .Raises = PixelMemory(),
         .Leaves = TLeaves::NewStorage,
         .Prepare =
             [](TScene& s) {
                 HoldBlock(s);
                 Clipboard().SetAsHandle(CF_DIB, s.Block);
                 s.Block = nullptr;  // the clipboard's now
             },
         .Failed = [](TScene&) { EXPECT_EQ(Clipboard().OpenCount(), 0) << "the clipboard closed again"; },
         .Succeeded = [](TScene& s) { EXPECT_EQ(s.Dib.GetWidth(), 6); }},
        {.Name = "Assign(nil)",
         .Run = [](TScene& s) { s.Dib.Assign(nullptr); },
         .Raises = PixelMemory(),
         .Leaves = TLeaves::NewStorage,
         .Picture = zvpf24Bit},
        {.Name = "Assign from a TBitmap",
         .Run = [](TScene& s) { s.Dib.Assign(s.Bitmap.get()); },
         .Raises = PixelMemory({{DeviceContext, {NoSystemResources}}}),
         .Picture = zvpf24Bit,
         .Prepare =
             [](TScene& s) {
                 s.Bitmap = std::make_unique<TBitmap>();
                 s.Bitmap->SetPixelFormat(pf8bit);
                 s.Bitmap->SetSize(5, 3);
             },
         .Succeeded = [](TScene& s) { EXPECT_EQ(s.Dib.GetBitCount(), 8); },
         // The bitmap's palette only decides what a palette device shows while its pixels are read.
         .Harmless = unsigned(Palette)},
        {.Name = "AssignTo a TBitmap",
         .Run = [](TScene& s) { s.Dib.AssignTo(s.Bitmap.get()); },
         .Raises = {{Palette, {NoSystemResources}},
                    {Bitmap, {NoSystemResources}},
                    {DeviceContext, {NoSystemResources}}},
         .Picture = zvpf8BitRLE,
         .Prepare =
             [](TScene& s) {
                 s.Dib.GetPalette();  // cached before: the bitmap gets a copy of it
                 s.Bitmap = std::make_unique<TBitmap>();
             },
         .Succeeded = [](TScene& s) { EXPECT_EQ(s.Bitmap->GetPixelFormat(), pf8bit); },
         .KeepsLiveObjects = false},  // the bitmap keeps what it was given up to the failure
        {.Name = "Draw",
         .Run = DrawOnSurface,
         .Raises = {{Palette, {NoPalette}}},
         .Picture = zvpf4Bit,
         .Prepare = HoldSurface,
         .Failed = ExpectSurfaceRestored},
        {.Name = "Draw in halftone mode",
         .Run = DrawOnSurface,
         // Views: the scaled copy, two for each of its sizes (a new storage each), the DIB section's, the
         // halftone's.
         // Palettes: the copy of the image's palette for the scaled copy, then the halftone's.
         .Raises = {{FileMapping, {NoMapping}},
                    {MapView, {NoView, NoView, NoView, NoView, NoView, NoMemoryDC, NoView}},
                    {Palette, {NoSystemResources, NoPalette}},
                    {DeviceContext, {NoMemoryDC}},
                    {Bitmap, {NoMemoryDC}}},
         .Prepare =
             [](TScene& s) {
                 HoldSurface(s);
                 s.Dib.GetPalette();  // cached before, so that a failure leaves the storage as it was
                 s.Dib.SetHalfToneMode(zvhmHalfTone);
             },
         .Failed =
             [](TScene& s) {
                 ExpectSurfaceRestored(s);
                 EXPECT_EQ(s.Dib.GetHalfToneMode(), zvhmHalfTone);
             }},
        {.Name = "Draw in black-and-white halftone mode, 24 bits",
         .Run = DrawOnSurface,
         // As above with a depth to set as well, and no palette to copy.
         .Raises = {{FileMapping, {NoMapping}},
                    {MapView, {NoView, NoView, NoView, NoView, NoView, NoView, NoView, NoMemoryDC, NoView}},
                    {Palette, {NoPalette}},
                    {DeviceContext, {NoMemoryDC}},
                    {Bitmap, {NoMemoryDC}}},
         .Picture = zvpf24Bit,
         .Prepare =
             [](TScene& s) {
                 HoldSurface(s);
                 s.Dib.SetHalfToneMode(zvhmHalfToneBW);
             },
         .Failed =
             [](TScene& s) {
                 ExpectSurfaceRestored(s);
                 EXPECT_EQ(s.Dib.GetHalfToneMode(), zvhmHalfToneBW);
             }},
        {.Name = "TZvDIBCanvas on a shared image",
         .Run =
             [](TScene& s) {
                 TZvDIBCanvas canvas(&s.Dib);
                 canvas.GetHandle();
             },
         // Views: the private copy's two, then the DIB section's.
         .Raises = {{FileMapping, {NoMapping}},
                    {MapView, {NoView, NoView, NoMemoryDC}},
                    {Palette, {NoPalette}},
                    {DeviceContext, {NoMemoryDC}},
                    {Bitmap, {NoMemoryDC}}},
         .Leaves = TLeaves::OldImageOrCopy,
         .Shared = true,
         .Failed =
             [](TScene& s) {
                 // Once the private copy exists, the partly made canvas announces its end as a whole one
                 // does.
                 if (s.Dib.InternalDIB()->RefCount == 1) {
                     EXPECT_EQ(s.Changes, 1);
                 }
             },
         .Succeeded = [](TScene& s) { EXPECT_EQ(s.Changes, 1); }},
        {.Name = "SaveToClipboardFormat",
         .Run =
             [](TScene& s) {
                 WORD format = 0;
                 HPALETTE palette = nullptr;
                 s.Dib.SaveToClipboardFormat(format, s.Written, palette);
             },
         .Raises = {{GlobalBlock, {NoBlock}}},
         .Picture = zvpf4BitRLE,
         .Failed = [](TScene& s) { EXPECT_EQ(s.Written, nullptr); }},
        {.Name = "Copy: the clipboard's Assign",
         .Run = [](TScene& s) { Clipboard().Assign(&s.Dib); },
         .Raises = {{GlobalBlock, {NoBlock}}},
         .Picture = zvpf1Bit,
         .Prepare =
             [](TScene& s) {
                 HoldBlock(s);
                 Clipboard().SetAsHandle(CF_DIB, s.Block);
                 s.ClipboardBlock = s.Block;
                 s.Block = nullptr;  // the clipboard's now
             },
         .Failed =
             [](TScene& s) {
                 EXPECT_EQ(Clipboard().GetAsHandle(CF_DIB), s.ClipboardBlock)
                     << "the clipboard keeps what it held";
             },
         .Succeeded = [](TScene& s) { EXPECT_NE(Clipboard().GetAsHandle(CF_DIB), s.ClipboardBlock); }},
        {.Name = "TZvInternalDIB.CreateDIB after ReleaseDIB",
         .Run = [](TScene& s) { s.Dib.InternalDIB()->CreateDIB(5, -3, 4, 16); },
         .Raises = PixelMemory(),
         .Prepare = [](TScene& s) { s.Dib.InternalDIB()->ReleaseDIB(); }},
        {.Name = "TZvInternalDIB.LoadFromStream",
         .Run = [](TScene& s) { s.Dib.InternalDIB()->LoadFromStream(s.File); },
         .Raises = PixelMemory(),
         .Picture = zvpf24Bit,
         .Prepare = [](TScene& s) { HoldFile(s, EightBitFile()); }},
        {.Name = "TZvInternalDIB.LoadFromClipboardFormat, 16 bits expanded",
         .Run = [](TScene& s) { s.Dib.InternalDIB()->LoadFromClipboardFormat(s.Block); },
         .Raises = PixelMemory(),
         .Picture = zvpf1Bit,
         .Prepare = [](TScene& s) { s.Block = test::NewBlock(test::WithoutFileHeader(SixteenBitFile())); },
         .Failed = [](TScene& s) { EXPECT_EQ(GlobalFlags(s.Block), 0u) << "the block unlocked"; }},
    };
}

TEST(FailureInjection, EveryImageOperationReleasesWhatItObtainedAndLeavesWhatItMust) {
    for (const TOperation& op : ImageOperations())
        WalkFailures(op);
}

// ---- Every converter chain, through the PixelFormat property of a shared image

const char* FormatName(int Format) {
    static const char* const names[] = {"1Bit",    "4Bit",  "4BitRLE",  "8Bit",
                                        "8BitRLE", "24Bit", "HalfTone", "HalfToneBW"};
    return names[Format];
}

std::vector<TOperation> ConversionOperations() {
    std::vector<TOperation> operations;
    for (int from = zvpf1Bit; from <= zvpf24Bit; ++from)
        for (int to = zvpf1Bit; to <= zvpfHalfToneBW; ++to) {
            if (from == to) continue;
            const bool reduces = from == zvpf24Bit && to >= zvpf4Bit && to <= zvpf8BitRLE;
            for (TZvReductionQuality quality : {zvrqLow, zvrqHigh}) {
                if (quality == zvrqHigh && !reduces) continue;
                TOperation op;
                op.Name = std::string("SetPixelFormat ") + FormatName(from) + " -> " + FormatName(to) +
                          (reduces ? quality == zvrqHigh ? ", high" : ", low" : "");
                op.Picture = static_cast<TZvPixelFormat>(from);
                op.Shared = true;
                op.Raises = PixelMemory();
                op.Leaves = TLeaves::OldImageOrCopy;
                op.Prepare = [quality](TScene& s) { s.Dib.SetReductionQuality(quality); };
                op.Run = [to](TScene& s) { s.Dib.SetPixelFormat(static_cast<TZvPixelFormat>(to)); };
                op.Failed = [](TScene& s) {
                    EXPECT_EQ(s.Changes, 0) << "no change notification";
                    if (!s.Progress.empty()) {
                        EXPECT_EQ(s.Progress.back(), psEnding) << "progress ended";
                    }
                };
                op.Succeeded = [to](TScene& s) {
                    if (to <= zvpf24Bit) {
                        EXPECT_EQ(s.Dib.GetPixelFormat(), to);
                    }
                };
                operations.push_back(op);
            }
        }
    return operations;
}

TEST(FailureInjection, EveryConverterChainReleasesWhatItObtainedAndLeavesTheImage) {
    const std::vector<TOperation> operations = ConversionOperations();
    EXPECT_EQ(operations.size(), 6u * 7 + 4);  // every pair but the refused ones, both qualities where asked
    for (const TOperation& op : operations)
        WalkFailures(op);
}

// ---- Mapping onto a palette, from every format, with and without dithering

// 6 x 6 x 6 levels, then black.
TZvPaletteColors CubePalette() {
    TZvPaletteColors palette{};
    for (int i = 0; i < 216; ++i)
        palette[i] = RGBQUAD{BYTE(51 * (i % 6)), BYTE(51 * (i / 6 % 6)), BYTE(51 * (i / 36)), 0};
    return palette;
}

TEST(FailureInjection, MappingOntoAPaletteReleasesWhatItObtainedAndLeavesTheImage) {
    for (int from = zvpf1Bit; from <= zvpf24Bit; ++from)
        for (const TZvDitherModeRow& row : DitherModes()) {
            const TZvDitherMode dither = row.Mode;
            TOperation op;
            op.Name = std::string("MapToPalette ") + FormatName(from) + ", dither " + row.Word;
            op.Picture = static_cast<TZvPixelFormat>(from);
            op.Shared = true;
            op.Raises = PixelMemory();
            op.Leaves = TLeaves::OldImageOrCopy;
            op.Run = [dither](TScene& s) { s.Dib.MapToPalette(CubePalette(), dither); };
            op.Failed = [](TScene& s) {
                EXPECT_EQ(s.Changes, 0) << "no change notification";
                if (!s.Progress.empty()) {  // the copy on write comes before the start
                    EXPECT_EQ(s.Progress.back(), psEnding) << "progress ended";
                }
            };
            op.Succeeded = [](TScene& s) {
                EXPECT_EQ(s.Dib.GetPixelFormat(), zvpf8Bit);
                EXPECT_EQ(s.Dib.InternalDIB()->FDIB.Header.biClrUsed, 256u);
            };
            WalkFailures(op);
        }
}

}  // namespace
}  // namespace zv
