// The command line of zvdib, as GNU tools read theirs: a table of subcommands, each with its operands and
// options, read and checked in full before any file is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zv::cli {

// A wrong command line: exit status 2, the message and the usage.
struct TUsageError {
    std::string Message;
};

// An option that takes a value. Value is what the usage shows for it: one of the words of "low|high", or
// a placeholder ("WxH") whose value the subcommand checks; "" for a flag, which takes none.
struct TOptionRule {
    const char* Name;
    const char* Value;
    std::string Help;
};

// The operands and options of one run of a subcommand.
struct TInvocation {
    std::vector<std::string> Operands;
    std::map<std::string, std::string> Options;  // by name with the dashes, the last one given
    std::string Option(const std::string& Name, const std::string& Default) const;
};

// The work of a subcommand once its command line is understood.
using TAction = std::function<void()>;

struct TSubcommand {
    const char* Name;
    const char* Operands;  // as the usage shows them
    const char* Summary;
    std::size_t MinOperands;
    std::size_t MaxOperands;
    std::vector<TOptionRule> Options;
    // Checks the invocation (TUsageError) and returns the work; reads and writes nothing itself.
    TAction (*Prepare)(const TInvocation&);
};

// Options every subcommand takes besides its own.
extern const std::vector<TOptionRule> CommonOptions;

// Reads a subcommand's arguments: "--name value" or "--name=value" for the options of the subcommand and
// the common ones, "--" ends the options, "-" is an operand. Values of a choice and the operand count are
// checked. "--help" is left to the caller (HelpAsked).
TInvocation ParseInvocation(const TSubcommand& Command, const std::vector<std::string>& Arguments);
bool HelpAsked(const std::vector<std::string>& Arguments);

// A positive decimal integer of at most Max, nothing else; Name says what for in the usage error.
std::int64_t ParsePositive(const std::string& Text, std::int64_t Max, const std::string& Name);

std::string SubcommandUsage(const TSubcommand& Command);
std::string GeneralUsage(const std::vector<TSubcommand>& Commands);

}  // namespace zv::cli
