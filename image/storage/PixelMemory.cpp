#include "image/storage/PixelMemory.h"

#include "image/storage/DIBErrors.h"

namespace zv {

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

void AllocatePixels(TZvDIBRecord& Record, std::int64_t Size) {
    const std::int32_t size = Size >= 1 && Size <= INT32_MAX ? static_cast<std::int32_t>(Size) : 0;
    HANDLE handle = nullptr;
    void* bits = nullptr;
    GetFileMap(size, handle, bits);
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
    ReleaseFileMap(handle, bits);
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
