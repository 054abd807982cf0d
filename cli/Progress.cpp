#include "cli/Progress.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace zv::cli {

namespace {

constexpr int BarWidth = 40;
const char BarFill[] = "########################################";

void PrintBar(const std::string& Label, int Filled, const std::string& Figure) {
    std::fprintf(stderr, "\r%s [%.*s%*s] %s", Label.c_str(), Filled, BarFill, BarWidth - Filled, "",
                 Figure.c_str());
}

}  // namespace

std::string ProgressStyleOf(const std::string& Option) {
    return Option.empty() ? (::isatty(2) ? "bar" : "none") : Option;
}

TProgressEvent ProgressPrinter(const std::string& Style) {
    if (Style != "log" && Style != "bar") return nullptr;
    // The percentage printed last, shared by the copies the image makes of the handler.
    auto last = std::make_shared<int>(-1);
    const bool log = Style == "log";
    return [log, last](TObject*, TProgressStage Stage, BYTE Percent, bool RedrawNow, const TRect&,
                       const std::string& Msg) {
        if (Stage != psStarting && Percent == *last) return;
        *last = Percent;
        if (log) {
            std::fprintf(stderr, "progress: %d %d %d %s\n", int(Stage), int(Percent), RedrawNow ? 1 : 0,
                         Msg.c_str());
            return;
        }
        PrintBar(Msg, Percent * BarWidth / 100, std::to_string(Percent) + "%");
        if (Stage == psEnding) std::fputc('\n', stderr);
    };
}

TFileProgress::TFileProgress(const std::string& Style, std::size_t Total) : FStyle(Style), FTotal(Total) {
    const std::lock_guard<std::mutex> lock(FGuard);
    Show();
}

void TFileProgress::FileDone() {
    const std::lock_guard<std::mutex> lock(FGuard);
    ++FDone;
    Show();
}

void TFileProgress::PrintLine(const std::string& Line) {
    const std::lock_guard<std::mutex> lock(FGuard);
    if (FBarShown) std::fputs("\r\x1b[K", stderr);  // the line goes where the bar was, the bar below it
    std::fputs(Line.c_str(), stderr);
    if (FBarShown) Show();
}

void TFileProgress::Finish() {
    const std::lock_guard<std::mutex> lock(FGuard);
    if (FBarShown) std::fputc('\n', stderr);
    FBarShown = false;
}

void TFileProgress::Show() {
    const std::string figure = std::to_string(FDone) + "/" + std::to_string(FTotal);
    if (FStyle == "log") {
        std::fprintf(stderr, "progress: files %s\n", figure.c_str());
    } else if (FStyle == "bar" && FTotal > 0) {
        PrintBar("ﾌｧｲﾙ", int(FDone * BarWidth / FTotal), figure);
        FBarShown = true;
    }
}

}  // namespace zv::cli
