#include "cli/FileWorkers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/ReplacedFilesAside.h"
#include "platform/system/ReplacementFile.h"

namespace zv::cli {

namespace {

// A message from a worker: its length (4 bytes), then the file's index (8 bytes), then a byte that says
// whether the file starts (0) or has ended (1), and for an ended file its outcome.
enum : std::uint8_t { FileStarts = 0, FileEnded = 1 };

template <class T>
void Put(std::string& Out, const T& Value) {
    Out.append(reinterpret_cast<const char*>(&Value), sizeof Value);
}

void PutText(std::string& Out, const std::string& Text) {
    Put(Out, std::uint32_t(Text.size()));
    Out += Text;
}

class TMessageReader {
  public:
    TMessageReader(const char* Bytes, std::size_t Size) : FBytes(Bytes), FSize(Size) {}
    template <class T>
    T Get() {
        T value{};
        if (FAt + sizeof value <= FSize) std::memcpy(&value, FBytes + FAt, sizeof value);
        FAt += sizeof value;
        return value;
    }
    std::string GetText() {
        const std::size_t size = Get<std::uint32_t>();
        std::string text = FAt + size <= FSize ? std::string(FBytes + FAt, size) : std::string();
        FAt += size;
        return text;
    }

  private:
    const char* FBytes;
    std::size_t FSize;
    std::size_t FAt = 0;
};

std::string Message(std::size_t Index, std::uint8_t Kind, const TFileOutcome* Outcome) {
    std::string body;
    Put(body, std::uint64_t(Index));
    Put(body, Kind);
    if (Outcome != nullptr) {
        const TFileReport& r = Outcome->Report;
        Put(body, r.Width);
        Put(body, r.Height);
        Put(body, r.Exact);
        Put(body, r.Changed);
        Put(body, r.DistanceSum);
        Put(body, r.WorstDistance);
        for (std::size_t i = 0; i < r.IndicesUsed.size(); i += 8) {
            std::uint8_t bits = 0;
            for (std::size_t b = 0; b < 8; ++b)
                bits |= std::uint8_t(r.IndicesUsed[i + b] ? 1u << b : 0u);
            Put(body, bits);
        }
        Put(body, std::int8_t(r.Passed ? *r.Passed : -1));
        Put(body, std::uint8_t(Outcome->Failure ? 1 : 0));
        if (Outcome->Failure) {
            PutText(body, Outcome->Failure->File);
            PutText(body, Outcome->Failure->ClassName);
            PutText(body, Outcome->Failure->Message);
        }
    }
    std::string message;
    Put(message, std::uint32_t(body.size()));
    return message + body;
}

void ReadOutcome(TMessageReader& In, TFileOutcome& Outcome) {
    TFileReport& r = Outcome.Report;
    r.Width = In.Get<std::int64_t>();
    r.Height = In.Get<std::int64_t>();
    r.Exact = In.Get<std::int64_t>();
    r.Changed = In.Get<std::int64_t>();
    r.DistanceSum = In.Get<double>();
    r.WorstDistance = In.Get<double>();
    for (std::size_t i = 0; i < r.IndicesUsed.size(); i += 8) {
        const auto bits = In.Get<std::uint8_t>();
        for (std::size_t b = 0; b < 8; ++b)
            r.IndicesUsed[i + b] = (bits >> b & 1) != 0;
    }
    const auto passed = In.Get<std::int8_t>();
    if (passed >= 0) r.Passed = passed == 1;
    if (In.Get<std::uint8_t>() != 0) {
        TFailure failure;
        failure.File = In.GetText();
        failure.ClassName = In.GetText();
        failure.Message = In.GetText();
        Outcome.Failure = failure;
    }
}

bool WriteAll(int Handle, const std::string& Bytes) {
    for (std::size_t at = 0; at < Bytes.size();) {
        const ssize_t put = ::write(Handle, Bytes.data() + at, Bytes.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += std::size_t(put);
    }
    return true;
}

// The next file not yet taken, in memory every worker shares.
class TSharedCounter {
  public:
    TSharedCounter() {
        void* memory = ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        FNext = new (memory) std::atomic<std::size_t>(0);
    }
    ~TSharedCounter() { ::munmap(FNext, sizeof *FNext); }
    TSharedCounter(const TSharedCounter&) = delete;
    TSharedCounter& operator=(const TSharedCounter&) = delete;
    std::size_t Take() { return FNext->fetch_add(1); }

  private:
    std::atomic<std::size_t>* FNext;
};

// While it lives, the handlers that clean up after a save stay installed between this process's saves.
class TCleanupHandlersKept {
  public:
    TCleanupHandlersKept() { TReplacementFile::KeepCleanupHandlers(true); }
    ~TCleanupHandlersKept() { TReplacementFile::KeepCleanupHandlers(false); }
    TCleanupHandlersKept(const TCleanupHandlersKept&) = delete;
    TCleanupHandlersKept& operator=(const TCleanupHandlersKept&) = delete;
};

// What a run of many saves in one process keeps up while it lasts.
struct TManySaves {
    TReplacedFilesAside Aside;
    TCleanupHandlersKept Handlers;
};

struct TWorker {
    pid_t Pid = -1;
    int Handle = -1;  // the reading end of its pipe
    std::string Received;
    std::size_t Current = 0;  // the file it started last, while Busy
    bool Busy = false;
};

// The loop of a worker process: files until none is left, each outcome sent on Handle together with the
// start of the next file, so that this process wakes once a file.
[[noreturn]] void WorkerLoop(TSharedCounter& Counter, std::size_t Count, int Handle,
                             const std::function<void(std::size_t, TFileOutcome&)>& Run) {
    std::size_t i = Counter.Take();
    if (i < Count && !WriteAll(Handle, Message(i, FileStarts, nullptr))) ::_exit(0);
    std::optional<TManySaves> saves;
    if (i < Count) saves.emplace();
    while (i < Count) {
        TFileOutcome outcome;
        Run(i, outcome);
        const std::size_t next = Counter.Take();
        std::string messages = Message(i, FileEnded, &outcome);
        if (next < Count) messages += Message(next, FileStarts, nullptr);
        if (!WriteAll(Handle, messages)) break;
        i = next;
    }
    saves.reset();
    ::_exit(0);  // nothing of this process's own is flushed or destroyed: it all belongs to the parent
}

// Holds the workers back until every one has been started: a worker that went straight to work could
// take the processor from this process, which would then start the next ones late. Each worker waits for
// the end of the pipe, which comes when this process closes its writing end, the workers' copies being
// closed by each one as it starts.
class TStartingGate {
  public:
    TStartingGate() {
        if (::pipe2(FEnds, O_CLOEXEC) != 0) FEnds[0] = FEnds[1] = -1;
    }
    ~TStartingGate() { Open(); }
    TStartingGate(const TStartingGate&) = delete;
    TStartingGate& operator=(const TStartingGate&) = delete;

    // In a worker: waits until the gate is open (or, without a gate, goes on at once).
    void Wait() {
        if (FEnds[0] < 0) return;
        ::close(FEnds[1]);
        char byte;
        while (::read(FEnds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(FEnds[0]);
    }
    // In this process: lets every worker go.
    void Open() {
        for (int& end : FEnds) {
            if (end >= 0) ::close(end);
            end = -1;
        }
    }

  private:
    int FEnds[2];
};

// Starts up to Count workers; fewer when no more processes can be made.
std::vector<TWorker> StartWorkers(int Count, TSharedCounter& Counter, std::size_t Files,
                                  const std::function<void(std::size_t, TFileOutcome&)>& Run) {
    std::vector<TWorker> workers;
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t parent = ::getpid();
    TStartingGate gate;
    for (int w = 0; w < Count; ++w) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) break;
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            break;
        }
        if (pid == 0) {
            // A worker ends with the run: a killed zvdib leaves no process behind that goes on writing.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::close(ends[0]);
            for (const TWorker& other : workers)
                ::close(other.Handle);
            gate.Wait();
            WorkerLoop(Counter, Files, ends[1], Run);
        }
        ::close(ends[1]);
        TWorker worker;
        worker.Pid = pid;
        worker.Handle = ends[0];
        workers.push_back(worker);
    }
    gate.Open();
    return workers;
}

// The messages complete in Worker's bytes received so far, handed on; the rest is kept.
void TakeMessages(TWorker& Worker, const std::function<void(std::size_t, TFileOutcome&)>& Done) {
    std::size_t at = 0;
    while (Worker.Received.size() - at >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, Worker.Received.data() + at, 4);
        if (Worker.Received.size() - at - 4 < length) break;
        TMessageReader in(Worker.Received.data() + at + 4, length);
        at += 4 + length;
        const auto index = std::size_t(in.Get<std::uint64_t>());
        if (in.Get<std::uint8_t>() == FileStarts) {
            Worker.Current = index;
            Worker.Busy = true;
            continue;
        }
        TFileOutcome outcome;
        ReadOutcome(in, outcome);
        Worker.Busy = false;
        Done(index, outcome);
    }
    Worker.Received.erase(0, at);
}

// The failure of a file whose worker ended, by Status, before it sent the file's outcome.
TFailure LostFailure(int Status) {
    const std::string how = WIFSIGNALED(Status) ? "ｼｸﾞﾅﾙ " + std::to_string(WTERMSIG(Status))
                                                : "終了ｺｰﾄﾞ " + std::to_string(WEXITSTATUS(Status));
    return TFailure{"", "", "作業ﾌﾟﾛｾｽが異常終了: " + how};
}

}  // namespace

void RunInWorkers(std::size_t Count, int Workers, const std::function<void(std::size_t, TFileOutcome&)>& Run,
                  const std::function<void(std::size_t, TFileOutcome&)>& Done) {
    std::vector<TWorker> workers;
    TSharedCounter counter;
    if (Workers > 1 && Count > 1) workers = StartWorkers(Workers, counter, Count, Run);
    if (workers.empty()) {
        std::optional<TManySaves> saves;
        if (Count > 1) saves.emplace();
        for (std::size_t i = 0; i < Count; ++i) {
            TFileOutcome outcome;
            Run(i, outcome);
            Done(i, outcome);
        }
        return;
    }

    std::vector<bool> ended(Count);
    const auto done = [&](std::size_t Index, TFileOutcome& Outcome) {
        if (Index >= Count || ended[Index]) return;
        ended[Index] = true;
        Done(Index, Outcome);
    };
    for (std::size_t open = workers.size(); open > 0;) {
        std::vector<pollfd> polled;
        for (const TWorker& worker : workers)
            if (worker.Handle >= 0) polled.push_back(pollfd{worker.Handle, POLLIN, 0});
        if (::poll(polled.data(), nfds_t(polled.size()), -1) < 0 && errno != EINTR) break;
        for (const pollfd& p : polled) {
            if (p.revents == 0) continue;
            for (TWorker& worker : workers) {
                if (worker.Handle != p.fd) continue;
                char buffer[1 << 16];
                const ssize_t got = ::read(worker.Handle, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got > 0) {
                    worker.Received.append(buffer, std::size_t(got));
                    TakeMessages(worker, done);
                    continue;
                }
                ::close(worker.Handle);
                worker.Handle = -1;
                --open;
            }
        }
    }
    int lastStatus = 0;
    for (TWorker& worker : workers) {
        if (worker.Handle >= 0) ::close(worker.Handle);
        int status = 0;
        while (::waitpid(worker.Pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (status != 0) lastStatus = status;
        if (worker.Busy) {
            TFileOutcome lost;
            lost.Failure = LostFailure(status);
            done(worker.Current, lost);
        }
    }
    // A file taken by a worker that ended before it said so.
    for (std::size_t i = 0; i < Count; ++i)
        if (!ended[i]) {
            TFileOutcome lost;
            lost.Failure = LostFailure(lastStatus);
            done(i, lost);
        }
}

}  // namespace zv::cli
