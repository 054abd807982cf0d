// DIB sections: a second view of a mapping that drawing and the mapping's owner both see, no copy.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/DeviceContext.h"
#include "platform/system/FailureInjection.h"
#include "platform/system/FileMapping.h"
#include "tests/platform/DibFixture.h"
#include "tests/platform/SurfaceFixture.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::Quad;

// A BITMAPINFO with a colour table of Count entries.
struct TInfo {
    // The table follows the header directly, as in a BITMAPINFO. Info() relies on that, so nothing
    // may be put in front of or between the two.
    BITMAPINFOHEADER Header{};
    RGBQUAD Colors[256]{};
    // Count also becomes biClrUsed. A negative Height asks for rows stored from the top down.
    TInfo(int Width, int Height, int BitCount, int Count, DWORD Compression = BI_RGB) {
        Header =
            BITMAPINFOHEADER{40, Width, Height, 1, WORD(BitCount), Compression, 0, 0, 0, DWORD(Count), 0};
        // Entry 3, for example, is red 3, green 6, blue 252. No two entries are alike, so a colour
        // read back tells which index was stored.
        for (int i = 0; i < Count; ++i)
            Colors[i] = Quad(BYTE(i), BYTE(2 * i), BYTE(255 - i));
    }
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// Pixel memory as the storage holds it: a mapping and its own view.
struct TPixelMemory {
    explicit TPixelMemory(std::uint32_t Size) : Mapping(CreateFileMapping(Size)) {
        Bits = static_cast<std::uint8_t*>(MapViewOfFile(Mapping, 0, 0));
    }
    // Gives up only the owner's view and handle; a section made from the mapping keeps a view of
    // its own.
    ~TPixelMemory() {
        UnmapViewOfFile(Bits);
        CloseHandle(Mapping);
    }
    HANDLE Mapping;
    std::uint8_t* Bits;
};

// Runs once for each row order. The same picture row then lies at different offsets in the memory,
// while drawing coordinates stay the same.
TEST(DIBSection, IsASecondViewThatDrawingAndTheMappingBothSee) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        const test::TLiveObjects before;
        {
            TPixelMemory memory(8 * 3);  // 5 x 3 pixels of 8 bits: rows of 8 bytes
            const TInfo info(5, topDown ? -3 : 3, 8, 4);
            void* bits = nullptr;
            HBITMAP section =
                CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, &bits, memory.Mapping, 0);
            ASSERT_NE(section, nullptr);
            // Both views give the same address, so what one side writes the other reads at once
            // without a copy.
            EXPECT_EQ(bits, memory.Bits);
            // One view is the owner's and one the section's, over a single mapping.
            EXPECT_EQ(LiveViewCount(), before.Views + 2);
            EXPECT_EQ(LiveMappingCount(), before.Mappings + 1);
            {
                test::TSurfaceDC dc(section);  // selected into a memory context: its drawing surface
                // The mapping's owner writes, drawing reads: picture row 0 is stored row 2 when bottom-up.
                memory.Bits[8 * (topDown ? 0 : 2) + 1] = 3;
                // The owner stored index 3, and drawing shows it as the colour of entry 3.
                EXPECT_EQ(GetPixel(dc.DC(), 1, 0), RGB(3, 6, 252));
                // Drawing writes, the owner reads.
                EXPECT_EQ(SetPixel(dc.DC(), 4, 2, RGB(2, 4, 252)), RGB(2, 4, 253));  // entry 2 is nearest
                // Entry 2 (2, 4, 253) is at a distance of 1 from the colour asked for and entry 3
                // (3, 6, 252) at 5, so 2 is stored. Picture row 2 starts at byte 0 when bottom-up
                // and at byte 16 when top-down.
                EXPECT_EQ(memory.Bits[8 * (topDown ? 2 : 0) + 4], 2);
                HBRUSH brush = CreateSolidBrush(RGB(3, 6, 252));
                // Row 1 is the middle one of three, so it starts at byte 8 in either order.
                FillRect(dc.DC(), TRect{0, 1, 5, 2}, brush);
                DeleteObject(brush);
                // Five pixels hold index 3, and the three bytes that pad the row to 8 stay zero.
                EXPECT_EQ(std::memcmp(memory.Bits + 8, "\3\3\3\3\3\0\0\0", 8), 0);
            }
            EXPECT_EQ(LiveViewCount(), before.Views + 1) << "deleting the section unmapped its view only";
            EXPECT_EQ(LiveGdiObjectCount(), before.GdiObjects);
        }
        EXPECT_EQ(test::TLiveObjects(), before);
    }
}

TEST(DIBSection, CopiesTheColourTableAtCreationAndUnmapsItsViewWhenDeleted) {
    const test::TLiveObjects before;
    // On the heap so that it can be deleted before the section is.
    auto* memory = new TPixelMemory(16);
    TInfo info(4, 4, 8, 16);
    HBITMAP section = CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, nullptr, memory->Mapping, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->Colors.size(), 16u);
    info.Colors[1] = Quad(9, 9, 9);
    EXPECT_EQ(section->Colors[1], Quad(1, 2, 254)) << "later changes of the table do not reach it";
    delete memory;  // the owner lets go first: the section's view keeps the memory
    // The mapping no longer counts once its handle is closed, although the section's view still
    // stands.
    EXPECT_EQ(LiveMappingCount(), before.Mappings);
    EXPECT_EQ(LiveViewCount(), before.Views + 1);
    // The last byte of 4 rows of 4. Writing it shows the memory is still there without its owner.
    section->Bits[15] = 7;
    EXPECT_TRUE(DeleteObject(section));
    EXPECT_EQ(test::TLiveObjects(), before);

    info.Header.biClrUsed = 0;
    section = CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
    EXPECT_EQ(section->Colors.size(), 256u) << "biClrUsed 0: all entries";
    DeleteObject(section);
}

TEST(DIBSection, WithoutAMappingHasZeroFilledMemoryOfItsOwn) {
    const test::TLiveObjects before;
    // A row is 7 * 3 = 21 bytes, padded to 24, the next multiple of 4. Five rows make the 120
    // bytes checked below.
    const TInfo info(7, -5, 24, 0);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    // The section's own memory is counted neither as a mapping nor as a view.
    EXPECT_EQ(LiveMappingCount(), before.Mappings);
    EXPECT_EQ(LiveViewCount(), before.Views);
    const auto* bytes = static_cast<const std::uint8_t*>(bits);
    for (int i = 0; i < 24 * 5; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    // The height of -5 is what makes it top-down.
    EXPECT_TRUE(section->TopDown);
    EXPECT_EQ(section->Stride, 24);
    DeleteObject(section);
    EXPECT_EQ(test::TLiveObjects(), before);
}

TEST(DIBSection, AViewFromAnOffsetStartsThere) {
    TPixelMemory memory(64);
    const TInfo info(4, 2, 8, 2);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, info.Info(), DIB_RGB_COLORS, &bits, memory.Mapping, 8);
    ASSERT_NE(section, nullptr);
    // Byte 8 of the mapping becomes the first byte of the section's pixels.
    EXPECT_EQ(bits, memory.Bits + 8);
    DeleteObject(section);
}

TEST(DIBSection, RefusesRunLengthHeadersAndBadSizesLeavingNothingBehind) {
    struct TBadCase {
        const char* Name;
        TInfo Info;
        std::uint32_t MappingSize;
        DWORD Offset;
    };
    // A 4 by 4 picture of 8 bits needs 16 bytes, so most cases offer enough memory and differ in
    // one respect only. A mapping of 15 is one byte short, 20 less an offset of 8 leaves 12, and
    // an offset of 16 into 16 leaves none.
    const TBadCase cases[] = {
        {"Rle8", TInfo(4, 4, 8, 2, BI_RLE8), 16, 0},
        {"Rle4", TInfo(4, 4, 4, 2, BI_RLE4), 16, 0},
        {"BitFields", TInfo(4, 4, 16, 0, BI_BITFIELDS), 32, 0},
        {"ZeroWidth", TInfo(0, 4, 8, 2), 16, 0},
        {"NegativeWidth", TInfo(-4, 4, 8, 2), 16, 0},
        {"ZeroHeight", TInfo(4, 0, 8, 2), 16, 0},
        {"TwoBits", TInfo(4, 4, 2, 2), 16, 0},
        {"TooLargeForMemory", TInfo(0x7FFFFFFF, 4, 8, 2), 16, 0},
        {"MappingTooSmall", TInfo(4, 4, 8, 2), 15, 0},
        {"OffsetLeavesTooLittle", TInfo(4, 4, 8, 2), 20, 8},
        {"OffsetNotAMultipleOfFour", TInfo(4, 4, 8, 2), 64, 2},
        {"OffsetPastTheMapping", TInfo(4, 4, 8, 2), 16, 16},
    };
    for (const TBadCase& c : cases) {
        const test::TLiveObjects before;
        TPixelMemory memory(c.MappingSize);
        // Starts as a non-null pointer, so the check shows that a refusal resets it.
        void* bits = &memory;
        EXPECT_EQ(CreateDIBSection(nullptr, c.Info.Info(), DIB_RGB_COLORS, &bits, memory.Mapping, c.Offset),
                  nullptr)
            << c.Name;
        EXPECT_EQ(bits, nullptr) << c.Name;
        EXPECT_EQ(LiveViewCount(), before.Views + 1) << c.Name;  // only the owner's view
        EXPECT_EQ(LiveGdiObjectCount(), before.GdiObjects) << c.Name;
    }
    // A missing header and a colour usage other than DIB_RGB_COLORS are refused too, even without
    // a mapping.
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(CreateDIBSection(nullptr, TInfo(4, 4, 8, 2).Info(), 1, nullptr, nullptr, 0), nullptr);
}

TEST(DIBSection, AFailedViewLeavesNothingBehind) {
    // Made before the failure is armed; otherwise the owner's own view would be the one to fail.
    // The counts are taken after it, so they include the owner's view and mapping.
    TPixelMemory memory(16);
    const test::TLiveObjects before;
    TScopedFailure failure(1, static_cast<unsigned>(TResourceKind::MapView));
    EXPECT_EQ(CreateDIBSection(nullptr, TInfo(4, 4, 8, 2).Info(), DIB_RGB_COLORS, nullptr, memory.Mapping, 0),
              nullptr);
    // Shows that the null came from the failed view and not from an earlier refusal of the
    // arguments.
    EXPECT_TRUE(FailureInjection::Fired());
    EXPECT_EQ(test::TLiveObjects(), before);
}

}  // namespace
}  // namespace zv
