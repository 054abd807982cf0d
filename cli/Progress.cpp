/*
 * Turns bytes moved and files finished into figures on standard error. For one image, a stream
 * wrapped around the file reports to a handler after each chunk: loading fills 0 to 50 percent and
 * saving the rest, so the two are meant to run in that order with the same handler. For many
 * files, a counter under a mutex redraws its own bar and lets whole lines through above it.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/Language.h"
#include "cli/Files.h"
#include "image/storage/DIBErrors.h"
#include "platform/system/ReplacementFile.h"

namespace zv::cli {

namespace {

constexpr int BarWidth = 40;
const char BarFill[] = "########################################";

void PrintBar(const std::string& Label, int Filled, const std::string& Figure) {
    // The precision cuts BarFill to Filled marks and the padded empty string makes up the width:
    // Filled 10 gives 10 marks and 30 spaces. Filled must stay within 0 to BarWidth. Without a
    // newline, the next "\r" draws over this bar.
    std::fprintf(stderr, "\r%s [%.*s%*s] %s", Label.c_str(), Filled, BarFill, BarWidth - Filled, "",
                 Figure.c_str());
}

// Passes everything to Inner, moving bytes in chunks and reporting after each how far it is through
// Total bytes, as the percentages From to To.
class TProgressStream : public TStream {
  public:
    // Progress and Message are kept by reference and must outlive the stream. Total is raised to
    // at least 1 because Move divides by it.
    TProgressStream(TStream& Inner, std::int64_t Total, int From, int To, const TProgressEvent& Progress,
                    const std::string& Message)
        : FInner(Inner),
          FTotal(std::max<std::int64_t>(Total, 1)),
          FFrom(From),
          FTo(To),
          FProgress(Progress),
          FMessage(Message) {}

    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        return Move(Count, [&](std::int64_t At, std::int64_t Size) {
            return FInner.Read(static_cast<std::uint8_t*>(Buffer) + At, Size);
        });
    }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        return Move(Count, [&](std::int64_t At, std::int64_t Size) {
            return FInner.Write(static_cast<const std::uint8_t*>(Buffer) + At, Size);
        });
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        return FInner.Seek(Offset, Origin);
    }

    void Report(TProgressStage Stage, int Percent) {
        FProgress(nullptr, Stage, BYTE(Percent), Stage == psEnding, TRect{}, FMessage);
    }

  private:
    static constexpr std::int64_t Chunk = std::int64_t(4) << 20;

    // Returns the bytes moved, fewer than Count when Inner gives out early. FDone adds up all
    // bytes moved and Seek does not lower it, so bytes read twice count twice; the cap at FTotal
    // keeps the figure within To. With 10 MiB to load as 0 to 50, the 4 MiB chunks report 20, 40
    // and 50.
    template <class TMoveChunk>
    std::int64_t Move(std::int64_t Count, const TMoveChunk& MoveChunk) {
        std::int64_t moved = 0;
        while (moved < Count) {
            const std::int64_t got = MoveChunk(moved, std::min(Chunk, Count - moved));
            if (got <= 0) break;
            moved += got;
            FDone += got;
            // 100 is left to the end.
            Report(psRunning, std::min(99, FFrom + int(std::min(FDone, FTotal) * (FTo - FFrom) / FTotal)));
        }
        return moved;
    }

    TStream& FInner;
    std::int64_t FTotal;
    std::int64_t FDone = 0;
    int FFrom;
    int FTo;
    const TProgressEvent& FProgress;
    const std::string& FMessage;
};

}  // namespace

void LoadWithProgress(TZvDIB& Dib, const std::string& Name, const TProgressEvent& Progress,
                      const std::string& Message) {
    if (!Progress || Name == "-") return LoadInput(Dib, Name);
    OnFile(Name, [&] {
        TFileStream file(Name, fmOpenRead);
        TProgressStream in(file, file.GetSize(), 0, 50, Progress, Message);
        in.Report(psStarting, 0);
        try {
            Dib.LoadFromStream(in);
        } catch (const EZvDIBInvalidDIBFile& e) {
            // Thrown again as the same class, so the failure keeps its class name and only the
            // message grows. No psEnding is reported after a load, since the bar goes on into the
            // save.
            throw EZvDIBInvalidDIBFile(e.Message() + ForeignFormatNote(Name));
        }
    });
}

void SaveWithProgress(TZvDIB& Dib, const std::string& Name, const TProgressEvent& Progress,
                      const std::string& Message) {
    if (!Progress || Name == "-") return SaveOutput(Dib, Name);
    OnFile(Name, [&] {
        const TZvDIBRecord& record = Dib.InternalDIB()->FDIB;
        // The size of an uncompressed bitmap: 100 by 100 pixels at 8 bits with 256 colours make 54
        // + 1024 + 10000 = 11078. For a PNG it is only an estimate, which the cap at 99 and the
        // final report absorb.
        const std::int64_t size = FileHeaderSize + InfoHeaderSize + 4 * std::int64_t(record.Header.biClrUsed);
        TReplacementFile file(Name);
        TProgressStream out(file.Stream(), size + record.Size, 50, 100, Progress, Message);
        Dib.SaveToStream(out, OutputFormatFor(Name));
        // The end is reported only after the commit, so a failed save never shows 100 percent.
        file.Commit();
        out.Report(psEnding, 100);
    });
}

std::string ProgressStyleOf(const std::string& Option) {
    return Option.empty() ? (::isatty(2) ? "bar" : "none") : Option;
}

TProgressEvent ProgressPrinter(const std::string& Style) {
    if (!ShowsProgress(Style)) return nullptr;
    // The percentage printed last, shared by the copies the image makes of the handler.
    auto last = std::make_shared<int>(-1);
    const bool log = Style == "log";
    return [log, last](TObject*, TProgressStage Stage, BYTE Percent, bool RedrawNow, const TRect&,
                       const std::string& Msg) {
        // A start is let through even at the percentage printed last, so a second conversion with
        // the same handler shows its beginning.
        if (Stage != psStarting && Percent == *last) {
            if (Stage == psEnding && !log) std::fputc('\n', stderr);  // the bar's line ends all the same
            return;
        }
        *last = Percent;
        if (log) {
            std::fprintf(stderr, "progress: %d %d %d %s\n", int(Stage), int(Percent), RedrawNow ? 1 : 0,
                         Msg.c_str());
            return;
        }
        // 37 percent fills 37 * 40 / 100 = 14 marks.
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
    // Returns to the first column and erases the bar. Line must end in a newline, or the redrawn
    // bar would overwrite it.
    if (FBarShown) std::fputs("\r\x1b[K", stderr);  // the line goes where the bar was, the bar below it
    std::fputs(Line.c_str(), stderr);
    if (FBarShown) Show();
}

void TFileProgress::Finish() {
    const std::lock_guard<std::mutex> lock(FGuard);
    if (FBarShown) std::fputc('\n', stderr);
    // Cleared so that a later PrintLine neither erases nor redraws the finished bar.
    FBarShown = false;
}

// The caller must hold FGuard: PrintLine calls this with the lock taken, and locking a std::mutex
// twice on one thread is undefined.
void TFileProgress::Show() {
    if (!ShowsProgress(FStyle)) return;
    const std::string figure = std::to_string(FDone) + "/" + std::to_string(FTotal);
    if (FStyle == "log") {
        std::fprintf(stderr, "progress: files %s\n", figure.c_str());
    } else if (FTotal > 0) {
        // 3 of 8 files fill 3 * 40 / 8 = 15 marks. More FileDone calls than FTotal would overfill
        // the bar.
        PrintBar(Tr("ﾌｧｲﾙ"), int(FDone * BarWidth / FTotal), figure);
        FBarShown = true;
    }
}

}  // namespace zv::cli
