// Runs a program with arguments and collects its exit status, standard output and standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zv::test {

struct TProgramResult {
    int Status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string Out;
    std::string Err;
};

TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments);

// How else to run it: standard input fed through a pipe, standard output into a pipe (else into a
// regular file) or onto a named file such as /dev/full, and variables added to the environment.
struct TRunOptions {
    std::optional<std::string> Input;  // through a pipe; without it standard input is the caller's
    bool OutputToPipe = false;
    std::string OutputFile;                // when not empty: standard output is this file, Out stays empty
    std::vector<std::string> Environment;  // "NAME=value"
};

TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                          const TRunOptions& Options);

}  // namespace zv::test
