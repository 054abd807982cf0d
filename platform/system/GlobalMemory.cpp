#include "platform/system/GlobalMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "platform/system/FailureInjection.h"
#include "platform/system/LargeMemory.h"

namespace zv {

struct TGlobalMemoryBlock {
    std::uint8_t* Memory;
    std::size_t Size;
    std::size_t MappedLength;  // large blocks: bytes mapped (whole pages); 0 for a block from the heap
    int Locks = 0;
};

namespace {

// Never destroyed: blocks may still be freed by objects that outlive this file's statics (the process's
// clipboard holds its blocks until exit).
std::unordered_set<HGLOBAL>& LiveBlocks() {
    static auto* live = new std::unordered_set<HGLOBAL>;
    return *live;
}

std::size_t gSlack = 0;

bool IsBlock(HGLOBAL Block) {
    return Block != nullptr && LiveBlocks().count(Block) != 0;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT Flags, std::size_t Bytes) {
    if (FailureInjection::ShouldFail(TResourceKind::GlobalBlock)) return nullptr;
    if (Bytes > MaxGlobalBlockSize || gSlack > MaxGlobalBlockSize - Bytes) return nullptr;
    const std::size_t size = Bytes + gSlack;
    std::size_t mappedLength = 0;
    void* memory = nullptr;
    if (size >= LargeMemoryThreshold) {
        mappedLength = PageRounded(size);
        memory = MapZeroedMemory(mappedLength);
    } else {
        // One byte at least, so that even an empty block has an address of its own.
        const std::size_t length = size == 0 ? 1 : size;
        memory = (Flags & GMEM_ZEROINIT) != 0 ? std::calloc(length, 1) : std::malloc(length);
    }
    if (memory == nullptr) return nullptr;
    auto* block =
        new (std::nothrow) TGlobalMemoryBlock{static_cast<std::uint8_t*>(memory), size, mappedLength};
    if (block == nullptr) {
        if (mappedLength != 0)
            UnmapMemory(memory, mappedLength);
        else
            std::free(memory);
        return nullptr;
    }
    LiveBlocks().insert(block);
    return block;
}

void* GlobalLock(HGLOBAL Block) {
    if (!IsBlock(Block)) return nullptr;
    ++Block->Locks;
    return Block->Memory;
}

bool GlobalUnlock(HGLOBAL Block) {
    if (!IsBlock(Block) || Block->Locks == 0) return false;
    return --Block->Locks > 0;
}

std::size_t GlobalSize(HGLOBAL Block) {
    return IsBlock(Block) ? Block->Size : 0;
}

UINT GlobalFlags(HGLOBAL Block) {
    if (!IsBlock(Block)) return GMEM_INVALID_HANDLE;
    return static_cast<UINT>(Block->Locks) & GMEM_LOCKCOUNT;
}

HGLOBAL GlobalFree(HGLOBAL Block) {
    if (!IsBlock(Block) || Block->Locks > 0) return Block;
    LiveBlocks().erase(Block);
    if (Block->MappedLength != 0)
        UnmapMemory(Block->Memory, Block->MappedLength);
    else
        std::free(Block->Memory);
    delete Block;
    return nullptr;
}

int LiveGlobalBlockCount() {
    return static_cast<int>(LiveBlocks().size());
}

void SetGlobalAllocSlack(std::size_t Bytes) {
    gSlack = Bytes;
}

}  // namespace zv
