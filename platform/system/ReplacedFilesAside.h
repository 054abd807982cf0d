// The files that a run of many saves replaces, closed off the saves' path.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {

// While it lives, the files that this process's replacements replace are closed, and so removed, on
// threads of its own, one more started whenever a file comes while every one is busy: a file system that
// discards the blocks it frees waits for the disk there, which would hold up the next save; several threads
// wait for several discards at once. Past a few dozen waiting, a handle is closed at once, so that no more
// stay open than that. Every handle is closed by the time it is destroyed; one at most lives in a process,
// and it outlives every save of the process made while it lives.
class TReplacedFilesAside {
  public:
    TReplacedFilesAside();
    ~TReplacedFilesAside();
    TReplacedFilesAside(const TReplacedFilesAside&) = delete;
    TReplacedFilesAside& operator=(const TReplacedFilesAside&) = delete;

  private:
    static void Take(int Handle) noexcept;
    void CloseAsTheyCome();

    std::mutex FGuard;
    std::condition_variable FWake;
    std::deque<int> FHandles;
    bool FEnding = false;
    int FIdle = 0;  // closers waiting for a handle
    std::vector<std::thread> FThreads;
};

}  // namespace zv
