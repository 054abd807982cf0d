// Error diffusion onto a palette with any kernel of DiffusionKernels.h.
#pragma once

#include "image/convert/DiffusionKernels.h"
#include "image/convert/MapJob.h"

namespace zv {

// Maps the job's rows with Kernel; see ErrorDiffusion.cpp for the arithmetic and the order.
void DiffuseImage(const TZvMapJob& Job, const TZvDiffusionKernel& Kernel);

}  // namespace zv
