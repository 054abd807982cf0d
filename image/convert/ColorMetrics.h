// The colour metrics: one row each, read by the mapping, the command line, the window's menu and the
// tests. A metric converts a colour once (Convert) and measures two converted colours (Distance); the
// nearest palette entry is the one of least Distance, the lowest index of equals.
#pragma once

#include <array>
#include <string_view>

#include "image/storage/PaletteColors.h"

namespace zv {

// A colour in a metric's own coordinates. C[0] is the coordinate the search sorts by: Bound(a, b) depends
// only on |a.C[0] - b.C[0]|, grows with it, and is never more than Distance(a, b) as computed.
struct TZvMetricColor {
    double C[3];
};

struct TZvColorMetricRow {
    TZvColorMetric Metric;
    const char* Word;     // the command line's word
    const char* Caption;  // the window's menu item
    TZvMetricColor (*Convert)(int Red, int Green, int Blue);
    double (*Distance)(const TZvMetricColor& Colour, const TZvMetricColor& Entry);
    double (*Bound)(const TZvMetricColor& Colour, const TZvMetricColor& Entry);
    // A quicker bound for one pair, never more than Distance either; nullptr when there is none.
    double (*Screen)(const TZvMetricColor& Colour, const TZvMetricColor& Entry);
};

// Every metric, in the order of TZvColorMetric (squared RGB first).
const std::array<TZvColorMetricRow, zvcmMetricCount>& ColorMetrics();
const TZvColorMetricRow* FindColorMetric(TZvColorMetric Metric);
const TZvColorMetricRow* FindColorMetric(std::string_view Word);

// The conversions the metrics share, from 8-bit sRGB (D65).
TZvMetricColor SrgbToOklab(int Red, int Green, int Blue);
TZvMetricColor SrgbToCielab(int Red, int Green, int Blue);
// CIEDE2000 (kL = kC = kH = 1) of two CIELAB colours, squared.
double Ciede2000Squared(const TZvMetricColor& Lab1, const TZvMetricColor& Lab2);

}  // namespace zv
