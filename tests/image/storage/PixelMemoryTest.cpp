#include "image/storage/PixelMemory.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "image/storage/DIBErrors.h"
#include "platform/system/FailureInjection.h"
#include "tests/support/LiveObjects.h"
#include "tests/support/Raises.h"

namespace zv {
namespace {

using test::TLiveObjects;

TEST(GetFileMap, GivesZeroFilledMemoryThatReleaseFileMapFrees) {
    const TLiveObjects before;
    HANDLE handle = nullptr;
    void* bits = nullptr;
    GetFileMap(4096 + 3, handle, bits);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(MappingSize(handle), 4099u);
    EXPECT_EQ(static_cast<unsigned char*>(bits)[4098], 0);
    ReleaseFileMap(handle, bits);
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(GetFileMap, FailuresRaiseEOutOfResourcesAndLeaveNothing) {
    struct Case {
        const char* name;
        int size;
        TResourceKind failing;  // which acquisition the seam fails, if any
        bool inject;
        const char* message;
    } cases[] = {
        {"size 0", 0, TResourceKind::FileMapping, false, "GetFileMap: Cannot Make File Mapping Object"},
        {"negative size", -5, TResourceKind::FileMapping, false,
         "GetFileMap: Cannot Make File Mapping Object"},
        {"no mapping", 64, TResourceKind::FileMapping, true, "GetFileMap: Cannot Make File Mapping Object"},
        {"no view", 64, TResourceKind::MapView, true, "GetFileMap: Cannot Make View of File Map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TLiveObjects before;
        TScopedFailure failure(c.inject ? 1 : 0, static_cast<unsigned>(c.failing));
        HANDLE handle = nullptr;
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(test::MessageOf<EOutOfResources>([&] { GetFileMap(c.size, handle, bits); }), c.message);
        if (c.failing == TResourceKind::MapView) {
            EXPECT_NE(handle, nullptr) << "the closed handle stays in MapHandle";
            EXPECT_EQ(bits, nullptr);
        }
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(ReleaseFileMap, AssertsWhenUnmappingOrClosingFails) {
    HANDLE handle = nullptr;
    void* bits = nullptr;
    GetFileMap(16, handle, bits);
    int notAView = 0;
    EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { ReleaseFileMap(handle, &notAView); }),
              "ReleaseFileMap: Failed To Unmap View of File map");
    EXPECT_EQ(MappingSize(handle), 16u) << "the handle stays open when unmapping fails";
    UnmapViewOfFile(bits);
    try {
        ReleaseFileMap(handle, nullptr);
    } catch (const EZvDIBAssert&) {
    }
    CloseHandle(handle);
    GetFileMap(16, handle, bits);
    CloseHandle(handle);
    EXPECT_EQ(test::MessageOf<EZvDIBAssert>([&] { ReleaseFileMap(handle, bits); }),
              "ReleaseFileMap: Failed To Close File Map");
}

// Released memory kept under the limit comes back zero-filled, cut to the size asked, only to records
// of about its size; what does not fit is released, the oldest first, and limit 0 releases all.
TEST(KeepReleasedPixelMemory, GivesKeptMemoryBackZeroFilledToRecordsOfAboutItsSize) {
    const TLiveObjects before;
    KeepReleasedPixelMemory(3 * 4096);
    TZvDIBRecord a{};
    AllocatePixels(a, 2 * 4096 + 5);
    std::uint8_t* const kept = a.Bits;
    std::fill(a.Bits, a.Bits + 3 * 4096, std::uint8_t(0xAB));
    ReleasePixels(a);
    EXPECT_EQ(a.Bits, nullptr);
    EXPECT_EQ(TLiveObjects().Mappings, before.Mappings + 1) << "kept, not released";
    EXPECT_EQ(TLiveObjects().Views, before.Views);

    TZvDIBRecord tiny{}, large{}, b{};
    AllocatePixels(tiny, 100);  // three pages are more than twice the one it needs
    AllocatePixels(large, 3 * 4096 + 1);
    EXPECT_NE(tiny.Bits, kept);
    EXPECT_NE(large.Bits, kept);
    AllocatePixels(b, 2 * 4096);
    EXPECT_EQ(b.Bits, kept);
    EXPECT_EQ(b.Size, 2 * 4096);
    EXPECT_EQ(MappingSize(b.MapHandle), 2u * 4096);
    EXPECT_EQ(std::count(b.Bits, b.Bits + 2 * 4096, 0), 2 * 4096);

    ReleasePixels(large);  // over the limit: released at once
    ReleasePixels(b);      // two pages kept
    ReleasePixels(tiny);   // one page more: three in all
    EXPECT_EQ(TLiveObjects().Mappings, before.Mappings + 2);
    TZvDIBRecord c{};
    AllocatePixels(c, 3 * 4096);
    EXPECT_EQ(TLiveObjects().Mappings, before.Mappings + 3) << "none kept fits";
    ReleasePixels(c);  // b's pages and then tiny's make room for c's three
    EXPECT_EQ(TLiveObjects().Mappings, before.Mappings + 1);
    KeepReleasedPixelMemory(0);
    EXPECT_EQ(TLiveObjects(), before);

    // Memory still viewed elsewhere, as a bitmap of the drawing layer views it, is not kept.
    KeepReleasedPixelMemory(3 * 4096);
    TZvDIBRecord viewed{};
    AllocatePixels(viewed, 4096);
    void* const second = MapViewOfFile(viewed.MapHandle, 0, 0);
    std::uint8_t* const bits = viewed.Bits;
    bits[0] = 7;
    ReleasePixels(viewed);
    TZvDIBRecord next{};
    AllocatePixels(next, 4096);
    EXPECT_NE(next.Bits, bits);
    EXPECT_EQ(bits[0], 7);
    ReleasePixels(next);
    KeepReleasedPixelMemory(0);
    UnmapViewOfFile(second);
    EXPECT_EQ(TLiveObjects(), before);
}

// A caller that writes the first bytes itself gets kept memory zero-filled only after them, and fresh
// memory zero-filled as ever, however much of it is populated.
TEST(KeepReleasedPixelMemory, ZeroFillsOnlyWhatTheCallerDoesNotOverwrite) {
    const TLiveObjects before;
    KeepReleasedPixelMemory(std::size_t(PopulatedPixelBytes) + 4096);
    TZvDIBRecord a{};
    AllocatePixels(a, 3 * 4096);
    std::uint8_t* const kept = a.Bits;
    std::fill(a.Bits, a.Bits + 3 * 4096, std::uint8_t(0xAB));
    ReleasePixels(a);
    TZvDIBRecord b{};
    AllocatePixels(b, 3 * 4096 - 10, 4096 + 3);
    ASSERT_EQ(b.Bits, kept);
    EXPECT_EQ(std::count(b.Bits, b.Bits + 4096 + 3, 0xAB), 4096 + 3) << "left for the caller";
    EXPECT_EQ(std::count(b.Bits + 4096 + 3, b.Bits + 3 * 4096, 0), 2 * 4096 - 3) << "up to the page's end";
    ReleasePixels(b);

    for (const std::int64_t overwritten : {std::int64_t(0), PopulatedPixelBytes - 1, PopulatedPixelBytes}) {
        TZvDIBRecord fresh{};
        AllocatePixels(fresh, PopulatedPixelBytes + 7, overwritten);
        EXPECT_NE(fresh.Bits, kept);
        EXPECT_EQ(fresh.Size, PopulatedPixelBytes + 7);
        EXPECT_EQ(std::count(fresh.Bits, fresh.Bits + fresh.Size, 0), fresh.Size) << overwritten;
        ReleasePixels(fresh);
        KeepReleasedPixelMemory(0);  // none of it for the next round
        KeepReleasedPixelMemory(std::size_t(PopulatedPixelBytes) + 4096);
    }
    KeepReleasedPixelMemory(0);
    EXPECT_EQ(TLiveObjects(), before);
}

}  // namespace
}  // namespace zv
