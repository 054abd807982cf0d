// Sets the readers' pixel limit for one test and puts the default back.
#pragma once

#include <cstdint>

#include "image/storage/PixelLimit.h"

namespace zv::test {

class TScopedMaxPixels {
  public:
    explicit TScopedMaxPixels(std::int64_t Limit) { SetMaxPixels(Limit); }
    ~TScopedMaxPixels() { SetMaxPixels(DefaultMaxPixels); }
    TScopedMaxPixels(const TScopedMaxPixels&) = delete;
    TScopedMaxPixels& operator=(const TScopedMaxPixels&) = delete;
};

// No limit at all: what the readers' own size checks refuse behind it.
inline constexpr std::int64_t NoPixelLimit = INT64_MAX;

}  // namespace zv::test
