// The error-diffusion kernels, each with its published weights: how the error of a pixel is shared among
// the pixels after it in the scan.
#pragma once

#include <array>

namespace zv {

struct TZvDiffusionKernel {
    // The weights are of the error divided by Divisor. Weights[j][k + 2] goes to the pixel k places ahead
    // in the scan direction (behind for a negative k), j rows further down; on the pixel's own row only
    // k = 1 and 2 are used. Atkinson's weights sum to 6/8 of the error, the others' to the whole of it.
    int Divisor;
    int Weights[3][5];
};

// Floyd-Steinberg: 7 to the next pixel; 3, 5, 1 below.
inline constexpr TZvDiffusionKernel FloydSteinbergKernel{16,
                                                         {{0, 0, 0, 7, 0}, {0, 3, 5, 1, 0}, {0, 0, 0, 0, 0}}};
inline constexpr TZvDiffusionKernel AtkinsonKernel{8, {{0, 0, 0, 1, 1}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0}}};
inline constexpr TZvDiffusionKernel JarvisJudiceNinkeKernel{
    48, {{0, 0, 0, 7, 5}, {3, 5, 7, 5, 3}, {1, 3, 5, 3, 1}}};
inline constexpr TZvDiffusionKernel StuckiKernel{42, {{0, 0, 0, 8, 4}, {2, 4, 8, 4, 2}, {1, 2, 4, 2, 1}}};
inline constexpr TZvDiffusionKernel BurkesKernel{32, {{0, 0, 0, 8, 4}, {2, 4, 8, 4, 2}, {0, 0, 0, 0, 0}}};
inline constexpr TZvDiffusionKernel SierraKernel{32, {{0, 0, 0, 5, 3}, {2, 4, 5, 4, 2}, {0, 2, 3, 2, 0}}};
inline constexpr TZvDiffusionKernel Sierra2Kernel{16, {{0, 0, 0, 4, 3}, {1, 2, 3, 2, 1}, {0, 0, 0, 0, 0}}};
inline constexpr TZvDiffusionKernel SierraLiteKernel{4, {{0, 0, 0, 2, 0}, {0, 1, 1, 0, 0}, {0, 0, 0, 0, 0}}};

// How far a kernel reaches sideways: a row may run this many pixels behind the row above, and no closer.
inline constexpr int KernelReach = 2;

}  // namespace zv
