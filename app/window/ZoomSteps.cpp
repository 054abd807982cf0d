#include "app/window/ZoomSteps.h"

#include <iterator>

namespace zv {

int NextZoom(int Zoom) {
    for (const int step : ZoomSteps)
        if (step > Zoom) return step;
    return std::end(ZoomSteps)[-1];
}

int PreviousZoom(int Zoom) {
    int previous = ZoomSteps[0];
    for (const int step : ZoomSteps)
        if (step < Zoom) previous = step;
    return previous;
}

int FittingZoom(int Zoom, std::int64_t Width, std::int64_t Height, std::int64_t Limit) {
    int fitting = 1;
    for (const int step : ZoomSteps)
        if (step <= Zoom && Width * step <= Limit && Height * step <= Limit) fitting = step;
    return fitting;
}

}  // namespace zv
