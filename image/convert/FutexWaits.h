// Sleeping on a 32-bit word and waking its sleepers, with the system's futex directly: the library's
// waits spin and yield first, which costs more than it saves where every processor is busy. For the
// threads of one process.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace zv {

// Sleeps while Word holds Value (or until woken).
inline void WaitWhileEqual(std::atomic<std::uint32_t>& Word, std::uint32_t Value) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Value, nullptr, nullptr,
              0);
}

// Wakes every thread sleeping on Word.
inline void WakeAll(std::atomic<std::uint32_t>& Word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
              nullptr, 0);
}

}  // namespace zv
