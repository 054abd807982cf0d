// Runs a program with arguments and collects its exit status, standard output and standard error.
#pragma once

#include <string>
#include <vector>

namespace zv::test {

struct TProgramResult {
    int Status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string Out;
    std::string Err;
};

TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments);

}  // namespace zv::test
