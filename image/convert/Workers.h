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

// Runs Part(0) to Part(Parts - 1), on up to WorkerCount threads, the calling thread among them; returns
// when all have finished. An exception of a part is raised again here, that of the lowest part first;
// when no thread can be started the calling thread runs every part.
void RunParts(int Parts, const std::function<void(int)>& Part);

// Runs Band(FirstRow, EndRow) over [0, Rows) in bands of about equal size, one band per worker, where
// the image is large enough that a band is worth a thread; otherwise as one band on the calling thread.
void RunRowBands(std::int64_t Rows, std::int64_t Width,
                 const std::function<void(std::int64_t, std::int64_t)>& Band);

}  // namespace zv
