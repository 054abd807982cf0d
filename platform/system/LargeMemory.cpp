#include "platform/system/LargeMemory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zv {

namespace {

constexpr std::size_t HugePage = std::size_t(2) << 20;

std::uint8_t* MapHugeAligned(std::size_t Length) {
    const std::size_t padded = Length + HugePage;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::uint8_t*>(raw);
    auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + HugePage - 1) &
                                                    ~std::uintptr_t(HugePage - 1));
    if (aligned > start) ::munmap(start, std::size_t(aligned - start));
    const std::size_t tail = padded - std::size_t(aligned - start) - Length;
    if (tail > 0) ::munmap(aligned + Length, tail);
    ::madvise(aligned, Length, MADV_HUGEPAGE);
    return aligned;
}

}  // namespace

std::size_t PageRounded(std::size_t Length) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (Length + page - 1) / page * page;
}

std::uint8_t* MapZeroedMemory(std::size_t Length) {
    if (Length >= LargeMemoryThreshold) return MapHugeAligned(Length);
    void* memory = ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(memory);
}

void UnmapMemory(void* Memory, std::size_t Length) {
    ::munmap(Memory, Length);
}

}  // namespace zv
