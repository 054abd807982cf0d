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
    try {
        const std::lock_guard<std::mutex> lock(aside.FGuard);
        if (aside.FThreads.empty())
            for (int t = 0; t < Closers; ++t)
                aside.FThreads.emplace_back([&aside] { aside.CloseAsTheyCome(); });
        if (aside.FHandles.size() < MostWaiting) {
            aside.FHandles.push_back(Handle);
            queued = true;
        }
    } catch (...) {  // no thread, or no room for the handle
        if (aside.FThreads.empty()) TReplacementFile::SetReplacedFileCloser(nullptr);
    }
    if (queued)
        aside.FWake.notify_one();
    else
        ::close(Handle);
}

void TReplacedFilesAside::CloseAsTheyCome() {
    std::unique_lock<std::mutex> lock(FGuard);
    for (;;) {
        FWake.wait(lock, [this] { return FEnding || !FHandles.empty(); });
        if (FHandles.empty()) return;  // and ending
        const int handle = FHandles.front();
        FHandles.pop_front();
        lock.unlock();
        ::close(handle);
        lock.lock();
    }
}

}  // namespace zv
