// Pixel memory: zero-filled mapping objects whose memory can be viewed more than once. Every view of a
// mapping shows the same bytes without copying (here: the same address); the memory lives until the
// handle is closed and every view is unmapped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

struct TFileMappingObject;
using HANDLE = TFileMappingObject*;  // nullptr: none

// A new zero-filled mapping of Size bytes, or nullptr. Size 0 fails, and so does a size that no view of a
// 32-bit process could hold (2 GiB and more).
HANDLE CreateFileMapping(std::uint32_t Size);
// A writable view of Length bytes from Offset (Length 0: to the end), or nullptr.
void* MapViewOfFile(HANDLE Mapping, std::uint32_t Offset, std::uint32_t Length);
// Unmaps one view; false when Address is not the start of a live view.
bool UnmapViewOfFile(void* Address);
// False when Mapping is not an open mapping. Views keep the memory alive after the handle is closed.
bool CloseHandle(HANDLE Mapping);
// Shrinks an open mapping to Size bytes (from 1 to its size), giving the pages past them back to the
// system; its views keep their addresses and the bytes up to Size. False when Mapping is not open or
// Size is out of range.
bool ShrinkFileMapping(HANDLE Mapping, std::uint32_t Size);
// The size of an open mapping, or 0.
std::uint32_t MappingSize(HANDLE Mapping);
// The bytes from Address to the end of the mapping whose live view holds it, or 0 when no view holds it.
// Lets a reader of memory of unknown length (a run-length stream) stop at the end of the memory.
std::uint32_t MappedBytesFrom(const void* Address);

int LiveMappingCount();  // open mapping handles
int LiveViewCount();     // views not yet unmapped

}  // namespace zv
