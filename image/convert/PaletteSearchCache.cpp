#include "image/convert/PaletteSearchCache.h"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <mutex>

namespace zv {

namespace {

struct TKey {
    std::array<std::uint8_t, 3 * MaxColorTableEntries> Colors{};
    std::bitset<MaxColorTableEntries> Allowed;
    TZvColorMetric Metric = zvcmRgb;
    bool operator==(const TKey&) const = default;
};

TKey KeyOf(const TZvPaletteColors& Palette, const std::bitset<MaxColorTableEntries>& Allowed,
           TZvColorMetric Metric) {
    TKey key;
    for (std::size_t i = 0; i < Palette.size(); ++i) {
        key.Colors[3 * i] = Palette[i].rgbRed;
        key.Colors[3 * i + 1] = Palette[i].rgbGreen;
        key.Colors[3 * i + 2] = Palette[i].rgbBlue;
    }
    key.Allowed = Allowed;
    key.Metric = Metric;
    return key;
}

std::mutex gGuard;
TKey gKey;
std::shared_ptr<const TZvPaletteSearch> gKept;

// The searches begun ahead and not yet made.
std::mutex gAheadGuard;
std::condition_variable gAheadDone;
int gAhead = 0;

void AheadEnded() {
    {
        const std::lock_guard<std::mutex> lock(gAheadGuard);
        --gAhead;
    }
    gAheadDone.notify_all();
}

// A fork waits for every search begun ahead, whether or not its thread has started on it, and for the
// one being made: a child gets them whole, and both guards free. The guard of the searches ahead stays
// held until the fork is done, so that none is begun in between. (Making a search takes no lock of
// another fork handler.)
void BeforeFork() {
    std::unique_lock<std::mutex> lock(gAheadGuard);
    gAheadDone.wait(lock, [] { return gAhead == 0; });
    gGuard.lock();
    lock.release();
}

void AfterFork() {
    gGuard.unlock();
    gAheadGuard.unlock();
}

// Registers the fork's handlers once; false where they could not be.
bool WaitForSearchesAtFork() {
    static const bool registered = ::pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;
    return registered;
}

}  // namespace

std::shared_ptr<const TZvPaletteSearch> PaletteSearchFor(const TZvPaletteColors& Palette,
                                                         const std::bitset<MaxColorTableEntries>& Allowed,
                                                         TZvColorMetric Metric) {
    const TKey key = KeyOf(Palette, Allowed, Metric);
    // Made under the lock: the images of a run that ask at once wait for the one search.
    const std::lock_guard<std::mutex> lock(gGuard);
    if (gKept == nullptr || !(key == gKey)) {
        gKept.reset();  // so that the old search and the new are not both kept while the new is made
        gKept = std::make_shared<const TZvPaletteSearch>(Palette, Allowed, Metric);
        gKey = key;
    }
    return gKept;
}

TZvPaletteSearchAhead::TZvPaletteSearchAhead(const TZvPaletteColors& Palette,
                                             const std::bitset<MaxColorTableEntries>& Allowed,
                                             TZvColorMetric Metric) {
    if (!WaitForSearchesAtFork()) {  // a fork meanwhile could leave a child without the search, or locked
        try {
            PaletteSearchFor(Palette, Allowed, Metric);
        } catch (...) {
        }
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(gAheadGuard);
        ++gAhead;
    }
    try {
        FThread = std::thread([Palette, Allowed, Metric] {
            try {
                PaletteSearchFor(Palette, Allowed, Metric);
            } catch (...) {
                // Met again, and reported, by the mapping's own PaletteSearchFor.
            }
            AheadEnded();
        });
    } catch (...) {
        AheadEnded();  // no thread: the mapping makes the search itself
    }
}

TZvPaletteSearchAhead::~TZvPaletteSearchAhead() {
    if (FThread.joinable()) FThread.join();
}

}  // namespace zv
