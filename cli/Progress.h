// Progress on standard error, as a bar redrawn in place or one line a report, printed only when the
// figure shown changes.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "image/ZvDIB.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/Streams.h"

namespace zv::cli {

// The style --progress asks for: "bar", "log" or "none"; by default a bar on a terminal.
std::string ProgressStyleOf(const std::string& Option);
// Whether Style shows any progress ("bar" or "log").
inline bool ShowsProgress(const std::string& Style) {
    return Style == "bar" || Style == "log";
}

// The handler of one image's progress reports in Style ("bar", "log"; nullptr for "none"). A report
// whose percentage is the one printed last is left out, except the start of a conversion.
TProgressEvent ProgressPrinter(const std::string& Style);

// Loads Name into Dib and saves Dib as Name as LoadInput and SaveOutput do, reporting to Progress (when
// set) how far reading and writing are, as the first and the second half of a bar under Message.
// Standard input and output are read and written without reports.
void LoadWithProgress(TZvDIB& Dib, const std::string& Name, const TProgressEvent& Progress,
                      const std::string& Message);
void SaveWithProgress(TZvDIB& Dib, const std::string& Name, const TProgressEvent& Progress,
                      const std::string& Message);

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
