#include "platform/system/LargeMemory.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zv {

namespace {

// Large memory is given back to the system by a thread of its own. Unmapping 36 MB takes 4 to 6 ms,
// which a conversion would otherwise spend releasing its source between the conversion and the save; the
// releasing thread does it while the save writes. The thread blocks every signal, so that no handler
// runs on it, and is never joined: at the process's end the system takes back what is left in any case.
// It unmaps one range at a time, the oldest first, and takes it off the queue only once it is unmapped.
class TReleaser {
  public:
    // Hands the unmapping to the thread, started on first use; false where it cannot take it (no thread,
    // no room in the queue), and the caller unmaps at once.
    bool Post(void* Memory, std::size_t Length) noexcept {
        std::unique_lock<std::mutex> lock(FGuard);
        if (!FStarted && !Start()) return false;
        try {
            FQueue.emplace_back(Memory, Length);
        } catch (...) {
            return false;
        }
        lock.unlock();
        FPosted.notify_one();
        return true;
    }

    // Waits until everything posted is unmapped.
    void Drain() noexcept {
        std::unique_lock<std::mutex> lock(FGuard);
        FDrained.wait(lock, [this] { return FQueue.empty(); });
    }

  private:
    bool Start() {
        static const bool forks = ::pthread_atfork(Prepare, Resume, InChild) == 0;
        if (FFailed || !forks) return false;  // without the fork handlers a child could wait forever
        sigset_t all, previous;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread([this] { Run(); }).detach();
            FStarted = true;
        } catch (...) {  // no thread, or no memory for one
            FFailed = true;
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return FStarted;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(FGuard);
        for (;;) {
            FPosted.wait(lock, [this] { return !FQueue.empty(); });
            const auto [memory, length] = FQueue.front();
            FUnmapping = true;
            lock.unlock();
            ::munmap(memory, length);
            lock.lock();
            FUnmapping = false;
            FQueue.pop_front();
            if (FQueue.empty()) FDrained.notify_all();
        }
    }

    // Around fork: the child has no releasing thread, and a condition variable that had a waiter is of
    // no use there, so the child releases what was posted at once, and everything after it as well. The
    // range the thread was unmapping as the process forked may be unmapped already, and its place taken
    // by another mapping: the child leaves it.
    static void Prepare();
    static void Resume();
    static void InChild();

    std::mutex FGuard;
    std::condition_variable FPosted;
    std::condition_variable FDrained;
    std::deque<std::pair<void*, std::size_t>> FQueue;
    bool FUnmapping = false;  // the front of the queue is being unmapped
    bool FStarted = false;
    bool FFailed = false;
};

// Never destroyed: its thread may still wait on it while the process ends.
TReleaser& Releaser() {
    static TReleaser* const releaser = new TReleaser;
    return *releaser;
}

void TReleaser::Prepare() {
    Releaser().FGuard.lock();
}

void TReleaser::Resume() {
    Releaser().FGuard.unlock();
}

void TReleaser::InChild() {
    TReleaser& releaser = Releaser();
    if (releaser.FUnmapping) releaser.FQueue.pop_front();
    for (const auto& [memory, length] : releaser.FQueue)
        ::munmap(memory, length);
    releaser.FQueue.clear();
    releaser.FUnmapping = false;
    releaser.FStarted = false;
    releaser.FFailed = true;
    releaser.FGuard.unlock();
}

void* MapAnonymous(std::size_t Length) {
    return ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

}  // namespace

std::size_t PageRounded(std::size_t Length) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (Length + page - 1) / page * page;
}

std::uint8_t* MapZeroedMemory(std::size_t Length) {
    void* memory = MapAnonymous(Length);
    // Memory given back but not yet unmapped still counts against the process's limits.
    if (memory == MAP_FAILED) {
        Releaser().Drain();
        memory = MapAnonymous(Length);
    }
    if (memory == MAP_FAILED) return nullptr;
#ifdef MADV_NOHUGEPAGE
    // Also where the system would give huge pages unasked.
    if (Length >= LargeMemoryThreshold) ::madvise(memory, Length, MADV_NOHUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(memory);
}

void UnmapMemory(void* Memory, std::size_t Length) {
    if (Length < LargeMemoryThreshold || !Releaser().Post(Memory, Length)) ::munmap(Memory, Length);
}

void PopulateMemory(void* Memory, std::size_t Bytes) {
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(Memory) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(Memory) + Bytes;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)Memory;
    (void)Bytes;
#endif
}

}  // namespace zv
