// The metrics:
// - rgb: (R1 - R2)² + (G1 - G2)² + (B1 - B2)², the channels as bytes.
// - weighted: 299 (R1 - R2)² + 587 (G1 - G2)² + 114 (B1 - B2)², the channels weighted by their share of
//   the luma (ITU-R BT.601), so that a step of green counts for five of blue.
// - oklab, cielab: the squared distance of the two colours in that space (CIELAB with the D65 white).
// - ciede2000: the CIEDE2000 colour difference, squared (the same order as the difference itself).
// Every value is computed in doubles in the order written here, the same for every pixel and entry.
#include "image/convert/ColorMetrics.h"

#include <algorithm>
#include <cmath>

namespace zv {

namespace {

// The linear light of an 8-bit sRGB value.
const std::array<double, 256>& LinearOf() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[std::size_t(i)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

double Square(double X) {
    return X * X;
}

TZvMetricColor RgbOf(int Red, int Green, int Blue) {
    return {{double(Red), double(Green), double(Blue)}};
}

double RgbDistance(const TZvMetricColor& A, const TZvMetricColor& B) {
    return Square(A.C[0] - B.C[0]) + Square(A.C[1] - B.C[1]) + Square(A.C[2] - B.C[2]);
}

double FirstSquared(const TZvMetricColor& A, const TZvMetricColor& B) {
    return Square(A.C[0] - B.C[0]);
}

// Green first: it has the largest weight, so the search sorts by it.
TZvMetricColor WeightedOf(int Red, int Green, int Blue) {
    return {{double(Green), double(Red), double(Blue)}};
}

double WeightedDistance(const TZvMetricColor& A, const TZvMetricColor& B) {
    return 587 * Square(A.C[0] - B.C[0]) + 299 * Square(A.C[1] - B.C[1]) + 114 * Square(A.C[2] - B.C[2]);
}

double WeightedBound(const TZvMetricColor& A, const TZvMetricColor& B) {
    return 587 * Square(A.C[0] - B.C[0]);
}

double LabFunction(double T) {
    constexpr double delta = 6.0 / 29.0;
    return T > delta * delta * delta ? std::cbrt(T) : T / (3 * delta * delta) + 4.0 / 29.0;
}

// The largest S_L of CIEDE2000 for lightness in 0 .. 100, rounded up: 1 + 0.015 * 2500 / sqrt(2520).
constexpr double MostLightnessScale = 1.7471;
// More than the rounding of the chroma and hue terms can take off below the lightness term.
constexpr double RoundingMargin = 1e-6;

double Ciede2000Bound(const TZvMetricColor& A, const TZvMetricColor& B) {
    return Square((A.C[0] - B.C[0]) / MostLightnessScale) - RoundingMargin;
}

// The lightness term of CIEDE2000, (dL / S_L)², computed as Ciede2000Squared computes it.
double LightnessTerm(double L1, double L2) {
    const double lBarP = (L1 + L2) / 2;
    const double sl = 1 + 0.015 * Square(lBarP - 50) / std::sqrt(20 + Square(lBarP - 50));
    const double dl = (L2 - L1) / sl;
    return dl * dl;
}

// The lightness term as the distance computes it, and a lower bound of the rest without a function of
// the angles. With c = dC' / S_C and h = dH' / S_H the rest is c² + h² + R_T c h. Then:
// - |R_T| is at most sin 60° R_C (the rotation is at most 30°), so the rest is at least
//   (1 - sin 60° R_C / 2)(c² + h²);
// - S_H is at least 1 and at most S_C (T < 3), so c² + h² is at least (dC'² + dH'²) / S_C², where
//   dC'² + dH'² is the squared distance of the two (a', b) points, (1 + G)² da² + db²;
// - C̄' is at most (1 + G) C̄, which bounds S_C and R_C from above.
// G, R_C and the rest are computed here with products for the powers, so each is widened by a margin far
// above their rounding before it enters the bound.
double Ciede2000Screen(const TZvMetricColor& A, const TZvMetricColor& B) {
    constexpr double pow25to7 = 6103515625.0;  // 25^7
    constexpr double sin60 = 0.8660255;        // rounded up
    constexpr double margin = 1e-9;
    auto seventh = [](double X) {
        const double x2 = X * X, x4 = x2 * x2;
        return x4 * x2 * X;
    };
    const double cBar =
        (std::sqrt(A.C[1] * A.C[1] + A.C[2] * A.C[2]) + std::sqrt(B.C[1] * B.C[1] + B.C[2] * B.C[2])) / 2;
    const double cBar7 = seventh(cBar);
    const double g = 0.5 * (1 - std::sqrt(cBar7 / (cBar7 + pow25to7)));
    const double mostCBarP = (1 + g + margin) * cBar;
    const double mostCBarP7 = seventh(mostCBarP);
    const double mostHalfRc = std::sqrt(mostCBarP7 / (mostCBarP7 + pow25to7)) + margin;
    const double mostSc = 1 + 0.045 * mostCBarP;
    const double da = (1 + std::max(0.0, g - margin)) * (A.C[1] - B.C[1]), db = A.C[2] - B.C[2];
    const double rest = std::max(0.0, 1 - sin60 * mostHalfRc) * (da * da + db * db) / (mostSc * mostSc);
    return LightnessTerm(A.C[0], B.C[0]) + rest * (1 - margin) - RoundingMargin;
}

}  // namespace

TZvMetricColor SrgbToOklab(int Red, int Green, int Blue) {
    const auto& linear = LinearOf();
    const double r = linear[std::size_t(Red)], g = linear[std::size_t(Green)], b = linear[std::size_t(Blue)];
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {{0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
             1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
             0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s}};
}

TZvMetricColor SrgbToCielab(int Red, int Green, int Blue) {
    const auto& linear = LinearOf();
    const double r = linear[std::size_t(Red)], g = linear[std::size_t(Green)], b = linear[std::size_t(Blue)];
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const double fx = LabFunction(x), fy = LabFunction(y), fz = LabFunction(z);
    return {{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)}};
}

double Ciede2000Squared(const TZvMetricColor& Lab1, const TZvMetricColor& Lab2) {
    constexpr double pi = 3.14159265358979323846;
    constexpr double degrees = 180 / pi;
    constexpr double pow25to7 = 6103515625.0;  // 25^7
    const double l1 = Lab1.C[0], a1 = Lab1.C[1], b1 = Lab1.C[2];
    const double l2 = Lab2.C[0], a2 = Lab2.C[1], b2 = Lab2.C[2];
    const double cBar = (std::sqrt(a1 * a1 + b1 * b1) + std::sqrt(a2 * a2 + b2 * b2)) / 2;
    const double cBar7 = std::pow(cBar, 7);
    const double g = 0.5 * (1 - std::sqrt(cBar7 / (cBar7 + pow25to7)));
    const double a1p = (1 + g) * a1, a2p = (1 + g) * a2;
    const double c1p = std::sqrt(a1p * a1p + b1 * b1), c2p = std::sqrt(a2p * a2p + b2 * b2);
    auto hue = [&](double B, double A) {
        if (B == 0 && A == 0) return 0.0;
        const double h = std::atan2(B, A) * degrees;
        return h < 0 ? h + 360 : h;
    };
    const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
    const double dCp = c2p - c1p;
    const bool achromatic = c1p * c2p == 0;
    double dhp = 0;
    if (!achromatic) {
        dhp = h2p - h1p;
        if (dhp > 180)
            dhp -= 360;
        else if (dhp < -180)
            dhp += 360;
    }
    const double dHp = 2 * std::sqrt(c1p * c2p) * std::sin(dhp / 2 / degrees);
    const double cBarP = (c1p + c2p) / 2;
    double hBarP = h1p + h2p;
    if (!achromatic) {
        if (std::fabs(h1p - h2p) <= 180)
            hBarP = (h1p + h2p) / 2;
        else if (h1p + h2p < 360)
            hBarP = (h1p + h2p + 360) / 2;
        else
            hBarP = (h1p + h2p - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos((hBarP - 30) / degrees) + 0.24 * std::cos(2 * hBarP / degrees) +
                     0.32 * std::cos((3 * hBarP + 6) / degrees) - 0.20 * std::cos((4 * hBarP - 63) / degrees);
    const double dTheta = 30 * std::exp(-Square((hBarP - 275) / 25));
    const double cBarP7 = std::pow(cBarP, 7);
    const double rc = 2 * std::sqrt(cBarP7 / (cBarP7 + pow25to7));
    const double sc = 1 + 0.045 * cBarP;
    const double sh = 1 + 0.015 * cBarP * t;
    const double rt = -std::sin(2 * dTheta / degrees) * rc;
    const double dc = dCp / sc, dh = dHp / sh;
    return LightnessTerm(l1, l2) + dc * dc + dh * dh + rt * dc * dh;
}

const std::array<TZvColorMetricRow, zvcmMetricCount>& ColorMetrics() {
    static const std::array<TZvColorMetricRow, zvcmMetricCount> metrics = {{
        {zvcmRgb, "rgb", "RGB（&R）", RgbOf, RgbDistance, FirstSquared, nullptr},
        {zvcmWeighted, "weighted", "重み付き RGB（&W）", WeightedOf, WeightedDistance, WeightedBound,
         nullptr},
        {zvcmOklab, "oklab", "Oklab（&O）", SrgbToOklab, RgbDistance, FirstSquared, nullptr},
        {zvcmCielab, "cielab", "CIELAB（&L）", SrgbToCielab, RgbDistance, FirstSquared, nullptr},
        {zvcmCiede2000, "ciede2000", "CIEDE2000（&E）", SrgbToCielab, Ciede2000Squared, Ciede2000Bound,
         Ciede2000Screen},
    }};
    return metrics;
}

const TZvColorMetricRow* FindColorMetric(TZvColorMetric Metric) {
    for (const TZvColorMetricRow& row : ColorMetrics())
        if (row.Metric == Metric) return &row;
    return nullptr;
}

const TZvColorMetricRow* FindColorMetric(std::string_view Word) {
    for (const TZvColorMetricRow& row : ColorMetrics())
        if (Word == row.Word) return &row;
    return nullptr;
}

}  // namespace zv
