// Progress on standard error, as a bar redrawn in place or one line a report, printed only when the
// figure shown changes.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "platform/graphics/Graphics.h"

namespace zv::cli {

// The style --progress asks for: "bar", "log" or "none"; by default a bar on a terminal.
std::string ProgressStyleOf(const std::string& Option);

// The handler of one image's progress reports in Style ("bar", "log"; nullptr for "none"). A report
// whose percentage is the one printed last is left out, except the start of a conversion.
TProgressEvent ProgressPrinter(const std::string& Style);

// Files done of all, for a run over many files; safe to call from several threads.
class TFileProgress {
  public:
    TFileProgress(const std::string& Style, std::size_t Total);
    // One more file is done.
    void FileDone();
    // Prints Line (a whole line) on standard error without breaking the bar.
    void PrintLine(const std::string& Line);
    // Ends the bar's line.
    void Finish();

  private:
    void Show();

    std::mutex FGuard;
    std::string FStyle;
    std::size_t FTotal;
    std::size_t FDone = 0;
    bool FBarShown = false;
};

}  // namespace zv::cli
