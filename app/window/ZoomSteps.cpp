/*
 * Searches the ZoomSteps table, whose rising order the loops rely on: the first match is the
 * nearest step above, the last match the largest step allowed.
 */
#include "app/window/ZoomSteps.h"

#include <iterator>

namespace zv {

namespace {

// Zoom's order among the steps: compares In / Out.
bool Below(TZoom A, TZoom B) {
    // Cross-multiplied to compare exactly in whole numbers: 1:3 is below 1:2 because 1 * 2 < 1 *
    // 3.
    return std::int64_t(A.In) * B.Out < std::int64_t(B.In) * A.Out;
}

}  // namespace

QString TZoom::Text() const {
    // Three significant digits: 1:3 reads 33.3%, 1:8 reads 12.5%.
    return QString::number(100.0 * In / Out, 'g', 3) + QLatin1Char('%');
}

bool IsZoomStep(TZoom Zoom) {
    for (const TZoom step : ZoomSteps)
        if (step == Zoom) return true;
    return false;
}

TZoom NextZoom(TZoom Zoom) {
    for (const TZoom step : ZoomSteps)
        if (Below(Zoom, step)) return step;
    return std::end(ZoomSteps)[-1];
}

TZoom PreviousZoom(TZoom Zoom) {
    TZoom previous = ZoomSteps[0];
    for (const TZoom step : ZoomSteps)
        if (Below(step, Zoom)) previous = step;
    return previous;
}

TZoom FittingZoom(TZoom Zoom, std::int64_t Width, std::int64_t Height, std::int64_t LimitWidth,
                  std::int64_t LimitHeight) {
    TZoom fitting = ZoomSteps[0];
    for (const TZoom step : ZoomSteps)
        if (!Below(Zoom, step) && step.Scale(Width) <= LimitWidth && step.Scale(Height) <= LimitHeight)
            fitting = step;
    return fitting;
}

}  // namespace zv
