// Pixel memory: a zero-filled mapping of exactly the requested size, seen through one view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/storage/DIBRecord.h"

namespace zv {

// Raises EOutOfResources when no mapping or no view can be had. MapHandle is stored as soon as the
// mapping exists; after a failed view it keeps the closed handle and Bits is nil.
void GetFileMap(std::int32_t Size, HANDLE& MapHandle, void*& Bits);
// Raises EZvDIBAssert when unmapping or closing fails; a failed unmapping leaves the handle open.
void ReleaseFileMap(HANDLE MapHandle, void* Bits);

// Gives Record new pixel memory of Size bytes (size, handle and pointer set together), zero-filled. A size
// that is not a positive 32-bit count fails as GetFileMap fails for it. A caller that writes the first
// Overwritten bytes (at most Size) before it reads any of them, as a reader does, says so: only the bytes
// after them are zero-filled in memory kept from an earlier record, and fresh memory from
// PopulatedPixelBytes on has all their pages from the system at once.
void AllocatePixels(TZvDIBRecord& Record, std::int64_t Size, std::int64_t Overwritten = 0);
inline constexpr std::int64_t PopulatedPixelBytes = std::int64_t(64) << 10;
// Shrinks Record's pixel memory to its first Size bytes (from 1 to its size), for a result written into
// memory of the largest size it could have. Raises EZvDIBAssert when the mapping cannot be shrunk.
void ShrinkPixels(TZvDIBRecord& Record, std::int64_t Size);
// Releases Record's pixel memory, if any, and clears its three pixel fields.
void ReleasePixels(TZvDIBRecord& Record);

// Lets ReleasePixels keep released pixel memory, up to Bytes in all, and AllocatePixels give it again,
// zero-filled, to a record of about its size, instead of fresh pages from the system; the oldest kept is
// released first to make room. 0 (the default) keeps none and releases what is kept. Memory that another
// view (a canvas's bitmap) still shows is released as ever. For a process that works through many files.
void KeepReleasedPixelMemory(std::size_t Bytes);

// Owns the pixel memory of a record under construction until Dismiss; releases it otherwise.
class TPixelMemoryGuard {
  public:
    explicit TPixelMemoryGuard(TZvDIBRecord& Record) : FRecord(&Record) {}
    ~TPixelMemoryGuard();
    void Dismiss() { FRecord = nullptr; }
    TPixelMemoryGuard(const TPixelMemoryGuard&) = delete;
    TPixelMemoryGuard& operator=(const TPixelMemoryGuard&) = delete;

  private:
    TZvDIBRecord* FRecord;
};

}  // namespace zv
