// Global memory blocks: owned, sized blocks of bytes behind a handle, the form in which the clipboard
// carries its data. A block is reached through GlobalLock and belongs to whoever holds the handle until
// it is handed on (to the clipboard) or freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system/WinTypes.h"

namespace zv {

using UINT = std::uint32_t;

// Allocation flags.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;  // 0x42, as the clipboard writers ask

// GlobalFlags: the lock count in the low byte, or GMEM_INVALID_HANDLE for a handle that is not a block.
inline constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
inline constexpr UINT GMEM_INVALID_HANDLE = 0x8000;

// The largest block a 32-bit process could be given.
inline constexpr std::size_t MaxGlobalBlockSize = 0x7FFFFFFF;

// A new block of at least Bytes bytes (GlobalSize tells how many), zero-filled with GMEM_ZEROINIT; or
// nullptr when no memory can be had or Bytes exceeds MaxGlobalBlockSize. A block of 0 bytes is a block.
HGLOBAL GlobalAlloc(UINT Flags, std::size_t Bytes);
// The address of the block's first byte, counting one more lock; nullptr for a handle that is not a block.
void* GlobalLock(HGLOBAL Block);
// Releases one lock. True while the block stays locked; false once it is unlocked, and for a handle that
// is not a locked block.
bool GlobalUnlock(HGLOBAL Block);
// The block's size in bytes, which may exceed what was asked for; 0 for a handle that is not a block.
std::size_t GlobalSize(HGLOBAL Block);
// The lock count (GMEM_LOCKCOUNT bits), or GMEM_INVALID_HANDLE.
UINT GlobalFlags(HGLOBAL Block);
// Frees the block: nullptr on success. A handle that is not a block, or a block that is still locked, is
// returned unfreed, so that no address from GlobalLock is left pointing at freed memory.
HGLOBAL GlobalFree(HGLOBAL Block);

int LiveGlobalBlockCount();

// Holds one lock on a block for its lifetime. Bytes() is nullptr when the handle is not a block.
class TGlobalLock {
  public:
    explicit TGlobalLock(HGLOBAL Block)
        : FBlock(Block), FBytes(static_cast<std::uint8_t*>(GlobalLock(Block))) {}
    ~TGlobalLock() {
        if (FBytes != nullptr) GlobalUnlock(FBlock);
    }
    TGlobalLock(const TGlobalLock&) = delete;
    TGlobalLock& operator=(const TGlobalLock&) = delete;

    std::uint8_t* Bytes() const { return FBytes; }
    std::size_t Size() const { return FBytes != nullptr ? GlobalSize(FBlock) : 0; }

  private:
    HGLOBAL FBlock;
    std::uint8_t* FBytes;
};

// Frees a block on destruction unless released: a block under construction, or one that is the caller's.
class TGlobalBlockGuard {
  public:
    explicit TGlobalBlockGuard(HGLOBAL Block = nullptr) : FBlock(Block) {}
    ~TGlobalBlockGuard() {
        if (FBlock != nullptr) GlobalFree(FBlock);
    }
    TGlobalBlockGuard(const TGlobalBlockGuard&) = delete;
    TGlobalBlockGuard& operator=(const TGlobalBlockGuard&) = delete;

    HGLOBAL Get() const { return FBlock; }
    HGLOBAL Release() {
        HGLOBAL block = FBlock;
        FBlock = nullptr;
        return block;
    }

  private:
    HGLOBAL FBlock;
};

// A test seam: blocks allocated from now on are Bytes larger than asked (zero-filled like the rest), as a
// system that rounds block sizes up hands them out. 0 ends it.
void SetGlobalAllocSlack(std::size_t Bytes);

// Sets the slack for the lifetime of the object.
class TScopedGlobalAllocSlack {
  public:
    explicit TScopedGlobalAllocSlack(std::size_t Bytes) { SetGlobalAllocSlack(Bytes); }
    ~TScopedGlobalAllocSlack() { SetGlobalAllocSlack(0); }
    TScopedGlobalAllocSlack(const TScopedGlobalAllocSlack&) = delete;
    TScopedGlobalAllocSlack& operator=(const TScopedGlobalAllocSlack&) = delete;
};

}  // namespace zv
