/*
 * Parses a subcommand's arguments against tables of option rules and builds the usage texts from
 * the same tables, so that what is accepted and what is shown stay in step. Parsing looks each
 * dashed word up among the subcommand's own rules and the common ones, checks its value and
 * gathers the rest as operands. A wrong command line leaves as a TUsageError, so a returned
 * invocation has known options and a permitted number of operands. Placeholder values are passed
 * on unchecked, and ParsePositive is there for those that must be numbers.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "image/storage/PixelLimit.h"

namespace zv::cli {

namespace {

// The words of a choice ("low|high"); none for a placeholder.
std::vector<std::string> ChoicesOf(const TOptionRule& Rule) {
    const std::string value = Rule.Value;
    // An empty result tells ParseInvocation to accept whatever value is given.
    if (value.find('|') == std::string::npos) return {};
    std::vector<std::string> words;
    std::stringstream in(value);
    for (std::string word; std::getline(in, word, '|');)
        words.push_back(word);
    return words;
}

// The subcommand's own rules come first, so one of them would win over a common option of the same
// name. The pointer leads into the table and is good only as long as that table is.
const TOptionRule* FindOption(const TSubcommand& Command, const std::string& Name) {
    for (const auto* list : {&Command.Options, &CommonOptions})
        for (const TOptionRule& rule : *list)
            if (Name == rule.Name) return &rule;
    return nullptr;
}

// Last stands before the final word: a, b, c with " or " give "a, b or c", while a single word
// gets no separator.
std::string Joined(const std::vector<std::string>& Words, const char* Last) {
    std::string text;
    for (std::size_t i = 0; i < Words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == Words.size() ? Last : ", ") + Words[i];
    return text;
}

std::string OptionLines(const std::vector<TOptionRule>& Options) {
    std::string text;
    for (const TOptionRule& rule : Options) {
        constexpr std::size_t column = 28;
        std::string left = std::string("  ") + rule.Name + (*rule.Value != '\0' ? " " : "") + rule.Value;
        // "  --max-pixels N" is 16 characters and gets 12 spaces; a left part of 28 or more puts
        // the help on a line of its own, so the two never touch.
        left = left.size() < column ? left + std::string(column - left.size(), ' ')
                                    : left + "\n" + std::string(column, ' ');
        text += left + rule.Help + "\n";
    }
    return text;
}

}  // namespace

// Filled during start-up, so static initialisers in other source files must not rely on it.
const std::vector<TOptionRule> CommonOptions = {
    {"--max-pixels", "N",
     "refuse bitmaps of more than N pixels (default " + std::to_string(DefaultMaxPixels) +
         ", or ZVDIB_MAX_PIXELS)"},
};

// A flag that was given yields "" rather than Default, so presence shows only with a non-empty
// Default or by looking in Options.
std::string TInvocation::Option(const std::string& Name, const std::string& Default) const {
    const auto found = Options.find(Name);
    return found == Options.end() ? Default : found->second;
}

bool HelpAsked(const std::vector<std::string>& Arguments) {
    for (const std::string& argument : Arguments) {
        // After "--" even "--help" is an operand, as in ParseInvocation.
        if (argument == "--") return false;
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

TInvocation ParseInvocation(const TSubcommand& Command, const std::vector<std::string>& Arguments) {
    TInvocation invocation;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < Arguments.size(); ++i) {
        const std::string& argument = Arguments[i];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            invocation.Operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        // Only the first equals sign splits: "--a=b=c" is the option --a with the value "b=c".
        // Without one, substr takes the whole argument.
        const std::string name = argument.substr(0, equals);
        const TOptionRule* rule = FindOption(Command, name);
        if (rule == nullptr) throw TUsageError{"unknown option " + name};
        if (*rule->Value == '\0') {  // a flag
            if (equals != std::string::npos) throw TUsageError{name + " takes no value"};
            invocation.Options[name] = "";
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else {
            if (i + 1 >= Arguments.size()) throw TUsageError{name + " needs a value"};
            // Steps past the value, so the loop does not read it as an option or operand even if
            // it begins with a dash.
            value = Arguments[++i];
        }
        const std::vector<std::string> choices = ChoicesOf(*rule);
        if (!choices.empty() && std::find(choices.begin(), choices.end(), value) == choices.end())
            throw TUsageError{name + " takes " + Joined(choices, " or ")};
        invocation.Options[name] = value;
    }
    // Counted only after the loop, as options may stand between and after the operands.
    const std::size_t count = invocation.Operands.size();
    if (count < Command.MinOperands || count > Command.MaxOperands)
        throw TUsageError{"wrong number of arguments"};
    return invocation;
}

std::int64_t ParsePositive(const std::string& Text, std::int64_t Max, const std::string& Name) {
    const TUsageError error{Name + " takes a positive integer of at most " + std::to_string(Max)};
    // from_chars would take a minus sign and stop quietly at the first other character, so "-5"
    // and "12x" are refused here; leading zeros pass.
    if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos) throw error;
    std::int64_t value = 0;
    const std::from_chars_result read = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    // Digits too many for 64 bits set ec and leave value at 0; zero itself is refused by the
    // second test.
    if (read.ec != std::errc() || value <= 0 || value > Max) throw error;
    return value;
}

std::string SubcommandUsage(const TSubcommand& Command) {
    std::string synopsis = std::string("usage: zvdib ") + Command.Name + " " + Command.Operands;
    for (const TOptionRule& rule : Command.Options)
        synopsis += std::string(" [") + rule.Name + (*rule.Value != '\0' ? " " : "") + rule.Value + "]";
    std::string text = synopsis + "\n" + Command.Summary + "\n";
    if (!Command.Options.empty()) text += "\noptions:\n" + OptionLines(Command.Options);
    // The fixed lines are spaced by hand to the column OptionLines uses; change both together.
    text += "\ncommon options:\n" + OptionLines(CommonOptions) +
            "  --help                    show this text\n"
            "\nIN and OUT may be - for standard input and standard output.\n";
    return text;
}

std::string GeneralUsage(const std::vector<TSubcommand>& Commands) {
    std::string text = "usage: zvdib COMMAND ARGUMENTS\n\ncommands:\n";
    for (const TSubcommand& command : Commands)
        text +=
            std::string("  ") + command.Name + " " + command.Operands + "\n      " + command.Summary + "\n";
    text += "\n" + OptionLines(CommonOptions) +
            "  COMMAND --help            show the options of a command\n"
            "  --version                 show the version\n"
            "  --help                    show this text\n"
            "\nIN and OUT may be - for standard input and standard output.\n";
    return text;
}

}  // namespace zv::cli
