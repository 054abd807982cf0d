// Global memory blocks for tests: made from bytes, read back as bytes.
#pragma once

#include "platform/system/GlobalMemory.h"
#include "tests/support/BmpBuilder.h"

namespace zv::test {

// A new movable, zero-filled block holding Content (the caller frees it).
HGLOBAL NewBlock(const Bytes& Content);
// Every byte of the block, as GlobalSize counts them.
Bytes BlockBytes(HGLOBAL Block);
// The packed DIB of a bitmap file: the file without its 14-byte file header.
Bytes WithoutFileHeader(const Bytes& File);

// Owns a block for a test and frees it at the end.
class TTestBlock {
  public:
    explicit TTestBlock(HGLOBAL Block) : FBlock(Block) {}
    explicit TTestBlock(const Bytes& Content) : FBlock(NewBlock(Content)) {}
    ~TTestBlock() { GlobalFree(FBlock); }
    TTestBlock(const TTestBlock&) = delete;
    TTestBlock& operator=(const TTestBlock&) = delete;
    HGLOBAL Get() const { return FBlock; }

  private:
    HGLOBAL FBlock;
};

}  // namespace zv::test
