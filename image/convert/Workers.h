// Threads for the work that splits into parts whose results do not depend on each other (rows of a
// mapping, ranges of a table): the parts are fixed by the work alone, so that no byte of a result depends
// on how many threads ran them.
#pragma once

#include <cstdint>
#include <functional>

namespace zv {

inline constexpr int MaxWorkers = 8;

// The threads a job may use: the processors this process may run on, at most MaxWorkers and at most the
// limit a test has set.
int WorkerCount();
// Limits WorkerCount (0: no limit beyond the processors). For tests that compare results across counts.
void SetWorkerLimit(int Limit);

// Runs Part(0) to Part(Parts - 1), on up to Threads threads (0: WorkerCount), the calling thread among
// them; returns when all have finished. An exception of a part is raised again here, that of the lowest
// part that failed; when no thread can be started the calling thread runs every part.
void RunParts(int Parts, const std::function<void(int)>& Part, int Threads = 0);

// The bands in which rows of Width pixels are worth sharing out: one per worker, where every band is
// large enough to be worth a thread; otherwise 1.
int RowBandCount(std::int64_t Rows, std::int64_t Width);
// Runs Band(b, FirstRow, EndRow) for band b of Bands bands of about equal size over [0, Rows).
void RunRowBands(std::int64_t Rows, int Bands,
                 const std::function<void(int, std::int64_t, std::int64_t)>& Band);

}  // namespace zv
