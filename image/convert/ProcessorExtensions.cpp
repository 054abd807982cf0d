/*
 * Decides whether a converter may take the loops of an instruction set, asking afresh at each call
 * whether the level is within a process-wide ceiling and the processor has it.
 */
#include "image/convert/ProcessorExtensions.h"

#include <atomic>

namespace zv {

namespace {

std::atomic<TProcessorLevel> Ceiling{TProcessorLevel::Avx512};

bool Allowed(TProcessorLevel Level) {
    // Compares enumerators, so TProcessorLevel must stay in ascending order.
    return Level <= Ceiling.load(std::memory_order_relaxed) && ProcessorHas(Level);
}

}  // namespace

bool ProcessorHas(TProcessorLevel Level) {
#if defined(__x86_64__)
    switch (Level) {
        case TProcessorLevel::Portable:
            return true;
        case TProcessorLevel::Sse41:
            return __builtin_cpu_supports("sse4.1");
        case TProcessorLevel::Avx2:
            return __builtin_cpu_supports("avx2");
        case TProcessorLevel::Avx512:
            // All four subsets are required, as the level promises each.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    }
    return false;
#else
    return Level == TProcessorLevel::Portable;
#endif
}

bool UseSse41() {
    return Allowed(TProcessorLevel::Sse41);
}

bool UseAvx2() {
    return Allowed(TProcessorLevel::Avx2);
}

bool UseAvx512Vbmi() {
    return Allowed(TProcessorLevel::Avx512);
}

// A ceiling above the processor's own level enables nothing more, since Allowed still asks
// ProcessorHas.
void LimitProcessorExtensions(TProcessorLevel Level) {
    Ceiling.store(Level, std::memory_order_relaxed);
}

}  // namespace zv
