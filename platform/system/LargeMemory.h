// Zero-filled memory straight from the system, for pixel memory and clipboard blocks, in small pages.
//
// Huge pages make a large image's first touch cheap when the machine has memory at hand (a 36 MB image
// takes a few hundred page faults instead of nine thousand), but on a virtual machine whose host takes
// freed memory back after a few idle seconds, the first touch of a huge page waits for the host to
// supply all of it at once: measured over 36 MB, 7 to 174 ms (mostly 35 to 145) after 8 idle seconds
// against 17 to 56 with small pages, and 14 to 85 against 17 to 25 back to back. A user runs one command
// after a pause, so large memory is asked for in small pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Sizes from which memory is mapped on its own, in small pages.
inline constexpr std::size_t LargeMemoryThreshold = std::size_t(4) << 20;

// Length rounded up to whole pages.
std::size_t PageRounded(std::size_t Length);
// Zero-filled memory of Length bytes (a whole number of pages), or nullptr.
std::uint8_t* MapZeroedMemory(std::size_t Length);
// Gives the memory back; from LargeMemoryThreshold on, on a thread of its own while the caller goes on
// (the range stays mapped, unused, until then).
void UnmapMemory(void* Memory, std::size_t Length);
// Has the system supply every page of Bytes of fresh memory from Memory now, in one call (a hint: where it
// cannot, the pages come as they are touched). Pages that several threads touch first one by one cost far
// more here: the threads' page faults contend in the kernel.
void PopulateMemory(void* Memory, std::size_t Bytes);

}  // namespace zv
