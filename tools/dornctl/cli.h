// dornctl's command-line layer: command table, option parsing, strict
// numbers, the result stream and the three exit statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>

// Like the library, dornctl needs nothing but the C library: only header-only
// parts of the standard library, no heap. Lists have a fixed capacity and all
// texts are the program's arguments or its own literals.
namespace dornctl {

// At most N items, kept in place.
template <class T, size_t N>
class FixedList {
public:
    FixedList() = default;
    FixedList(std::initializer_list<T> items) {
        for (const T &t : items) push_back(t);
    }
    // False when full; a table written too long for its list stops the program at once.
    bool try_push(const T &t) {
        if (n_ == N) return false;
        items_[n_++] = t;
        return true;
    }
    void push_back(const T &t) {
        if (!try_push(t)) std::abort();
    }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + n_; }
    T *data() { return items_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const T &operator[](size_t i) const { return items_[i]; }

private:
    T items_[N] = {};
    size_t n_ = 0;
};

// A short message built in place; what does not fit is cut.
class Text {
public:
    Text &operator<<(std::string_view s);
    const char *c_str() const { return buf_; }

private:
    char buf_[256] = {};
    size_t len_ = 0;
};

// s[pos, pos + n), clamped to s: never out of range.
inline std::string_view slice(std::string_view s, size_t pos, size_t n = std::string_view::npos) {
    if (pos > s.size()) pos = s.size();
    if (n > s.size() - pos) n = s.size() - pos;
    return std::string_view(s.data() + pos, n);
}
inline bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && slice(s, s.size() - tail.size()) == tail;
}

inline constexpr size_t kMaxArgs = 64;     // positional arguments of one command
inline constexpr size_t kMaxOptions = 8;   // options of one command
inline constexpr size_t kMaxCommands = 40;

enum Exit : int { kOk = 0, kFailed = 1, kUsage = 2 };

// Parsing went well and the command should run.
inline constexpr int kGoOn = -1;

struct OptionSpec {
    const char *name;   // "--brightness"
    const char *value;  // "N", or nullptr for a flag
    const char *help;
};

// Log settings asked for on the command line. -v means level 7, type 1,
// with the system log's lines also on standard error (openlog's LOG_PERROR);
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
    FixedList<OptionSpec, kMaxOptions> options;
    const char *example;   // one or more command lines
    int min_args;
    int max_args;          // -1: any number
    Handler run;
};

// The whole table, in the order of the command list (main.cpp).
const FixedList<CommandSpec, kMaxCommands> &commands();

// One invocation of one command: its positional arguments and options.
class Call {
public:
    Call(const CommandSpec &command, FILE *out);

    const CommandSpec &command() const { return spec_; }
    // "dornctl WORDS", for messages.
    const char *name() const { return name_; }

    // Parses everything after the command words; global options found among
    // them go to `log`. Returns kGoOn, or the exit status to leave with (help
    // printed, usage error reported).
    int parse(int argc, char **argv, LogChoice &log);

    const FixedList<const char *, kMaxArgs> &args() const { return args_; }
    const char *arg(size_t i) const { return args_[i]; }
    bool has(const char *option) const { return value(option) != nullptr; }
    // The option's value ("" for a flag), or null when it was not given.
    const char *value(const char *option) const;

    // Result stream: standard output (with -v the library's lines go to
    // standard error, see main.cpp).
    FILE *out() const { return out_; }

    // Reports a usage error and returns kUsage.
    int usage(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Reports a failed operation with the library's status and returns kFailed.
    int failed(int status, const char *hint = nullptr);
    // The same with the cause the library left in errno: "(WHAT: strerror)".
    int failed_errno(int status, int err, const char *what);

    // Strict numbers: the whole text, decimal (optionally signed) or 0x hex,
    // inside [lo, hi]. On failure a usage error names `what` and the range.
    std::optional<int64_t> number(const char *what, std::string_view text, int64_t lo, int64_t hi);
    // The same for an option; `fallback` when the option is absent.
    std::optional<int64_t> number_opt(const char *option, int64_t lo, int64_t hi, int64_t fallback);

private:
    struct Given {
        const char *option;  // the table's name
        const char *value;   // within the arguments; "" for a flag
    };
    const CommandSpec &spec_;
    FILE *out_;
    char name_[64];
    FixedList<const char *, kMaxArgs> args_;
    FixedList<Given, kMaxOptions> opts_;
};

const FixedList<OptionSpec, kMaxOptions> &global_options();
// Reads one global option at argv[i] (advancing i past its value). Returns
// kOk when it was one, kUsage on a bad value (reported), kGoOn when argv[i]
// is no global option.
int take_global(const char *who, int argc, char **argv, int &i, LogChoice &log);

void print_command_help(FILE *to, const CommandSpec &command);
void print_family_help(FILE *to, std::string_view family);
void print_tool_help(FILE *to);

// Case-insensitive equality for names people type (LEDs, interfaces).
bool same_name(std::string_view a, std::string_view b);

// One "key=value" line, or with `json` one member of an object ("{" before
// the first, "," before the others): a whole decimal number as a number,
// any other value as a string. `first` says which.
void print_pair(FILE *to, bool json, bool first, std::string_view key, std::string_view value);
// Ends what print_pair began: "}" for JSON ("{}" when nothing was printed).
void end_pairs(FILE *to, bool json, bool any);

// The whole small file `path` (a sysfs attribute, say) without its trailing
// newline; false when it cannot be read.
bool read_small(const char *path, char *buf, size_t size);

}  // namespace dornctl
