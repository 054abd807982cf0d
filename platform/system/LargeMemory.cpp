#include "platform/system/LargeMemory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zv {

std::size_t PageRounded(std::size_t Length) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (Length + page - 1) / page * page;
}

std::uint8_t* MapZeroedMemory(std::size_t Length) {
    void* memory = ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
#ifdef MADV_NOHUGEPAGE
    // Also where the system would give huge pages unasked.
    if (Length >= LargeMemoryThreshold) ::madvise(memory, Length, MADV_NOHUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(memory);
}

void UnmapMemory(void* Memory, std::size_t Length) {
    ::munmap(Memory, Length);
}

}  // namespace zv
