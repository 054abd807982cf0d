// Runs a test body once for every level of instruction-set extensions that the processor has, down to the
// portable loops, so that every loop the converters may take on some machine is checked where it can be.
#pragma once

#include <gtest/gtest.h>

#include "image/convert/ProcessorExtensions.h"

namespace zv::test {

template <class TBody>
void ForEveryLoopKind(TBody Body) {
    struct TRestore {
        ~TRestore() { LimitProcessorExtensions(TProcessorLevel::Avx512); }
    } restore;
    constexpr const char* names[] = {"portable loops", "SSE4.1 loops", "AVX2 loops", "AVX-512 loops"};
    for (TProcessorLevel level : {TProcessorLevel::Avx512, TProcessorLevel::Avx2, TProcessorLevel::Sse41,
                                  TProcessorLevel::Portable}) {
        if (!ProcessorHas(level)) continue;
        SCOPED_TRACE(names[int(level)]);
        LimitProcessorExtensions(level);
        Body();
    }
}

}  // namespace zv::test
