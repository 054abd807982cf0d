#include "cli/Batch.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>

#include "app/Language.h"
#include "app/PaletteFile.h"
#include "cli/FileWorkers.h"
#include "cli/Files.h"
#include "cli/Progress.h"
#include "image/convert/Workers.h"
#include "image/storage/DIBErrors.h"
#include "image/storage/ImageFormats.h"
#include "image/storage/PixelMemory.h"
#include "platform/system/GlobalMemory.h"

namespace zv::cli {

const std::vector<TOptionRule> BatchOptions = {
    {"--outdir", "DIR", "write each output into DIR under its input's name (many inputs)"},
    {"--files-from", "FILE", "more inputs, one name a line in FILE (- for standard input)"},
    {"--null", "", "names in the --files-from list end with NUL, as find -print0 writes"},
};

const std::vector<TOptionRule> FileListOptions = {BatchOptions[1], BatchOptions[2]};

const std::vector<TOptionRule> ReportOptions = {
    {"--report", "json", "a report of every file on standard output, as a JSON array"},
    {"--report-file", "FILE", "write the report to FILE instead (implies --report json)"},
};

std::vector<TOptionRule> WithOptions(std::vector<TOptionRule> Options, const std::vector<TOptionRule>& More) {
    Options.insert(Options.end(), More.begin(), More.end());
    return Options;
}

std::vector<TSubcommand> WithManyFiles(std::vector<TSubcommand> Commands) {
    const struct {
        const char* Name;
        const char* Operands;
        bool Reports;
    } forms[] = {
        {"recolor", "IN.bmp... PALETTE --outdir DIR", false},
        {"convert", "IN.bmp... FORMAT --outdir DIR", false},
        {"map", "IN.bmp... PALETTE --outdir DIR", true},
    };
    for (TSubcommand& command : Commands)
        for (const auto& form : forms)
            if (std::string(command.Name) == form.Name) {
                command.MinOperands = 1;
                command.MaxOperands = SIZE_MAX;
                command.Options = WithOptions(command.Options, BatchOptions);
                if (form.Reports) command.Options = WithOptions(command.Options, ReportOptions);
                command.ManyOperands = form.Operands;
            }
    return Commands;
}

namespace {

// The list options both forms check alike. With StandardInput, one of the inputs may be "-", standard
// input, unless the list is read from there.
void ReadListOptions(const TInvocation& Call, TFileRequest& Request, bool StandardInput) {
    Request.FilesFrom = Call.Option("--files-from", "");
    if (Call.Options.count("--files-from") && Request.FilesFrom.empty())
        throw TUsageError{"--files-from takes a file name"};
    Request.NullSeparated = Call.Options.count("--null") != 0;
    if (Request.NullSeparated && Request.FilesFrom.empty()) throw TUsageError{"--null needs --files-from"};
    const auto standard = std::count(Request.Inputs.begin(), Request.Inputs.end(), std::string("-"));
    if (standard > 0 && !StandardInput)
        throw TUsageError{"- is no input among many; give the names with --files-from -"};
    if (standard > 1 || (standard > 0 && Request.FilesFrom == "-"))
        throw TUsageError{"standard input can be read only once"};
    if (Request.Inputs.empty() && Request.FilesFrom.empty()) throw TUsageError{"no input file"};
    Request.ProgressStyle = ProgressStyleOf(Call.Option("--progress", ""));
}

// The processors this process may run on.
int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// The names of the list: one a line, or each ended by NUL; empty names are skipped. A name is a file's
// name, also "-".
std::vector<std::string> ReadFileList(const std::string& Name, bool NullSeparated) {
    const TGlobalBlockGuard block(ReadWholeInputBlock(Name));
    const std::size_t size = GlobalSize(block.Get());
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block.Get()));
    const char end = NullSeparated ? '\0' : '\n';
    std::vector<std::string> names;
    std::string name;
    for (const std::uint8_t* byte = bytes; byte != bytes + size; ++byte) {
        if (char(*byte) != end) {
            name += char(*byte);
        } else if (!name.empty()) {
            names.push_back(name == "-" ? "./-" : name);
            name.clear();
        }
    }
    if (!name.empty()) names.push_back(name == "-" ? "./-" : name);
    GlobalUnlock(block.Get());
    return names;
}

// The last part of a path, without the slashes behind it.
std::string BaseName(std::string Path) {
    while (Path.size() > 1 && Path.back() == '/')
        Path.pop_back();
    const std::size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// An output is named after its input, with the extension of --output-format; without it the input's
// extension is kept, but a JPEG's, which would name what is not written, becomes ".bmp".
std::string OutputNameOf(const TFileRequest& Request, const std::string& Input) {
    std::string name = BaseName(Input);
    const std::size_t dot = name.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    std::string extension = Request.OutputExtension;
    if (extension.empty() && hasExtension && ImageFormatForName(name) == TZvImageFormat::Bitmap) {
        std::string kept = name.substr(dot);
        for (char& c : kept)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (kept == ".jpg" || kept == ".jpeg" || kept == ".jpe" || kept == ".jfif") extension = ".bmp";
    }
    if (!extension.empty()) {
        if (hasExtension) name.erase(dot);
        name += extension;
    }
    return Request.OutDir + (Request.OutDir.back() == '/' ? "" : "/") + name;
}

// The folder of the outputs, made when it does not exist.
void MakeOutputFolder(const std::string& Folder) {
    OnFile(Folder, [&] {
        if (::mkdir(Folder.c_str(), 0777) == 0) return;
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(Folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
        throw InOutErrorOf(error == EEXIST ? ENOTDIR : error);
    });
}

// The failure's line, its message in the program's language as a single run gives it.
std::string LineOf(TFailure Failure) {
    Failure.Message = TranslateMessage(Failure.Message);
    if (!Failure.ClassName.empty()) return FailureLine(Failure);
    return "zvdib: " + EscapeControls(Failure.File) + ": " + EscapeControls(Failure.Message) + "\n";
}

// Restores the library's worker count when a run ends.
class TWorkerLimit {
  public:
    explicit TWorkerLimit(int Limit) { SetWorkerLimit(Limit); }
    ~TWorkerLimit() { SetWorkerLimit(0); }
    TWorkerLimit(const TWorkerLimit&) = delete;
    TWorkerLimit& operator=(const TWorkerLimit&) = delete;
};

// The order in which the workers take the files: the largest first, so that no large file taken last
// keeps one processor busy while the others wait. Files of the same size, and those that are not files
// of a size known beforehand ("-", a pipe, a name that does not exist), keep their order.
std::vector<std::size_t> LargestFirst(const std::vector<TFileJob>& Jobs) {
    std::vector<std::pair<off_t, std::size_t>> sized(Jobs.size());
    for (std::size_t i = 0; i < Jobs.size(); ++i) {
        struct stat info {};
        const bool known =
            Jobs[i].Input != "-" && ::stat(Jobs[i].Input.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        sized[i] = {known ? info.st_size : 0, i};
    }
    std::stable_sort(sized.begin(), sized.end(),
                     [](const auto& A, const auto& B) { return A.first > B.first; });
    std::vector<std::size_t> order(Jobs.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = sized[k].second;
    return order;
}

// What a run knows of its files before any is taken: each one's job, its refusal where an earlier input
// has its output's name, and the order in which the files are taken.
struct TFilePlan {
    std::vector<TFileJob> Jobs;
    std::vector<std::optional<TFailure>> Refused;
    std::vector<std::size_t> Order;
};

// The plan of Inputs, taken in their order by one process, the largest first by several (Shared).
TFilePlan PlanFiles(const TFileRequest& Request, const std::vector<std::string>& Inputs, bool Shared) {
    const std::size_t count = Inputs.size();
    TFilePlan plan;
    plan.Jobs.resize(count);
    plan.Refused.resize(count);
    std::map<std::string, std::size_t> outputs;  // the first input of each output name
    for (std::size_t i = 0; i < count; ++i) {
        TFileJob& job = plan.Jobs[i];
        job.Input = Inputs[i];
        if (Request.OutDir.empty()) continue;
        job.Output = OutputNameOf(Request, Inputs[i]);
        if (!outputs.emplace(job.Output, i).second)
            plan.Refused[i] = TFailure{Inputs[i], "EFCreateError", "出力先が他の入力と重複: " + job.Output};
    }
    // One process takes the files in their order, and so prints their lines in it.
    if (Shared) {
        plan.Order = LargestFirst(plan.Jobs);
    } else {
        plan.Order.resize(count);
        std::iota(plan.Order.begin(), plan.Order.end(), std::size_t(0));
    }
    return plan;
}

// Pixel memory kept from one file for the next while a run of many files lasts: sprites and screenshots
// of about the same sizes take memory already faulted in instead of fresh pages.
class TKeptPixelMemory {
  public:
    TKeptPixelMemory() { KeepReleasedPixelMemory(std::size_t(16) << 20); }
    ~TKeptPixelMemory() {
        try {
            KeepReleasedPixelMemory(0);
        } catch (const EZvDIBAssert&) {
            // A kept mapping that cannot be closed goes with the process.
        }
    }
    TKeptPixelMemory(const TKeptPixelMemory&) = delete;
    TKeptPixelMemory& operator=(const TKeptPixelMemory&) = delete;
};

void RunOneFile(const TFileRequest& Request, const TReportTarget& Target, const TFileWork& Work) {
    const TFileJob job{Request.Inputs.front(), Request.Output, ProgressPrinter(Request.ProgressStyle)};
    std::vector<TFileReport> reports(1);
    reports[0].File = job.Input;
    reports[0].Output = job.Output;
    try {
        Work(job, reports[0]);
    } catch (const TFailure& failure) {
        if (!Target.Wanted) throw;
        reports[0].Error = failure.ClassName + ": " + failure.Message;
        WriteReport(reports, Target);
        throw;
    }
    if (Target.Wanted) WriteReport(reports, Target);
}

}  // namespace

TFileRequest FileRequestOf(const TInvocation& Call, std::size_t Count, std::size_t In, std::size_t Out) {
    TFileRequest request;
    const std::vector<std::string>& operands = Call.Operands;
    request.Many = Call.Options.count("--outdir") || Call.Options.count("--files-from");
    if (!request.Many) {
        if (operands.size() != Count) throw TUsageError{"wrong number of arguments"};
        if (Call.Options.count("--null")) throw TUsageError{"--null needs --files-from"};
        request.Inputs = {operands[In]};
        request.Output = operands[Out];
        request.ProgressStyle = ProgressStyleOf(Call.Option("--progress", ""));
        return request;
    }
    request.OutDir = Call.Option("--outdir", "");
    if (request.OutDir.empty()) throw TUsageError{"many inputs need --outdir DIR"};
    const std::size_t fixed = Count - 2;
    if (operands.size() < fixed) throw TUsageError{"wrong number of arguments"};
    request.Inputs.assign(operands.begin(), operands.end() - std::ptrdiff_t(fixed));
    ReadListOptions(Call, request, false);
    const std::string format = Call.Option("--output-format", "");
    if (!format.empty()) request.OutputExtension = "." + format;
    return request;
}

TFileRequest CheckedFilesOf(const TInvocation& Call, std::size_t First) {
    TFileRequest request;
    request.Many = true;
    request.Inputs.assign(Call.Operands.begin() + std::ptrdiff_t(First), Call.Operands.end());
    ReadListOptions(Call, request, true);
    return request;
}

TReportTarget ReportTargetOf(const TInvocation& Call, const TFileRequest& Request) {
    TReportTarget target;
    target.Wanted = Call.Options.count("--report") || Call.Options.count("--report-file");
    if (Call.Option("--report", "json") != "json") throw TUsageError{"--report takes json"};
    target.File = Call.Option("--report-file", "-");
    if (target.File.empty()) throw TUsageError{"--report-file takes a file name"};
    if (target.Wanted && target.File == "-" && !Request.Many && Request.Output == "-")
        throw TUsageError{"the report and the image cannot both go to standard output; give --report-file"};
    return target;
}

void RunFiles(const TFileRequest& Request, const TReportTarget& Target, const std::function<void()>& Before,
              const TFileWork& Work) {
    if (!Request.Many) return RunOneFile(Request, Target, Work);

    std::vector<std::string> inputs = Request.Inputs;
    if (!Request.FilesFrom.empty()) {
        const std::vector<std::string> listed = ReadFileList(Request.FilesFrom, Request.NullSeparated);
        inputs.insert(inputs.end(), listed.begin(), listed.end());
    }
    const std::size_t count = inputs.size();
    const int processors = ProcessorCount();
    const int workers = int(std::min<std::size_t>(count, std::size_t(processors)));
    // What every file needs first (the palette), and beside it the plan, which waits for none of it; the
    // failure of the first wins. Both come before the folder, so that a run that cannot start leaves none.
    TFilePlan plan;
    RunParts(
        2,
        [&](int Part) {
            if (Part == 0) {
                if (Before) Before();
            } else {
                plan = PlanFiles(Request, inputs, workers > 1);
            }
        },
        2);
    if (!Request.OutDir.empty()) MakeOutputFolder(Request.OutDir);
    const std::vector<TFileJob>& jobs = plan.Jobs;
    const std::vector<std::optional<TFailure>>& refused = plan.Refused;
    const std::vector<std::size_t>& order = plan.Order;
    std::vector<TFileReport> reports(Target.Wanted ? count : 0);

    TFileProgress progress(Request.ProgressStyle, count);
    const TWorkerLimit limit(count >= std::size_t(processors) ? 1 : 0);
    std::size_t failed = 0;
    const TKeptPixelMemory kept;
    // Without progress shown, nothing needs the files that ended well before the last has.
    RunInWorkers(
        count, workers, ShowsProgress(Request.ProgressStyle),
        [&](std::size_t k, TFileOutcome& Outcome) {
            const std::size_t i = order[k];
            if (refused[i]) {
                Outcome.Failure = refused[i];
                return;
            }
            try {
                Work(jobs[i], Outcome.Report);
            } catch (const TFailure& failure) {
                Outcome.Failure = failure;
            } catch (...) {
                Outcome.Failure = FailureOf(jobs[i].Input, std::current_exception());
            }
        },
        [&](std::size_t k, TFileOutcome& Outcome) {
            const std::size_t i = order[k];
            if (Target.Wanted) {
                reports[i] = Outcome.Report;
                reports[i].File = jobs[i].Input;
                reports[i].Output = jobs[i].Output;
            }
            if (Outcome.Failure) {
                TFailure& failure = *Outcome.Failure;
                if (failure.File.empty()) failure.File = jobs[i].Input;
                ++failed;
                progress.PrintLine(LineOf(failure));
                // A check's verdict has its report; any other failure leaves only its error.
                if (Target.Wanted && !reports[i].Passed)
                    reports[i].Error =
                        (failure.ClassName.empty() ? "" : failure.ClassName + ": ") + failure.Message;
            }
            progress.FileDone();
        });
    progress.Finish();

    if (Target.Wanted) WriteReport(reports, Target);
    if (count > 1) std::fprintf(stderr, Tr("zvdib: 完了 %zu 件, 失敗 %zu 件\n"), count - failed, failed);
    if (failed > 0) throw TFilesFailed{};
}

}  // namespace zv::cli
