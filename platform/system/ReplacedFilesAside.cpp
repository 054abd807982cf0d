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
    TReplacementFile::RememberFolders(true);
}

TReplacedFilesAside::~TReplacedFilesAside() {
    TReplacementFile::RememberFolders(false);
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
    try {
        const std::lock_guard<std::mutex> lock(aside.FGuard);
        if (aside.FHandles.size() < MostWaiting) {
            // A closer that waits is woken; where every one is busy, one more starts, up to Closers, and
            // those busy take the handle in their turn.
            wake = aside.FIdle > 0;
            if (!wake && aside.FThreads.size() < std::size_t(Closers))
                aside.FThreads.emplace_back([&aside] { aside.CloseAsTheyCome(); });
            aside.FHandles.push_back(Handle);
            queued = true;
        }
    } catch (...) {  // no thread, or no room for the handle
        if (aside.FThreads.empty()) TReplacementFile::SetReplacedFileCloser(nullptr);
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
