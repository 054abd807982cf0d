/*
 * Copies byte vectors into new global memory blocks and reads blocks back, with the memory locked
 * during each copy.
 */
#include "tests/support/GlobalBlocks.h"

#include <cstring>
#include <stdexcept>

namespace zv::test {

HGLOBAL NewBlock(const Bytes& Content) {
    HGLOBAL block = GlobalAlloc(GHND, Content.size());
    if (block == nullptr) throw std::runtime_error("no block for the test");
    if (!Content.empty()) {
        std::memcpy(GlobalLock(block), Content.data(), Content.size());
        GlobalUnlock(block);
    }
    return block;
}

Bytes BlockBytes(HGLOBAL Block) {
    const TGlobalLock lock(Block);
    if (lock.Bytes() == nullptr) return {};
    return Bytes(lock.Bytes(), lock.Bytes() + lock.Size());
}

// File needs at least 14 bytes, as the start of the copy is not checked against its end.
Bytes WithoutFileHeader(const Bytes& File) {
    return Bytes(File.begin() + 14, File.end());
}

}  // namespace zv::test
