// The zoom steps of the window's image: whole steps in (each image pixel a square of screen pixels) and
// out (each screen pixel one of a square of image pixels), and the largest of them an image fits in.
#pragma once

#include <cstdint>

#include <QString>

namespace zv {

// In screen pixels per Out image pixels; one of the two is 1.
struct TZoom {
    int In = 1, Out = 1;
    // A length of Length image pixels on the screen (rounded up, so that no pixel is lost).
    std::int64_t Scale(std::int64_t Length) const { return (Length * In + Out - 1) / Out; }
    // "200%", "50%", "12.5%".
    QString Text() const;
    friend bool operator==(TZoom, TZoom) = default;
};

inline constexpr TZoom ZoomSteps[] = {{1, 8}, {1, 6}, {1, 4}, {1, 3}, {1, 2}, {1, 1},
                                      {2, 1}, {3, 1}, {4, 1}, {6, 1}, {8, 1}};
inline constexpr TZoom ActualSize{1, 1};

// Whether Zoom is one of the steps.
bool IsZoomStep(TZoom Zoom);
// The step above Zoom, or the last step.
TZoom NextZoom(TZoom Zoom);
// The step below Zoom, or the first step.
TZoom PreviousZoom(TZoom Zoom);
// The largest step up to Zoom at which Width x Height stays within LimitWidth x LimitHeight; the first
// step when none does.
TZoom FittingZoom(TZoom Zoom, std::int64_t Width, std::int64_t Height, std::int64_t LimitWidth,
                  std::int64_t LimitHeight);

}  // namespace zv
