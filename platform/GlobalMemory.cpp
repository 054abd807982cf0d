#include "platform/GlobalMemory.h"

#include <cstdlib>
#include <unordered_set>

#include "platform/FailureInjection.h"

namespace zv {

struct TGlobalMemoryBlock {
    std::uint8_t* Memory;
    std::size_t Size;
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
    // One byte at least, so that even an empty block has an address of its own.
    const std::size_t reserve = size == 0 ? 1 : size;
    void* memory = (Flags & GMEM_ZEROINIT) != 0 ? std::calloc(reserve, 1) : std::malloc(reserve);
    if (memory == nullptr) return nullptr;
    auto* block = new TGlobalMemoryBlock{static_cast<std::uint8_t*>(memory), size};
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
