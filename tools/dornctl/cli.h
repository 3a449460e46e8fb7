// dornctl's command-line layer: command table, option parsing, strict
// numbers, the result stream and the three exit statuses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dornctl {

enum Exit : int { kOk = 0, kFailed = 1, kUsage = 2 };

// Parsing went well and the command should run.
inline constexpr int kGoOn = -1;

struct OptionSpec {
    const char *name;   // "--brightness"
    const char *value;  // "N", or nullptr for a flag
    const char *help;
};

// Log settings asked for on the command line. -v means level 7, type 2;
// an explicit --log-level or --log-type wins, wherever it stands. What is
// not asked for keeps the library's setting.
struct LogChoice {
    bool verbose = false;
    std::optional<uint16_t> level;
    std::optional<uint16_t> type;
};

class Call;
using Handler = int (*)(Call &);

struct CommandSpec {
    const char *words;     // "led set"
    const char *args;      // "LED TRIGGER [options]"
    const char *summary;   // one line for the command list
    const char *details;   // arguments and notes, pre-formatted lines
    std::vector<OptionSpec> options;
    const char *example;   // one or more command lines
    int min_args;
    int max_args;          // -1: any number
    Handler run;
};

// The whole table, in the order of the command list (main.cpp).
const std::vector<CommandSpec> &commands();

// One invocation of one command: its positional arguments and options.
class Call {
public:
    Call(const CommandSpec &command, FILE *out) : spec_(command), out_(out) {}

    const CommandSpec &command() const { return spec_; }
    std::string name() const { return std::string("dornctl ") + spec_.words; }

    // Parses everything after the command words; global options found among
    // them go to `log`. Returns kGoOn, or the exit status to leave with (help
    // printed, usage error reported).
    int parse(int argc, char **argv, LogChoice &log);

    const std::vector<std::string> &args() const { return args_; }
    const std::string &arg(size_t i) const { return args_.at(i); }
    bool has(std::string_view option) const { return opts_.count(std::string(option)) != 0; }
    const std::string *value(std::string_view option) const;

    // Result stream: standard output as the caller gave it (the library's
    // console lines are kept off it, see main.cpp).
    FILE *out() const { return out_; }

    // Reports a usage error and returns kUsage.
    int usage(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Reports a failed operation with the library's status and returns kFailed.
    int failed(int status, const char *hint = nullptr);
    int failed(int status, const std::string &hint) { return failed(status, hint.c_str()); }

    // Strict numbers: the whole text, decimal (optionally signed) or 0x hex,
    // inside [lo, hi]. On failure a usage error names `what` and the range.
    std::optional<int64_t> number(const char *what, std::string_view text, int64_t lo, int64_t hi);
    // The same for an option; `fallback` when the option is absent.
    std::optional<int64_t> number_opt(std::string_view option, int64_t lo, int64_t hi, int64_t fallback);

private:
    const CommandSpec &spec_;
    FILE *out_;
    std::vector<std::string> args_;
    std::map<std::string, std::string> opts_;
};

const std::vector<OptionSpec> &global_options();
// Reads one global option at argv[i] (advancing i past its value). Returns
// kOk when it was one, kUsage on a bad value (reported), kGoOn when argv[i]
// is no global option.
int take_global(const char *who, int argc, char **argv, int &i, LogChoice &log);

void print_command_help(FILE *to, const CommandSpec &command);
void print_family_help(FILE *to, std::string_view family);
void print_tool_help(FILE *to);

// Case-insensitive equality for names people type (LEDs, interfaces).
bool same_name(std::string_view a, std::string_view b);

}  // namespace dornctl
