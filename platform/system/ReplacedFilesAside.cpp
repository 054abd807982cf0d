#include "platform/system/ReplacedFilesAside.h"

#include <unistd.h>

#include "platform/system/ReplacementFile.h"

namespace zv {

namespace {

constexpr int Closers = 4;
constexpr std::size_t MostWaiting = 64;

TReplacedFilesAside* gAside = nullptr;

}  // namespace

TReplacedFilesAside::TReplacedFilesAside() {
    gAside = this;
    TReplacementFile::SetReplacedFileCloser(&Take);
}

TReplacedFilesAside::~TReplacedFilesAside() {
    TReplacementFile::SetReplacedFileCloser(nullptr);
    {
        const std::lock_guard<std::mutex> lock(FGuard);
        FEnding = true;
    }
    FWake.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
    gAside = nullptr;
}

void TReplacedFilesAside::Take(int Handle) noexcept {
    TReplacedFilesAside& aside = *gAside;
    bool queued = false;
    bool wake = false;
    std::size_t closers = 0;  // read under the guard
    try {
        const std::lock_guard<std::mutex> lock(aside.FGuard);
        closers = aside.FThreads.size();
        if (aside.FHandles.size() < MostWaiting) {
            // A closer that waits is woken; where every one is busy, one more starts, up to Closers, and
            // those busy take the handle in their turn.
            wake = aside.FIdle > 0;
            if (!wake && closers < std::size_t(Closers)) {
                aside.FThreads.emplace_back([&aside] { aside.CloseAsTheyCome(); });
                ++closers;
            }
            aside.FHandles.push_back(Handle);
            queued = true;
        }
    } catch (...) {  // no thread, or no room for the handle
        if (closers == 0) TReplacementFile::SetReplacedFileCloser(nullptr);
    }
    if (!queued)
        ::close(Handle);
    else if (wake)
        aside.FWake.notify_one();
}

void TReplacedFilesAside::CloseAsTheyCome() {
    std::unique_lock<std::mutex> lock(FGuard);
    for (;;) {
        ++FIdle;
        FWake.wait(lock, [this] { return FEnding || !FHandles.empty(); });
        --FIdle;
        if (FHandles.empty()) return;  // and ending
        const int handle = FHandles.front();
        FHandles.pop_front();
        lock.unlock();
        ::close(handle);
        lock.lock();
    }
}

}  // namespace zv
