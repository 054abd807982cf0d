/*
 * Hands out zero-filled memory behind handles and tracks the views into it. A handle is looked up
 * among the open mappings before it is dereferenced, and a view's address leads back to its
 * mapping through a second table. Closing the handle and unmapping the views may come in either
 * order; whichever comes last frees the memory.
 */
#include "platform/system/FileMapping.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/system/FailureInjection.h"
#include "platform/system/LargeMemory.h"

namespace zv {

// The memory is private anonymous memory from the system (zero-filled, in small pages).
struct TFileMappingObject {
    std::uint8_t* Memory;
    std::size_t Length;  // bytes reserved, the size rounded up to pages
    std::uint32_t Size;
    int Views = 0;
    bool HandleOpen = true;
};

namespace {

constexpr std::uint32_t MaxMappingSize = 0x7FFFFFFFu;

struct TView {
    HANDLE Mapping;
    int Count;
};

std::unordered_set<HANDLE>& OpenMappings() {
    static std::unordered_set<HANDLE> open;
    return open;
}

std::unordered_map<void*, TView>& Views() {
    static std::unordered_map<void*, TView> live;
    return live;
}

// Counts views, not addresses: two views of one address share a table entry but add two here.
int gViewCount = 0;

void FreeIfUnused(HANDLE Mapping) {
    if (Mapping->HandleOpen || Mapping->Views > 0) return;
    UnmapMemory(Mapping->Memory, Mapping->Length);
    delete Mapping;
}

}  // namespace

HANDLE CreateFileMapping(std::uint32_t Size) {
    if (FailureInjection::ShouldFail(TResourceKind::FileMapping)) return nullptr;
    if (Size == 0 || Size > MaxMappingSize) return nullptr;
    const std::size_t length = PageRounded(Size);
    std::uint8_t* memory = MapZeroedMemory(length);
    if (memory == nullptr) return nullptr;
    auto* mapping = new TFileMappingObject{memory, length, Size};
    OpenMappings().insert(mapping);
    return mapping;
}

void* MapViewOfFile(HANDLE Mapping, std::uint32_t Offset, std::uint32_t Length) {
    if (FailureInjection::ShouldFail(TResourceKind::MapView)) return nullptr;
    if (OpenMappings().count(Mapping) == 0 || Offset >= Mapping->Size) return nullptr;
    // Offset is below Size here, so the subtraction cannot wrap, as Offset + Length could in 32
    // bits.
    if (Length > Mapping->Size - Offset) return nullptr;
    void* view = Mapping->Memory + Offset;
    auto [entry, inserted] = Views().try_emplace(view, TView{Mapping, 0});
    ++entry->second.Count;
    ++Mapping->Views;
    ++gViewCount;
    return view;
}

bool UnmapViewOfFile(void* Address) {
    const auto found = Views().find(Address);
    if (found == Views().end()) return false;
    // Read before the erase, which invalidates found.
    HANDLE mapping = found->second.Mapping;
    if (--found->second.Count == 0) Views().erase(found);
    --mapping->Views;
    --gViewCount;
    FreeIfUnused(mapping);
    return true;
}

bool CloseHandle(HANDLE Mapping) {
    // The set is asked before the object is touched, since after an earlier close it may be freed
    // already.
    if (OpenMappings().erase(Mapping) == 0) return false;
    Mapping->HandleOpen = false;
    FreeIfUnused(Mapping);
    return true;
}

bool ShrinkFileMapping(HANDLE Mapping, std::uint32_t Size) {
    if (OpenMappings().count(Mapping) == 0 || Size == 0 || Size > Mapping->Size) return false;
    const std::size_t length = PageRounded(Size);
    // With 4096-byte pages, shrinking 10000 bytes to 5000 cuts the reservation from 12288 to 8192
    // and unmaps the last page.
    if (length < Mapping->Length) UnmapMemory(Mapping->Memory + length, Mapping->Length - length);
    Mapping->Length = std::min(length, Mapping->Length);
    Mapping->Size = Size;
    return true;
}

std::uint32_t MappingSize(HANDLE Mapping) {
    return OpenMappings().count(Mapping) ? Mapping->Size : 0;
}

std::uint32_t MappedBytesFrom(const void* Address) {
    const auto address = reinterpret_cast<std::uintptr_t>(Address);
    for (const auto& [view, entry] : Views()) {
        const auto start = reinterpret_cast<std::uintptr_t>(entry.Mapping->Memory);
        // The first test keeps the subtraction from wrapping; byte 10 of a 100-byte mapping gives
        // 90.
        if (address >= start && address - start < entry.Mapping->Size)
            return static_cast<std::uint32_t>(entry.Mapping->Size - (address - start));
    }
    return 0;
}

// A mapping closed while views remain is no longer counted, though its memory lives on.
int LiveMappingCount() {
    return static_cast<int>(OpenMappings().size());
}
int LiveViewCount() {
    return gViewCount;
}

}  // namespace zv
