#include "image/convert/Workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {

namespace {

// Below this many pixels a band costs less than starting a thread for it.
constexpr std::int64_t MinBandPixels = std::int64_t(1) << 18;

std::atomic<int> gWorkerLimit{0};

int AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int WorkerCount() {
    static const int processors = AvailableProcessors();
    const int limit = gWorkerLimit.load(std::memory_order_relaxed);
    return std::clamp(limit > 0 ? std::min(limit, processors) : processors, 1, MaxWorkers);
}

void SetWorkerLimit(int Limit) {
    gWorkerLimit.store(Limit, std::memory_order_relaxed);
}

void RunParts(int Parts, const std::function<void(int)>& Part, int Threads) {
    if (Parts <= 0) return;
    // The exception of the lowest part that failed: one kept however many parts there are.
    std::mutex errorGuard;
    int failedPart = Parts;
    std::exception_ptr error;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int p; (p = next.fetch_add(1)) < Parts;) {
            try {
                Part(p);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(errorGuard);
                if (p < failedPart) {
                    failedPart = p;
                    error = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> threads;
    const int helpers = std::min(Parts, Threads > 0 ? Threads : WorkerCount()) - 1;
    threads.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            // No thread (std::system_error) or no memory for its state (std::bad_alloc): the threads that
            // did start and this one share the parts, and every started thread is joined below.
            break;
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
    if (error) std::rethrow_exception(error);
}

int RowBandCount(std::int64_t Rows, std::int64_t Width) {
    return static_cast<int>(std::clamp<std::int64_t>(Rows * Width / MinBandPixels, 1, WorkerCount()));
}

void RunRowBands(std::int64_t Rows, int Bands,
                 const std::function<void(int, std::int64_t, std::int64_t)>& Band) {
    if (Bands <= 1) {
        Band(0, 0, Rows);
        return;
    }
    RunParts(Bands, [&](int b) { Band(b, Rows * b / Bands, Rows * (b + 1) / Bands); });
}

}  // namespace zv
