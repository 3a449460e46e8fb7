#include "cli.h"

#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace dornctl {

namespace {

// "-1" and "-0x10" are values (a WAN mode, a count), not options.
bool looks_negative_number(std::string_view a) {
    // One digit after the minus is enough, so "-5x" also counts as a value and is turned down
    // later if it is read as a number. A lone "-" does not match.
    return a.size() > 1 && a[0] == '-' && a[1] >= '0' && a[1] <= '9';
}

// Sign and prefix are taken off by hand and the digits are read unsigned. For "-0x10", i moves to
// 1 and then to 3, "10" is read in base 16 as 16, and the result is -16.
std::optional<int64_t> parse_whole(std::string_view t) {
    size_t i = 0;
    bool neg = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        neg = t[0] == '-';
        i = 1;
    }
    int base = 10;
    // More than two characters must remain, so a bare "0x" stays decimal, stops at the 'x' and is
    // rejected by the p != end test.
    if (t.size() - i > 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches empty text and a lone sign, which have no digits to read.
    if (i >= t.size()) return std::nullopt;
    uint64_t v = 0;
    const char *end = t.data() + t.size();
    // from_chars skips no spaces and takes no sign for an unsigned type, so " 5" and "+-5" both
    // fail.
    auto [p, ec] = std::from_chars(t.data() + i, end, v, base);
    // Anything beyond 2^40 is out of every range we take; keeps the sign safe.
    if (ec != std::errc() || p != end || v > (uint64_t{1} << 40)) return std::nullopt;
    const auto s = static_cast<int64_t>(v);
    return neg ? -s : s;
}

// "--name=value" -> name and value; "--name" -> name alone.
struct OptionWord {
    std::string_view name;
    std::optional<std::string_view> value;
};
// Splits at the first '=', so a value may itself contain one. "--name=" gives an empty value,
// which differs from no value at all. Both parts are views into the argument, and Call::parse
// relies on the value running to its terminator.
OptionWord split_option(std::string_view a) {
    const size_t eq = a.find('=');
    if (eq == std::string_view::npos) return {a, std::nullopt};
    return {slice(a, 0, eq), slice(a, eq + 1)};
}

// Breaks only at newlines already in the text, however long a line is. Blank lines get no indent,
// and a final newline adds no extra blank line. The text must not be null.
void print_wrapped_lines(FILE *to, const char *text, const char *indent) {
    const char *p = text;
    while (*p) {
        const char *nl = std::strchr(p, '\n');
        const size_t n = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
        std::fprintf(to, "%s%.*s\n", n ? indent : "", static_cast<int>(n), p);
        if (!nl) break;
        p = nl + 1;
    }
}

void print_options(FILE *to, const FixedList<OptionSpec, kMaxOptions> &opts) {
    for (const auto &o : opts) {
        const Text head = Text() << o.name << (o.value ? " " : "") << (o.value ? o.value : "");
        std::fprintf(to, "  %-22s %s\n", head.c_str(), o.help);
    }
}

// One line of a command list: the words, the arguments and the summary.
void print_command_line(FILE *to, const CommandSpec &c) {
    // args must be a string, empty when the command takes none, because its first character is
    // read here.
    const Text head = Text() << c.words << (*c.args ? " " : "") << c.args;
    std::fprintf(to, "  %-42s %s\n", head.c_str(), c.summary);
}

}  // namespace

Text &Text::operator<<(std::string_view s) {
    // One byte is kept for the terminator, so at most 255 characters fit. Once full, room is 0 and
    // further appends change nothing.
    const size_t room = sizeof buf_ - 1 - len_;
    const size_t n = s.size() < room ? s.size() : room;
    for (size_t i = 0; i < n; ++i) buf_[len_ + i] = s[i];
    len_ += n;
    buf_[len_] = '\0';
    return *this;
}

Call::Call(const CommandSpec &command, FILE *out) : spec_(command), out_(out) {
    (void)std::snprintf(name_, sizeof name_, "dornctl %s", spec_.words);
}

const FixedList<OptionSpec, kMaxOptions> &global_options() {
    static const FixedList<OptionSpec, kMaxOptions> opts = {
        {"-v, --verbose", nullptr, "every library message, to the system log and standard error (level 7, type 1)"},
        {"--log-level", "N", "library log threshold 0..65535 (2 critical ... 7 debug)"},
        {"--log-type", "T", "library log destinations 0..65535: 1 system log, 2 console, 3 both"},
        {"-h, --help", nullptr, "this help"},
        {"--version", nullptr, "print the version and exit (first, before any command)"},
    };
    return opts;
}

int take_global(const char *who, int argc, char **argv, int &i, LogChoice &log) {
    const std::string_view a = argv[i];
    // Only the exact words match: "--verbose=1" falls through, gives kGoOn and is left to the
    // caller.
    if (a == "-v" || a == "--verbose") {
        log.verbose = true;
        return kOk;
    }
    const auto [name, inline_value] = split_option(a);
    // Decided before any value is consumed, so i is unchanged whenever kGoOn is returned.
    if (name != "--log-level" && name != "--log-type") return kGoOn;
    std::string_view text;
    if (inline_value) {
        text = *inline_value;
    } else if (i + 1 < argc) {
        // The next word is taken whatever it looks like: "--log-level -v" fails as a bad number
        // instead of turning on verbose. Moving i here makes the caller's loop skip the value.
        text = argv[++i];
    } else {
        std::fprintf(stderr, "%s: %.*s needs a value (0..65535)\n", who, static_cast<int>(name.size()),
                     name.data());
        return kUsage;
    }
    // The range is checked before narrowing to 16 bits, where 65536 would become 0. A repeated
    // option overwrites the earlier one, unlike a command's own options, which may be given once.
    const auto v = parse_whole(text);
    if (!v || *v < 0 || *v > 65535) {
        std::fprintf(stderr, "%s: %.*s: '%.*s' is not a whole number in 0..65535\n", who,
                     static_cast<int>(name.size()), name.data(), static_cast<int>(text.size()), text.data());
        return kUsage;
    }
    (name == "--log-level" ? log.level : log.type) = static_cast<uint16_t>(*v);
    return kOk;
}

int Call::parse(int argc, char **argv, LogChoice &log) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        // An empty word, a lone "-" and negative numbers are positional; after "--" everything is.
        if (options_done || a.size() < 2 || a[0] != '-' || looks_negative_number(a)) {
            // try_push reports a full list to the user, where push_back would abort.
            if (!args_.try_push(argv[i])) return usage("more than %zu arguments", kMaxArgs);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        // Help ends parsing at once, so later words go unchecked and missing arguments do not
        // matter. An error in an earlier word is still reported first.
        if (a == "-h" || a == "--help") {
            print_command_help(out_, spec_);
            return kOk;
        }
        // Global names are tried first, so a command's table cannot redefine --log-level or
        // --log-type.
        const int g = take_global(name(), argc, argv, i, log);
        if (g == kOk) continue;
        if (g == kUsage) {
            std::fprintf(stderr, "Try '%s --help'.\n", name());
            return kUsage;
        }
        const auto [oname, inline_value] = split_option(a);
        const OptionSpec *option = nullptr;
        for (const auto &o : spec_.options)
            if (oname == o.name) option = &o;
        if (!option) {
            Text accepted;
            for (const auto &o : spec_.options) accepted << (&o == spec_.options.begin() ? "" : ", ") << o.name;
            if (spec_.options.empty()) accepted << "none but the global ones";
            return usage("unknown option '%.*s'; accepted: %s", static_cast<int>(oname.size()), oname.data(),
                         accepted.c_str());
        }
        // Works for flags too, because they are stored with "" and has() tests for a null pointer.
        if (has(option->name)) return usage("%s given twice", option->name);
        const char *v = nullptr;
        if (!option->value) {
            if (inline_value) return usage("%s takes no value", option->name);
            v = "";
        } else if (inline_value) {
            v = inline_value->data();  // the rest of the argument, terminated as it is
        } else if (i + 1 < argc) {
            v = argv[++i];
        } else {
            return usage("%s needs a value (%s)", option->name, option->value);
        }
        opts_.push_back({option->name, v});  // each table option at most once: always fits
    }
    // Counts are checked after the loop because options and arguments may be mixed in any order.
    const int n = static_cast<int>(args_.size());
    if (n < spec_.min_args) return usage("missing argument; usage: dornctl %s %s", spec_.words, spec_.args);
    // args_[max_args] is the first word too many: with max_args 1 and the words "a b", the message
    // names "b".
    if (spec_.max_args >= 0 && n > spec_.max_args)
        return usage("unexpected argument '%s'; usage: dornctl %s %s", args_[static_cast<size_t>(spec_.max_args)],
                     spec_.words, spec_.args);
    return kGoOn;
}

const char *Call::value(const char *option) const {
    for (const auto &g : opts_)
        if (std::strcmp(g.option, option) == 0) return g.value;
    return nullptr;
}

// Returning kUsage lets a caller report and leave in one statement. The format should have no
// final newline, since one is added before the hint.
int Call::usage(const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", name());
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\nTry '%s --help'.\n", name());
    return kUsage;
}

int Call::failed_errno(int status, int err, const char *what) {
    return failed(status, (Text() << what << ": " << std::strerror(err)).c_str());
}

// The library's status is only printed; the exit status is kFailed whatever its value. A null or
// empty hint drops the parentheses.
int Call::failed(int status, const char *hint) {
    if (hint && *hint)
        std::fprintf(stderr, "%s: failed, status %d (%s)\n", name(), status, hint);
    else
        std::fprintf(stderr, "%s: failed, status %d\n", name(), status);
    return kFailed;
}

// An empty result means the error has already been printed, so the caller only has to leave with
// kUsage. Bounds beyond 2^40 in either direction have no effect, since parse_whole rejects such
// numbers first.
std::optional<int64_t> Call::number(const char *what, std::string_view text, int64_t lo, int64_t hi) {
    const auto v = parse_whole(text);
    if (v && *v >= lo && *v <= hi) return v;
    usage("%s: '%.*s' is not a whole number in %" PRId64 "..%" PRId64, what, static_cast<int>(text.size()),
          text.data(), lo, hi);
    return std::nullopt;
}

// The fallback is returned without a range check, so it may lie outside lo..hi to mark an absent
// option.
std::optional<int64_t> Call::number_opt(const char *option, int64_t lo, int64_t hi, int64_t fallback) {
    const char *v = value(option);
    if (!v) return fallback;
    return number(option, v, lo, hi);
}

namespace {

void json_string(FILE *to, std::string_view s) {
    std::fputc('"', to);
    for (const char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\')
            std::fprintf(to, "\\%c", ch);
        else if (u < 0x20 || u >= 0x7f)
            std::fprintf(to, "\\u%04x", u);  // bytes as their value: always valid JSON
        else
            std::fputc(ch, to);
    }
    std::fputc('"', to);
}

bool decimal(std::string_view v) {
    size_t i = !v.empty() && v[0] == '-' ? 1 : 0;
    if (i == v.size() || v.size() - i > 10 || (v[i] == '0' && v.size() - i > 1)) return false;
    for (; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

}  // namespace

void print_pair(FILE *to, bool json, bool first, std::string_view key, std::string_view value) {
    if (!json) {
        std::fprintf(to, "%.*s=%.*s\n", static_cast<int>(key.size()), key.data(), static_cast<int>(value.size()),
                     value.data());
        return;
    }
    std::fputs(first ? "{" : ",", to);
    json_string(to, key);
    std::fputc(':', to);
    if (decimal(value))
        std::fwrite(value.data(), 1, value.size(), to);
    else
        json_string(to, value);
}

void end_pairs(FILE *to, bool json, bool any) {
    if (json) std::fputs(any ? "}\n" : "{}\n", to);
}

bool read_small(const char *path, char *buf, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, buf, size - 1);
    ::close(fd);
    if (n < 0) return false;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && buf[len - 1] == '\n') --len;
    buf[len] = '\0';
    return true;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z only, so the result does not depend on the locale and other bytes must
        // match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void print_command_help(FILE *to, const CommandSpec &command) {
    const char *summary = command.summary;
    const char first = *summary >= 'a' && *summary <= 'z' ? static_cast<char>(*summary - 'a' + 'A') : *summary;
    std::fprintf(to, "Usage: dornctl %s%s%s\n\n%c%s\n", command.words, *command.args ? " " : "", command.args, first,
                 *summary ? summary + 1 : "");
    // details may be null or empty, but example is printed unconditionally and must be a string.
    if (command.details && *command.details) {
        std::fprintf(to, "\n");
        print_wrapped_lines(to, command.details, "");
    }
    if (!command.options.empty()) {
        std::fprintf(to, "\nOptions:\n");
        print_options(to, command.options);
    }
    std::fprintf(to, "\nGlobal options (-v, --log-level N, --log-type T): see 'dornctl --help'.\n");
    std::fprintf(to, "\nExample:\n");
    print_wrapped_lines(to, command.example, "  ");
}

void print_family_help(FILE *to, std::string_view family) {
    std::fprintf(to, "Usage: dornctl %.*s COMMAND [ARGS]\n\nCommands:\n", static_cast<int>(family.size()),
                 family.data());
    for (const auto &c : commands()) {
        const std::string_view w = c.words;
        // The family is the first word: for "led set" the space is at 3, which gives "led".
        // Without a space, find returns npos and slice clamps it to the whole word. A family that
        // matches nothing gets an empty list, not an error.
        if (slice(w, 0, w.find(' ')) != family) continue;
        print_command_line(to, c);
    }
    std::fprintf(to, "\n'dornctl %.*s COMMAND --help' describes one command.\n", static_cast<int>(family.size()),
                 family.data());
}

void print_tool_help(FILE *to) {
    std::fprintf(to,
                 "Usage: dornctl [global options] COMMAND [ARGS] [options]\n"
                 "\n"
                 "Drives libsysdorn from a shell or an init script: every command calls the\n"
                 "library's exported operations once and reports the result.\n"
                 "\n"
                 "Commands:\n");
    for (const auto &c : commands()) print_command_line(to, c);
    std::fprintf(to, "\nGlobal options (before or after the command):\n");
    print_options(to, global_options());
    std::fprintf(to,
                 "\n"
                 "Logging: without -v or --log-level/--log-type the library keeps its own\n"
                 "settings (level 5, type 1: critical and error messages go to the system log,\n"
                 "nothing to the console). -v sends every message to the system log as\n"
                 "dornctl, each also on standard error, so standard output carries only\n"
                 "results; an explicit --log-level or --log-type wins over -v (type 2 puts the\n"
                 "library's console lines on standard output, among the results).\n"
                 "\n"
                 "Exit status: 0 success; 1 the operation failed (the library's status is\n"
                 "printed on standard error); 2 usage error. Look-ups (module check, module\n"
                 "exists) exit 1 when the answer is no.\n"
                 "\n"
                 "'dornctl COMMAND --help' describes one command, with an example.\n"
                 "\n"
                 "Example:\n"
                 "  dornctl -v led set internet_led timer --delay-on 250 --delay-off 250\n");
}

}  // namespace dornctl
