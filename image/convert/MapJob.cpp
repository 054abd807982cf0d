/*
 * Turns pixels of the source's memory rows into blue, green, red bytes with transparency marks,
 * and shares the rows of a mapping job among threads. The row loop sizes its worker count from the
 * job, cuts the rows into tasks and hands these out through one atomic counter per band. A shared
 * count of finished rows drives the progress steps, which the calling thread alone reports.
 */
#include "image/convert/MapJob.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "image/convert/Workers.h"

namespace zv {

namespace {

// The task counters, the stop flag and progress are touched once per task, not once per row.
constexpr std::int64_t RowsPerTask = 16;
constexpr std::int64_t PixelsPerThread = 1 << 16;  // smaller images are mapped on the calling thread

}  // namespace

void ReadColours(const TZvDIBRecord& Source, std::int64_t Y, std::int64_t X, std::int64_t Count,
                 std::uint8_t* Colours) {
    const int bitCount = Source.Header.biBitCount;
    const std::uint8_t* row = Source.Bits + Y * LineSize(Source.Header.biWidth, bitCount);
    if (bitCount == 24) {
        std::copy(row + 3 * X, row + 3 * (X + Count), Colours);
        return;
    }
    for (std::int64_t x = X; x < X + Count; ++x) {
        // Pixel 5 at 4 bits is the low nibble of byte 2; pixel 10 at 1 bit is bit 5 of byte 1. Any
        // depth other than 24, 8 or 4 is read as 1 bit.
        const int index = bitCount == 8   ? row[x]
                          : bitCount == 4 ? (row[x / 2] >> (4 * (~x & 1))) & 0x0F  // the high nibble first
                                          : (row[x / 8] >> (7 - (x & 7))) & 1;
        const RGBQUAD& c = Source.Colors[index];
        *Colours++ = c.rgbBlue;
        *Colours++ = c.rgbGreen;
        *Colours++ = c.rgbRed;
    }
}

void ReadTransparency(const TZvMapJob& Job, std::int64_t Y, std::int64_t X, std::int64_t Count,
                      const std::uint8_t* Colours, std::uint8_t* Transparent) {
    for (std::int64_t n = 0; n < Count; ++n) {
        const std::uint8_t* c = Colours + 3 * n;
        const std::int32_t packed = c[0] | c[1] << 8 | c[2] << 16;
        Transparent[n] =
            (Job.Key >= 0 && packed == Job.Key) ||
            (Job.Mask != nullptr && Job.Mask->IsTransparent(std::int32_t(X + n), std::int32_t(Y)));
    }
}

void ReportRows(const TProgressStep& Progress, std::int64_t Done, std::int64_t Total, int& Reported) {
    // Rounded down, so the last step falls due only when all rows are done; with no rows every
    // step is due at once.
    const int due = Total > 0 ? int(Done * PaletteMappingSteps / Total) : PaletteMappingSteps;
    for (; Reported < due; ++Reported)
        Progress();
}

int MappingThreads(const TZvMapJob& Job, std::int64_t Pixels) {
    if (Job.Threads > 0) return Job.Threads;
    // A million pixels ask for 15 threads, if WorkerCount() allows as many.
    return int(std::clamp<std::int64_t>(Pixels / PixelsPerThread, 1, WorkerCount()));
}

int MappingWorkers(const TZvMapJob& Job) {
    // Rounded up: 40 rows make 3 tasks, so more than 3 workers would find nothing to do. The
    // result is at least 1 even without rows, which the division in bandStart relies on.
    const std::int64_t tasks = (Job.Rows() + RowsPerTask - 1) / RowsPerTask;
    return int(std::clamp<std::int64_t>(tasks, 1, MappingThreads(Job, Job.Width() * Job.Rows())));
}

void MapRowsInParallel(const TZvMapJob& Job, const std::function<void(std::int64_t, int)>& MapRow) {
    const std::int64_t rows = Job.Rows();
    const int workers = MappingWorkers(Job);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::int64_t> finished{0};
    std::atomic<bool> stop{false};
    int reported = 0;
    // Each worker takes the tasks of a band of its own in order, then helps with the other bands from
    // where they have got to: the rows a worker maps lie together (their colours alike, its fresh result
    // pages away from the others'), and no worker idles while tasks remain.
    const int tasks = int((rows + RowsPerTask - 1) / RowsPerTask);
    // Ten tasks for four workers start the bands at 0, 2, 5 and 7; band 4 would start at 10, the
    // end of the last.
    auto bandStart = [&](int Band) { return int(std::int64_t(tasks) * Band / workers); };
    const std::unique_ptr<std::atomic<int>[]> next(new std::atomic<int>[std::size_t(workers)]);
    for (int band = 0; band < workers; ++band)
        next[std::size_t(band)].store(bandStart(band), std::memory_order_relaxed);
    RunParts(
        workers,
        [&](int Worker) {
            for (int k = 0; k < workers; ++k) {
                const int band = (Worker + k) % workers;
                // The atomic increment gives each task to one worker only. A counter may run past
                // its band's end, but the comparison turns those numbers away.
                for (int task; !stop.load(std::memory_order_relaxed) &&
                               (task = next[std::size_t(band)].fetch_add(1, std::memory_order_relaxed)) <
                                   bandStart(band + 1);) {
                    const std::int64_t first = task * RowsPerTask;
                    const std::int64_t last = std::min(rows, first + RowsPerTask);
                    for (std::int64_t y = first; y < last; ++y)
                        MapRow(y, Worker);
                    finished.fetch_add(last - first, std::memory_order_relaxed);
                    // Keeping to one thread lets reported go without a lock.
                    if (std::this_thread::get_id() != caller) continue;
                    try {
                        ReportRows(Job.Progress, finished.load(std::memory_order_relaxed), rows, reported);
                    } catch (...) {
                        // Set before the exception leaves, so the other workers quit before their
                        // next task.
                        stop.store(true, std::memory_order_relaxed);
                        throw;
                    }
                }
            }
        },
        workers);
    // Other workers may finish rows after the caller's last report; this makes up the remaining
    // steps.
    ReportRows(Job.Progress, rows, rows, reported);
}

void MapRowsInParallel(const TZvMapJob& Job, const std::function<void(std::int64_t)>& MapRow) {
    MapRowsInParallel(Job, [&](std::int64_t Y, int) { MapRow(Y); });
}

}  // namespace zv
