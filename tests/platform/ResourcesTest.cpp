// Mappings, palettes and the failure seam.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/Gdi.h"
#include "platform/system/FailureInjection.h"
#include "platform/system/FileMapping.h"

namespace zv {
namespace {

// Both views must show the same memory. Byte 9999 is the last of the 10000 asked for, so writing
// it through one view and reading it through the other also proves the full length reachable.
TEST(FileMapping, IsZeroFilledAndASecondViewSeesTheSameBytes) {
    HANDLE mapping = CreateFileMapping(10000);
    ASSERT_NE(mapping, nullptr);
    auto* first = static_cast<unsigned char*>(MapViewOfFile(mapping, 0, 0));
    auto* second = static_cast<unsigned char*>(MapViewOfFile(mapping, 0, 0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(first[i], 0) << "byte " << i;
    first[9999] = 0x5A;
    EXPECT_EQ(second[9999], 0x5A);
    // The counts are compared with absolute numbers, so this holds only while no other test of the
    // process has left a mapping or view behind.
    EXPECT_EQ(LiveMappingCount(), 1);
    EXPECT_EQ(LiveViewCount(), 2);
    EXPECT_TRUE(CloseHandle(mapping));  // the views keep the memory
    EXPECT_EQ(first[9999], 0x5A);
    EXPECT_TRUE(UnmapViewOfFile(first));
    EXPECT_TRUE(UnmapViewOfFile(second));
    // The mapping leaves the count only now: its handle was closed earlier, but the two views
    // still held it.
    EXPECT_EQ(LiveMappingCount(), 0);
    EXPECT_EQ(LiveViewCount(), 0);
}

// A mapping of several megabytes shrinks to a few bytes and keeps them; the memory past them is gone.
TEST(FileMapping, ShrinksToItsFirstBytesAndRefusesOtherSizes) {
    const std::uint32_t size = 9u << 20;
    HANDLE mapping = CreateFileMapping(size);
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 1, view[4999] = 2, view[size - 1] = 3;
    // The refused calls run first, and the successful shrink after them shows that they left the
    // mapping usable.
    EXPECT_FALSE(ShrinkFileMapping(mapping, 0));
    EXPECT_FALSE(ShrinkFileMapping(mapping, size + 1));
    EXPECT_FALSE(ShrinkFileMapping(nullptr, 1));
    EXPECT_TRUE(ShrinkFileMapping(mapping, 5000));
    EXPECT_EQ(MappingSize(mapping), 5000u);
    // 5000 - 4000 = 1000 bytes remain from this address on; view + 5000 is exactly the new end, so
    // nothing is left there.
    EXPECT_EQ(MappedBytesFrom(view + 4000), 1000u);
    EXPECT_EQ(MappedBytesFrom(view + 5000), 0u);
    EXPECT_EQ(view[0], 1);
    EXPECT_EQ(view[4999], 2);
    // 5001 lies far below the original 9 MiB, so the refusal shows that the limit is now the
    // shrunk size.
    EXPECT_FALSE(ShrinkFileMapping(mapping, 5001));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_EQ(LiveMappingCount(), 0);
}

TEST(FileMapping, RefusesEmptyAndOversizedMappingsAndUnknownHandles) {
    EXPECT_EQ(CreateFileMapping(0), nullptr);
    EXPECT_EQ(CreateFileMapping(0x80000000u), nullptr);
    int local = 0;
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(MapViewOfFile(nullptr, 0, 0), nullptr);
}

TEST(Palette, KeepsItsEntriesUntilDeleted) {
    const PALETTEENTRY entries[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    HPALETTE palette = CreatePalette(entries, 3);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(LivePaletteCount(), 1);
    PALETTEENTRY read[3] = {};
    // Five entries are asked for from index 1 of a palette of three, so the call clips to the two
    // that exist and returns that count.
    EXPECT_EQ(GetPaletteEntries(palette, 1, 5, read), 2);
    EXPECT_EQ(read[0], entries[1]);
    EXPECT_EQ(read[1], entries[2]);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_FALSE(DeleteObject(palette));
    EXPECT_EQ(LivePaletteCount(), 0);
    EXPECT_EQ(CreatePalette(entries, 0), nullptr);
}

TEST(FailureInjection, FailsExactlyTheNthAcquisitionOfTheArmedKinds) {
    const PALETTEENTRY entry{1, 2, 3, 0};
    TScopedFailure failure(2, static_cast<unsigned>(TResourceKind::FileMapping));
    HPALETTE palette = CreatePalette(&entry, 1);  // not an armed kind
    ASSERT_NE(palette, nullptr);
    HANDLE first = CreateFileMapping(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(CreateFileMapping(16), nullptr);
    EXPECT_TRUE(FailureInjection::Fired());
    HANDLE third = CreateFileMapping(16);
    EXPECT_NE(third, nullptr);
    // The failed attempt counts as well: first, the refused second and third make 3, while the
    // palette, whose kind is not armed, adds nothing.
    EXPECT_EQ(FailureInjection::Acquisitions(), 3);
    CloseHandle(first);
    CloseHandle(third);
    DeleteObject(palette);
}

}  // namespace
}  // namespace zv
