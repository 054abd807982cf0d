#include "image/convert/NearestColorCache.h"

#include <array>
#include <mutex>

namespace zv {

namespace {

using TKey = std::array<std::uint8_t, 3 * 256>;

TKey KeyOf(const RGBQUAD* Palette) {
    TKey key;
    for (std::size_t i = 0; i < 256; ++i) {
        key[3 * i] = Palette[i].rgbRed;
        key[3 * i + 1] = Palette[i].rgbGreen;
        key[3 * i + 2] = Palette[i].rgbBlue;
    }
    return key;
}

std::mutex gGuard;
TKey gKey;
std::shared_ptr<const TZvNearestColor> gKept;

}  // namespace

std::shared_ptr<const TZvNearestColor> NearestColorFor(const RGBQUAD* Palette) {
    const TKey key = KeyOf(Palette);
    // Made under the lock: the images of a run that ask at once wait for the one search.
    const std::lock_guard<std::mutex> lock(gGuard);
    if (gKept == nullptr || key != gKey) {
        gKept = std::make_shared<const TZvNearestColor>(Palette);
        gKey = key;
    }
    return gKept;
}

}  // namespace zv
