// Files shared out to worker processes: each process takes the next file not yet taken until none is
// left, and sends what became of it back to this one. Processes rather than threads, as the images of
// different files share nothing, and the pixel memory that every image maps and unmaps would make threads
// of one process wait for each other.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "cli/Files.h"
#include "cli/Report.h"

namespace zv::cli {

// What became of one file: its report, and its failure if it failed.
struct TFileOutcome {
    TFileReport Report;
    std::optional<TFailure> Failure;
};

// Runs Run(i, Outcome) for every i below Count in up to Workers processes, or in this one when Workers is
// 1 or no process can be started, and hands each outcome to Done in this process. Run fills the outcome's
// counts, verdict and failure; a file whose process ends before its outcome is known fails with a line
// saying so. A failure reaches Done as its file ends; so does every outcome with Prompt, while without it
// the outcomes of the files that ended well may reach Done only after the last file, which spares this
// process a wake-up a file.
void RunInWorkers(std::size_t Count, int Workers, bool Prompt,
                  const std::function<void(std::size_t, TFileOutcome&)>& Run,
                  const std::function<void(std::size_t, TFileOutcome&)>& Done);

}  // namespace zv::cli
