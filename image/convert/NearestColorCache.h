// The nearest-colour search of the palette mapped onto last, kept for the next image on the same palette:
// a run over many images builds it once instead of once an image.
#pragma once

#include <memory>

#include "image/convert/NearestColor.h"

namespace zv {

// The search for Palette (256 entries; only red, green and blue count): the one kept when it was made for
// the same colours, else a new one, which is then kept instead. Safe from any thread; an image on another
// palette meanwhile only replaces what is kept.
std::shared_ptr<const TZvNearestColor> NearestColorFor(const RGBQUAD* Palette);

}  // namespace zv
