// Runs a test body once with the converters' loops for the processor's instruction-set extensions and once
// with their portable loops, so that both are checked on any machine.
#pragma once

#include <gtest/gtest.h>

#include "image/convert/ProcessorExtensions.h"

namespace zv::test {

template <class TBody>
void ForEveryLoopKind(TBody Body) {
    struct TRestore {
        ~TRestore() { AllowProcessorExtensions(true); }
    } restore;
    for (bool extensions : {true, false}) {
        SCOPED_TRACE(extensions ? "extension loops" : "portable loops");
        AllowProcessorExtensions(extensions);
        Body();
    }
}

}  // namespace zv::test
