#include "image/convert/ProcessorExtensions.h"

#include <atomic>

namespace zv {

namespace {

std::atomic<bool> Allowed{true};

}  // namespace

bool UseSse41() {
#if defined(__x86_64__)
    return Allowed.load(std::memory_order_relaxed) && __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

bool UseAvx2() {
#if defined(__x86_64__)
    return Allowed.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool UseAvx512Vbmi() {
#if defined(__x86_64__)
    return Allowed.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

void AllowProcessorExtensions(bool Allow) {
    Allowed.store(Allow, std::memory_order_relaxed);
}

}  // namespace zv
