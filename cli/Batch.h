// Commands over many files: the inputs named on the command line and in a list (--files-from), each
// written into one folder (--outdir) under its own name, shared out to the processors. A file that fails
// gets its error line and the others go on; the run then ends with status 1.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Report.h"
#include "platform/graphics/Graphics.h"

namespace zv::cli {

// The options of a command that takes many files: --outdir, --files-from, --null.
extern const std::vector<TOptionRule> BatchOptions;
// Those of a command that takes many files and writes none: --files-from, --null.
extern const std::vector<TOptionRule> FileListOptions;
// The options of the report: --report, --report-file.
extern const std::vector<TOptionRule> ReportOptions;

// Options followed by more options, for the subcommand table.
std::vector<TOptionRule> WithOptions(std::vector<TOptionRule> Options, const std::vector<TOptionRule>& More);
// Commands with recolor, convert and map given the form of many files besides their own: any number of
// operands, the options of many files (and of the report for map) and the usage of that form.
std::vector<TSubcommand> WithManyFiles(std::vector<TSubcommand> Commands);

// The files a command line names.
struct TFileRequest {
    bool Many = false;                // the form of many files (else one input and its output)
    std::vector<std::string> Inputs;  // as the command line gives them
    std::string Output;               // of the one-file form
    std::string OutDir;               // of the form of many files; empty when nothing is written
    std::string OutputExtension;      // the outputs' extension with its dot; empty: the input's kept
    std::string FilesFrom;            // the list of more inputs; empty for none, "-" standard input
    bool NullSeparated = false;       // names in the list end with NUL, not a newline
    std::string ProgressStyle;        // "bar", "log" or "none"
};

// The files of recolor, map and convert: their Count operands with the input at In and the output at
// Out, or with --outdir (or --files-from) the inputs followed by the Count - 2 fixed operands.
// TUsageError for a command line of neither form.
TFileRequest FileRequestOf(const TInvocation& Call, std::size_t Count, std::size_t In, std::size_t Out);
// The files of a command that writes none: the operands after the First fixed ones and --files-from; one
// of them may be - (standard input).
TFileRequest CheckedFilesOf(const TInvocation& Call, std::size_t First);

// Where --report and --report-file send the report; a usage error when it would share standard output
// with an image.
TReportTarget ReportTargetOf(const TInvocation& Call, const TFileRequest& Request);

// One file's work.
struct TFileJob {
    std::string Input;
    std::string Output;       // empty when nothing is written
    TProgressEvent Progress;  // the image's progress reports: only in the one-file form
};
using TFileWork = std::function<void(const TFileJob& Job, TFileReport& Report)>;

// The run ended after a file failed; its line has been printed.
struct TFilesFailed {};

// Runs Work on every file of Request. The one-file form runs it as it is, its failure that of the
// command. The form of many files first runs Before (a failure of it ends the command), then shares the
// files out to worker processes, one a processor, the largest file first: each file's failure is printed
// as its line and the others go on; when there are at least as many files as processors, each file's
// work keeps to one thread. A line counting the files done and failed ends a run of more than one file,
// and TFilesFailed ends one where any failed.
// With Target wanted, the reports of all files are written in their order, after the last.
void RunFiles(const TFileRequest& Request, const TReportTarget& Target, const std::function<void()>& Before,
              const TFileWork& Work);

}  // namespace zv::cli
