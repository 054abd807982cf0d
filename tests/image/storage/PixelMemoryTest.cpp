#include "image/storage/PixelMemory.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zv
