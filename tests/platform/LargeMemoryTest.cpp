// Large memory from the system, and its release on a thread of its own.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/system/LargeMemory.h"

namespace zv {
namespace {

// Whether the range is still mapped (mincore fails with ENOMEM on a range with unmapped pages).
bool Mapped(void* Memory, std::size_t Length) {
    std::vector<unsigned char> resident(Length / PageRounded(1));
    return ::mincore(Memory, Length, resident.data()) == 0 || errno != ENOMEM;
}

// Waits up to five seconds for the range to be unmapped.
bool UnmappedSoon(void* Memory, std::size_t Length) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Mapped(Memory, Length)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(LargeMemory, IsZeroFilledAndGivenBackSmallAtOnceLargeSoon) {
    for (std::size_t length : {PageRounded(1), LargeMemoryThreshold - PageRounded(1)}) {
        std::uint8_t* memory = MapZeroedMemory(length);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory[0] | memory[length - 1], 0);
        UnmapMemory(memory, length);
        EXPECT_FALSE(Mapped(memory, length)) << length;
    }
    for (int i = 0; i < 3; ++i) {
        const std::size_t length = LargeMemoryThreshold * std::size_t(i + 1);
        std::uint8_t* memory = MapZeroedMemory(length);
        ASSERT_NE(memory, nullptr);
        memory[length - 1] = 1;
        UnmapMemory(memory, length);
        EXPECT_TRUE(UnmappedSoon(memory, length)) << length;
    }
}

// A child forked while the releasing thread runs has no such thread: what it releases is released all
// the same, and nothing waits for a thread it does not have (a child that posted to the parent's
// condition variable hung).
TEST(LargeMemory, AForkedChildReleasesWithoutTheParentsThread) {
    std::uint8_t* first = MapZeroedMemory(LargeMemoryThreshold);
    ASSERT_NE(first, nullptr);
    UnmapMemory(first, LargeMemoryThreshold);  // the releasing thread runs from here on
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);  // a child that hangs fails by the signal
        bool released = true;
        for (int i = 0; i < 3; ++i) {
            std::uint8_t* memory = MapZeroedMemory(2 * LargeMemoryThreshold);
            if (memory == nullptr) ::_exit(2);
            memory[0] = 1;
            UnmapMemory(memory, 2 * LargeMemoryThreshold);
            released = released && !Mapped(memory, 2 * LargeMemoryThreshold);
        }
        ::_exit(released ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace zv
