#include "image/convert/MapJob.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "image/convert/Workers.h"

namespace zv {

namespace {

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
    const int due = Total > 0 ? int(Done * PaletteMappingSteps / Total) : PaletteMappingSteps;
    for (; Reported < due; ++Reported)
        Progress();
}

int MappingThreads(const TZvMapJob& Job, std::int64_t Pixels) {
    if (Job.Threads > 0) return Job.Threads;
    return int(std::clamp<std::int64_t>(Pixels / PixelsPerThread, 1, WorkerCount()));
}

void MapRowsInParallel(const TZvMapJob& Job, const std::function<void(std::int64_t)>& MapRow) {
    const std::int64_t rows = Job.Rows();
    const int threads = MappingThreads(Job, Job.Width() * rows);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<std::int64_t> finished{0};
    std::atomic<bool> stop{false};
    int reported = 0;
    const int tasks = int((rows + RowsPerTask - 1) / RowsPerTask);
    RunParts(
        tasks,
        [&](int Task) {
            if (stop.load(std::memory_order_relaxed)) return;
            const std::int64_t first = Task * RowsPerTask;
            const std::int64_t last = std::min(rows, first + RowsPerTask);
            for (std::int64_t y = first; y < last; ++y)
                MapRow(y);
            finished.fetch_add(last - first, std::memory_order_relaxed);
            if (std::this_thread::get_id() != caller) return;
            try {
                ReportRows(Job.Progress, finished.load(std::memory_order_relaxed), rows, reported);
            } catch (...) {
                stop.store(true, std::memory_order_relaxed);
                throw;
            }
        },
        threads);
    ReportRows(Job.Progress, rows, rows, reported);
}

}  // namespace zv
