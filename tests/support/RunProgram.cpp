/*
 * Starts a program with chosen arguments, environment and standard streams, waits for it, and
 * returns its exit status and what it wrote. The descriptors are arranged as spawn actions before
 * the start. Afterwards a thread feeds the input while the caller's thread drains the output pipe,
 * and then the program is reaped and the temporary files are read and removed. The file names
 * depend on the process id alone and SIGPIPE is changed for the whole process, so calls within one
 * process must not overlap.
 */
#include "tests/support/RunProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace zv::test {

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments) {
    return RunProgram(Program, Arguments, TRunOptions{});
}

TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                          const TRunOptions& Options) {
    const std::string base = "/tmp/zv_run_" + std::to_string(::getpid());
    const std::string out = base + ".out", err = base + ".err";
    int input[2] = {-1, -1}, output[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close-on-exec keeps the original pipe ends out of the program, which gets just the
    // duplicate. If it inherited the writing end too, it would not see the end of its own input.
    if (Options.Input && ::pipe2(input, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // Opened without O_CREAT, so the file must exist already. What goes there is not returned in
    // Out.
    if (!Options.OutputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, Options.OutputFile.c_str(), O_WRONLY, 0);
    else if (Options.OutputToPipe && ::pipe2(output, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (const std::string& a : Arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The variables given replace those of the same name.
    const auto given = [&Options](const char* Variable) {
        // Compares the name including its '=', so "A=1" replaces "A=2" but leaves "AB=2" alone.
        // Entries must contain a '='.
        for (const std::string& e : Options.Environment)
            if (std::strncmp(Variable, e.c_str(), e.find('=') + 1) == 0) return true;
        return false;
    };
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        if (!given(*e)) envp.push_back(*e);
    for (const std::string& e : Options.Environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    TProgramResult result;
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The program's ends have to be closed here, or the read loop below would wait for an end of
    // output that cannot come while this process still holds a writer.
    for (int end : {input[0], output[1]})
        if (end >= 0) ::close(end);
    // The program may stop reading early: its input then ends in a broken pipe, not in this process's end.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    // Writing from a second thread avoids a deadlock: with both pipes full, the program would wait
    // for its output to be read and this process for its input to be taken.
    std::thread feeder([&] {
        if (input[1] < 0) return;
        for (std::size_t at = 0; started && at < Options.Input->size();) {
            const ssize_t put = ::write(input[1], Options.Input->data() + at, Options.Input->size() - at);
            if (put <= 0) break;
            at += std::size_t(put);
        }
        ::close(input[1]);
    });
    if (output[0] >= 0) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(output[0], buffer, sizeof(buffer))) > 0;)
            result.Out.append(buffer, std::size_t(n));
        ::close(output[0]);
    }
    // SIGPIPE stays ignored until the feeder has finished, since a late write could still raise
    // it.
    feeder.join();
    ::signal(SIGPIPE, previous);
    if (started) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A program ended by a signal has no exit code and is reported as -1.
        result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Read after the wait, when the program has finished writing.
    if (output[0] < 0 && Options.OutputFile.empty()) result.Out = Slurp(out);
    result.Err = Slurp(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return result;
}

}  // namespace zv::test
