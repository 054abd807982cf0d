// Zero-filled memory straight from the system, for pixel memory and clipboard blocks. Large lengths are
// aligned to huge pages so that the kernel can back them with huge pages: a large image written into fresh
// memory then takes a few hundred page faults instead of tens of thousands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Sizes from which memory is aligned to huge pages.
inline constexpr std::size_t LargeMemoryThreshold = std::size_t(4) << 20;

// Length rounded up to whole pages.
std::size_t PageRounded(std::size_t Length);
// Zero-filled memory of Length bytes (a whole number of pages), or nullptr.
std::uint8_t* MapZeroedMemory(std::size_t Length);
void UnmapMemory(void* Memory, std::size_t Length);

}  // namespace zv
