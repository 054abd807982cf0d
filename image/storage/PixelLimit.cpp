/*
 * Keeps one process-wide pixel limit in an atomic; a check reads it afresh on every call, so a
 * changed limit applies from the next check on.
 */
#include "image/storage/PixelLimit.h"

#include <atomic>
#include <string>

#include "image/storage/DIBErrors.h"

namespace zv {

namespace {

std::atomic<std::int64_t> MaxPixels{DefaultMaxPixels};

}  // namespace

std::int64_t GetMaxPixels() {
    // Relaxed order is enough, as no other data is published through this number.
    return MaxPixels.load(std::memory_order_relaxed);
}

void SetMaxPixels(std::int64_t Value) {
    if (Value <= 0) throw EZvDIBInvalidDIBPara("SetMaxPixels: Invalid Parameters");
    MaxPixels.store(Value, std::memory_order_relaxed);
}

void CheckPixelLimit(const BITMAPINFOHEADER& Header, const char* Operation) {
    // Widened before negating, because -2^31 has no positive counterpart in 32 bits.
    const std::int64_t width = Header.biWidth < 0 ? -std::int64_t(Header.biWidth) : Header.biWidth;
    const std::int64_t height = Header.biHeight < 0 ? -std::int64_t(Header.biHeight) : Header.biHeight;
    // Both are below 2^32, so the product fits in 64 bits.
    if (width * height > GetMaxPixels()) throw EZvDIBInvalidDIB(std::string(Operation) + ": Too Many Pixels");
}

}  // namespace zv
