#include "image/storage/PixelMemory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/storage/DIBErrors.h"
#include "platform/system/LargeMemory.h"

namespace zv {

namespace {

// Released pixel memory kept for the next records (KeepReleasedPixelMemory), the oldest first: mappings
// whose handle stays open without a view.
struct TKeptPixels {
    HANDLE MapHandle;
    std::int32_t Size;
    std::size_t Length;  // the size in whole pages
};

std::mutex gKeptGuard;
std::vector<TKeptPixels> gKept;
std::size_t gKeptBytes = 0;
std::size_t gKeepLimit = 0;

// Releases the kept memory, oldest first, until Bytes more fit under the limit.
void MakeRoomFor(std::size_t Bytes) {
    while (!gKept.empty() && gKeptBytes + Bytes > gKeepLimit) {
        const TKeptPixels oldest = gKept.front();
        gKept.erase(gKept.begin());
        gKeptBytes -= oldest.Length;
        DIBAssert(CloseHandle(oldest.MapHandle), "ReleaseFileMap: Failed To Close File Map");
    }
}

// The kept memory that fits Size bytes best, without holding more than twice the pages they need, cut
// to Size bytes, zero-filled after its first Overwritten bytes as new memory is and viewed again; false
// when none fits.
bool TakeKept(std::int32_t Size, std::int64_t Overwritten, HANDLE& MapHandle, void*& Bits) {
    const std::lock_guard<std::mutex> lock(gKeptGuard);
    const std::size_t length = PageRounded(std::size_t(Size));
    auto best = gKept.end();
    for (auto k = gKept.begin(); k != gKept.end(); ++k)
        if (k->Size >= Size && k->Length <= 2 * length && (best == gKept.end() || k->Length < best->Length))
            best = k;
    if (best == gKept.end()) return false;
    const TKeptPixels kept = *best;
    gKept.erase(best);
    gKeptBytes -= kept.Length;
    void* bits = ShrinkFileMapping(kept.MapHandle, std::uint32_t(Size)) ? MapViewOfFile(kept.MapHandle, 0, 0)
                                                                        : nullptr;
    if (bits == nullptr) {
        CloseHandle(kept.MapHandle);
        return false;
    }
    std::memset(static_cast<std::uint8_t*>(bits) + Overwritten, 0, length - std::size_t(Overwritten));
    MapHandle = kept.MapHandle;
    Bits = bits;
    return true;
}

// Keeps released memory, viewed at Bits from its start, when it fits under the limit and has no other
// view; false when it is to be released as ever.
bool Keep(HANDLE MapHandle, void* Bits) {
    const std::lock_guard<std::mutex> lock(gKeptGuard);
    const std::uint32_t size = MappingSize(MapHandle);
    const std::size_t length = PageRounded(size);
    if (size == 0 || size > INT32_MAX || length > gKeepLimit || MappedBytesFrom(Bits) != size ||
        !UnmapViewOfFile(Bits))
        return false;
    if (MappedBytesFrom(Bits) != 0) {  // still viewed elsewhere: its memory is not for another record
        DIBAssert(CloseHandle(MapHandle), "ReleaseFileMap: Failed To Close File Map");
        return true;
    }
    MakeRoomFor(length);
    gKept.push_back(TKeptPixels{MapHandle, std::int32_t(size), length});
    gKeptBytes += length;
    return true;
}

}  // namespace

void GetFileMap(std::int32_t Size, HANDLE& MapHandle, void*& Bits) {
    MapHandle = CreateFileMapping(static_cast<std::uint32_t>(Size));
    if (MapHandle == nullptr) throw EOutOfResources("GetFileMap: Cannot Make File Mapping Object");
    Bits = MapViewOfFile(MapHandle, 0, 0);
    if (Bits == nullptr) {
        CloseHandle(MapHandle);
        throw EOutOfResources("GetFileMap: Cannot Make View of File Map");
    }
}

void ReleaseFileMap(HANDLE MapHandle, void* Bits) {
    DIBAssert(UnmapViewOfFile(Bits), "ReleaseFileMap: Failed To Unmap View of File map");
    DIBAssert(CloseHandle(MapHandle), "ReleaseFileMap: Failed To Close File Map");
}

void AllocatePixels(TZvDIBRecord& Record, std::int64_t Size, std::int64_t Overwritten) {
    const std::int32_t size = Size >= 1 && Size <= INT32_MAX ? static_cast<std::int32_t>(Size) : 0;
    Overwritten = std::clamp<std::int64_t>(Overwritten, 0, size);
    HANDLE handle = nullptr;
    void* bits = nullptr;
    if (size == 0 || !TakeKept(size, Overwritten, handle, bits)) {
        GetFileMap(size, handle, bits);
        // Page by page, the caller's writes would fault every page in.
        if (Overwritten >= PopulatedPixelBytes) PopulateMemory(bits, std::size_t(Overwritten));
    }
    Record.Size = size;
    Record.MapHandle = handle;
    Record.Bits = static_cast<std::uint8_t*>(bits);
}

void ShrinkPixels(TZvDIBRecord& Record, std::int64_t Size) {
    DIBAssert(Size >= 1 && Size <= Record.Size &&
                  ShrinkFileMapping(Record.MapHandle, static_cast<std::uint32_t>(Size)),
              "ShrinkPixels: Failed To Shrink File Map");
    Record.Size = static_cast<std::int32_t>(Size);
}

void ReleasePixels(TZvDIBRecord& Record) {
    if (Record.Bits == nullptr) return;
    HANDLE handle = Record.MapHandle;
    void* bits = Record.Bits;
    Record.Size = 0;
    Record.MapHandle = nullptr;
    Record.Bits = nullptr;
    if (!Keep(handle, bits)) ReleaseFileMap(handle, bits);
}

void KeepReleasedPixelMemory(std::size_t Bytes) {
    const std::lock_guard<std::mutex> lock(gKeptGuard);
    gKeepLimit = Bytes;
    MakeRoomFor(0);
}

TPixelMemoryGuard::~TPixelMemoryGuard() {
    if (FRecord == nullptr) return;
    try {
        ReleasePixels(*FRecord);
    } catch (const EZvDIBAssert&) {
        // Unwinding already: the exception in flight is the one to report.
    }
}

}  // namespace zv
