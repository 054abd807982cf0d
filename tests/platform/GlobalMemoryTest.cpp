// Global memory blocks: allocation, locks, sizes, freeing and the two test seams.
#include "platform/system/GlobalMemory.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/system/FailureInjection.h"
#include "tests/support/LiveObjects.h"

namespace zv {
namespace {

using test::TLiveObjects;

TEST(GlobalMemory, AMovableZeroFilledBlockLivesFromAllocToFree) {
    // GHND joins GMEM_MOVEABLE, 0x02, and GMEM_ZEROINIT, 0x40.
    EXPECT_EQ(GHND, 0x42u);
    // A small block from the heap, and a large one that is mapped.
    for (std::size_t size : {std::size_t(5000), (std::size_t(4) << 20) + 3}) {
        SCOPED_TRACE(size);
        const TLiveObjects before;
        HGLOBAL block = GlobalAlloc(GHND, size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(GlobalSize(block), size);
        EXPECT_EQ(LiveGlobalBlockCount(), before.Blocks + 1);
        auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
        ASSERT_NE(bytes, nullptr);
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        // The last byte is the one used because the odd 3 bytes of the large size put it beyond a
        // round 4 MiB; a block rounded down would not hold it.
        bytes[size - 1] = 0x5A;
        GlobalUnlock(block);
        EXPECT_EQ(static_cast<unsigned char*>(GlobalLock(block))[size - 1], 0x5A) << "the bytes stay";
        GlobalUnlock(block);
        // GlobalFree returns null when it succeeds and the handle itself when it does not.
        EXPECT_EQ(GlobalFree(block), nullptr);
        EXPECT_EQ(TLiveObjects(), before);
    }
}

TEST(GlobalMemory, LocksAreCountedAndALockedBlockIsNotFreed) {
    const TLiveObjects before;
    HGLOBAL block = GlobalAlloc(GHND, 16);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
    void* first = GlobalLock(block);
    EXPECT_EQ(GlobalLock(block), first);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 2u);
    // The block stays valid after the refusal, so the unlocking below still works on it.
    EXPECT_EQ(GlobalFree(block), block) << "locked";
    // The result tells whether locks remain: from 2 to 1 is true, from 1 to 0 false. A further
    // call is false as well and must not take the count below zero, which the flags check
    // confirms.
    EXPECT_TRUE(GlobalUnlock(block)) << "one lock left";
    EXPECT_FALSE(GlobalUnlock(block)) << "now unlocked";
    EXPECT_FALSE(GlobalUnlock(block)) << "not locked at all";
    EXPECT_EQ(GlobalFlags(block), 0u);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(GlobalMemory, HandlesThatAreNotBlocksAreRefusedEverywhere) {
    int local = 0;
    // The address of a local is not null but was never allocated as a block, so a null check alone
    // is not enough to refuse it.
    for (HGLOBAL handle : {HGLOBAL(nullptr), reinterpret_cast<HGLOBAL>(&local)}) {
        EXPECT_EQ(GlobalLock(handle), nullptr);
        EXPECT_FALSE(GlobalUnlock(handle));
        EXPECT_EQ(GlobalSize(handle), 0u);
        EXPECT_EQ(GlobalFlags(handle), GMEM_INVALID_HANDLE);
        // A failed free hands the handle back. For the null handle that is null, which looks the
        // same as success.
        EXPECT_EQ(GlobalFree(handle), handle);
    }
    HGLOBAL freed = GlobalAlloc(GHND, 4);
    GlobalFree(freed);
    // Nothing is allocated between the two frees, so the old handle cannot have been given to a
    // new block in the meantime.
    EXPECT_EQ(GlobalFree(freed), freed) << "freed twice";
}

TEST(GlobalMemory, EmptyBlocksExistAndOversizedOnesDoNot) {
    const TLiveObjects before;
    HGLOBAL empty = GlobalAlloc(GHND, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);
    // Even without bytes the lock gives an address, so null from GlobalLock can be read as
    // failure.
    EXPECT_NE(GlobalLock(empty), nullptr);
    GlobalUnlock(empty);
    GlobalFree(empty);
    EXPECT_EQ(GlobalAlloc(GHND, MaxGlobalBlockSize + 1), nullptr);
    // Adding anything to SIZE_MAX wraps round to a small number, so the size must be refused
    // before it is added to.
    EXPECT_EQ(GlobalAlloc(GHND, SIZE_MAX), nullptr);
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(GlobalMemory, SlackMakesBlocksLargerThanAskedAndZeroFilled) {
    HGLOBAL block = nullptr;
    {
        // Slack counts when the block is allocated: 10 + 7 = 17 bytes, a size the block keeps
        // after the scope has ended.
        const TScopedGlobalAllocSlack slack(7);
        block = GlobalAlloc(GHND, 10);
    }
    EXPECT_EQ(GlobalSize(block), 17u);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    GlobalUnlock(block);
    GlobalFree(block);
    HGLOBAL after = GlobalAlloc(GHND, 10);
    EXPECT_EQ(GlobalSize(after), 10u) << "slack ends with its scope";
    GlobalFree(after);
}

TEST(GlobalMemory, TheFailureSeamFailsTheNthBlock) {
    const TLiveObjects before;
    HGLOBAL first = nullptr;
    {
        // The count covers global blocks alone: the first allocation succeeds and the second
        // returns null.
        TScopedFailure failure(2, unsigned(TResourceKind::GlobalBlock));
        first = GlobalAlloc(GHND, 8);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(GlobalAlloc(GHND, 8), nullptr);
        EXPECT_TRUE(FailureInjection::Fired());
    }
    GlobalFree(first);
    EXPECT_EQ(TLiveObjects(), before);
}

TEST(GlobalMemory, TheGuardsUnlockAndFreeOnTheWayOut) {
    const TLiveObjects before;
    HGLOBAL kept = GlobalAlloc(GHND, 8);
    try {
        // The exception destroys the guard and then the lock, in reverse order of declaration. The
        // lock gives up its hold on kept but does not free it.
        const TGlobalLock lock(kept);
        TGlobalBlockGuard guard(GlobalAlloc(GHND, 8));
        ASSERT_NE(lock.Bytes(), nullptr);
        EXPECT_EQ(lock.Size(), 8u);
        throw std::runtime_error("fails half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(GlobalFlags(kept), 0u) << "unlocked";
    EXPECT_EQ(LiveGlobalBlockCount(), before.Blocks + 1) << "only the guarded block freed";
    TGlobalBlockGuard released(GlobalAlloc(GHND, 8));
    // Release passes ownership to the caller, who must free the handle; the guard lives on to the
    // end of the test and must not free it again.
    HGLOBAL handedOn = released.Release();
    EXPECT_EQ(GlobalSize(handedOn), 8u);
    GlobalFree(handedOn);
    GlobalFree(kept);
    const TGlobalLock none(nullptr);
    EXPECT_EQ(none.Bytes(), nullptr);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(TLiveObjects(), before);
}

}  // namespace
}  // namespace zv
