#include "cli/FileWorkers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/system/ReplacedFilesAside.h"
#include "platform/system/ReplacementFile.h"

namespace zv::cli {

namespace {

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

// The counts of a report, as a message and a shared record hold them: bytes that only this program,
// on both sides, reads and writes.
struct TCounts {
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::int64_t Exact = 0;
    std::int64_t Changed = 0;
    double DistanceSum = 0;
    double WorstDistance = 0;
    std::bitset<256> IndicesUsed;
    std::int8_t Passed = -1;  // none, false or true: -1, 0 or 1
};
static_assert(std::is_trivially_copyable_v<TCounts>);

TCounts CountsOf(const TFileReport& Report) {
    TCounts counts;
    std::memset(static_cast<void*>(&counts), 0, sizeof counts);  // the padding too, which goes down the pipe
    counts.Width = Report.Width;
    counts.Height = Report.Height;
    counts.Exact = Report.Exact;
    counts.Changed = Report.Changed;
    counts.DistanceSum = Report.DistanceSum;
    counts.WorstDistance = Report.WorstDistance;
    counts.IndicesUsed = Report.IndicesUsed;
    counts.Passed = std::int8_t(Report.Passed ? *Report.Passed : -1);
    return counts;
}

void FillReport(const TCounts& Counts, TFileReport& Report) {
    Report.Width = Counts.Width;
    Report.Height = Counts.Height;
    Report.Exact = Counts.Exact;
    Report.Changed = Counts.Changed;
    Report.DistanceSum = Counts.DistanceSum;
    Report.WorstDistance = Counts.WorstDistance;
    Report.IndicesUsed = Counts.IndicesUsed;
    if (Counts.Passed >= 0) Report.Passed = Counts.Passed == 1;
}

// A message from a worker: its length (4 bytes), then the index of the file that ended (8 bytes) and its
// outcome.
std::string Message(std::size_t Index, const TFileOutcome& Outcome) {
    std::string body;
    Put(body, std::uint64_t(Index));
    Put(body, CountsOf(Outcome.Report));
    Put(body, std::uint8_t(Outcome.Failure ? 1 : 0));
    if (Outcome.Failure) {
        PutText(body, Outcome.Failure->File);
        PutText(body, Outcome.Failure->ClassName);
        PutText(body, Outcome.Failure->Message);
    }
    std::string message;
    Put(message, std::uint32_t(body.size()));
    return message + body;
}

void ReadOutcome(TMessageReader& In, TFileOutcome& Outcome) {
    FillReport(In.Get<TCounts>(), Outcome.Report);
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

// What the workers and this process share: the next file not yet taken, the file each worker works on,
// and the outcome of each file that ended without failure. A record is written by the worker that took
// its file and read here only once that worker has ended.
class TSharedRun {
  public:
    TSharedRun(std::size_t Files, int Workers)
        : FFiles(Files),
          FWorkers(std::size_t(std::max(Workers, 0))),
          FSize(RecordsAt() + Files * sizeof(TRecord)) {
        void* memory =
            ::mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        FMemory = static_cast<char*>(memory);  // zero-filled: nothing taken, worked on or ended
    }
    ~TSharedRun() { ::munmap(FMemory, FSize); }
    TSharedRun(const TSharedRun&) = delete;
    TSharedRun& operator=(const TSharedRun&) = delete;

    // The next file for Worker, which works on it from now on; Files or more when none is left.
    std::size_t Take(int Worker) {
        const std::size_t file = std::atomic_ref(Next()).fetch_add(1);
        std::atomic_ref(Current(Worker)).store(file + 1, std::memory_order_release);
        return file;
    }
    // The file Worker took last, which may have ended since; none when it has taken none or none was left.
    std::optional<std::size_t> WorkedOn(int Worker) {
        const std::size_t file = std::atomic_ref(Current(Worker)).load(std::memory_order_acquire);
        if (file == 0 || file > FFiles) return std::nullopt;
        return file - 1;
    }
    // File ended with Counts, in the worker that took it.
    void Ended(std::size_t File, const TCounts& Counts) {
        TRecord& record = Record(File);
        record.Counts = Counts;
        std::atomic_ref(record.Ended).store(1, std::memory_order_release);
    }
    // The counts of File once its worker has said that it ended, else nothing.
    std::optional<TCounts> EndedWith(std::size_t File) {
        TRecord& record = Record(File);
        if (std::atomic_ref(record.Ended).load(std::memory_order_acquire) == 0) return std::nullopt;
        return record.Counts;
    }

  private:
    struct TRecord {
        TCounts Counts;
        std::uint8_t Ended;  // read and written atomically
    };
    static constexpr std::size_t Slot = 64;  // a cache line each, so that no two workers write one

    std::size_t RecordsAt() const { return Slot * (1 + FWorkers); }
    // Read and written atomically, as are the others.
    std::size_t& Next() { return *reinterpret_cast<std::size_t*>(FMemory); }
    std::size_t& Current(int Worker) {
        return *reinterpret_cast<std::size_t*>(FMemory + Slot * (1 + std::size_t(Worker)));
    }
    TRecord& Record(std::size_t File) {
        return *reinterpret_cast<TRecord*>(FMemory + RecordsAt() + File * sizeof(TRecord));
    }

    std::size_t FFiles;
    std::size_t FWorkers;
    std::size_t FSize;
    char* FMemory = nullptr;
};

// What a run of many saves in one process keeps up while it lasts.
struct TManySaves {
    TReplacedFilesAside Aside;
    TReplacementFile::TFoldersRemembered Folders;
    TReplacementFile::TCleanupHandlersKept Handlers;
};

struct TWorker {
    pid_t Pid = -1;
    int Handle = -1;  // the reading end of its pipe
    std::string Received;
};

// The loop of worker Worker: files until none is left. A file's start is written into the shared
// memory, as is the outcome of a file that ended well, unless Prompt asks for it at once; a failure, which
// has its line to print, and a prompt outcome are sent on Handle and wake this process.
[[noreturn]] void WorkerLoop(TSharedRun& Shared, int Worker, std::size_t Count, bool Prompt, int Handle,
                             const std::function<void(std::size_t, TFileOutcome&)>& Run) {
    std::size_t i = Shared.Take(Worker);
    std::optional<TManySaves> saves;
    if (i < Count) saves.emplace();
    while (i < Count) {
        TFileOutcome outcome;
        Run(i, outcome);
        if (Prompt || outcome.Failure) {
            if (!WriteAll(Handle, Message(i, outcome))) break;
        } else {
            Shared.Ended(i, CountsOf(outcome.Report));
        }
        i = Shared.Take(Worker);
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
std::vector<TWorker> StartWorkers(int Count, TSharedRun& Shared, std::size_t Files, bool Prompt,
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
            WorkerLoop(Shared, w, Files, Prompt, ends[1], Run);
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
        TFileOutcome outcome;
        ReadOutcome(in, outcome);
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

void RunInWorkers(std::size_t Count, int Workers, bool Prompt,
                  const std::function<void(std::size_t, TFileOutcome&)>& Run,
                  const std::function<void(std::size_t, TFileOutcome&)>& Done) {
    std::vector<TWorker> workers;
    std::optional<TSharedRun> shared;
    if (Workers > 1 && Count > 1) {
        try {
            shared.emplace(Count, Workers);
        } catch (const std::bad_alloc&) {  // no room to share: the files are run here
        }
        if (shared) workers = StartWorkers(Workers, *shared, Count, Prompt, Run);
    }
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
    std::vector<int> statuses;
    int lastStatus = 0;
    for (TWorker& worker : workers) {
        if (worker.Handle >= 0) ::close(worker.Handle);
        int status = 0;
        while (::waitpid(worker.Pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (status != 0) lastStatus = status;
        statuses.push_back(status);
    }
    // The files that ended well without a message, then the one each worker was on when it ended.
    for (std::size_t i = 0; i < Count; ++i)
        if (!ended[i])
            if (const std::optional<TCounts> counts = shared->EndedWith(i)) {
                TFileOutcome outcome;
                FillReport(*counts, outcome.Report);
                done(i, outcome);
            }
    for (std::size_t w = 0; w < workers.size(); ++w)
        if (const std::optional<std::size_t> current = shared->WorkedOn(int(w))) {
            TFileOutcome lost;
            lost.Failure = LostFailure(statuses[w]);
            done(*current, lost);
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
