// The whole zoom steps of the window's image, and the largest of them an image fits in at a size limit.
#pragma once

#include <cstdint>

namespace zv {

inline constexpr int ZoomSteps[] = {1, 2, 3, 4, 6, 8};

// The step above Zoom, or the last step.
int NextZoom(int Zoom);
// The step below Zoom, or the first step.
int PreviousZoom(int Zoom);
// The largest step up to Zoom at which Width x Height stays within Limit in both directions; 1 at least.
int FittingZoom(int Zoom, std::int64_t Width, std::int64_t Height, std::int64_t Limit);

}  // namespace zv
