// dornctl: libsysdorn from the shell.
#include <sysdorn.h>

#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "commands.h"

namespace dornctl {

// Runs one dornctl command: it builds the command table, reads the options before the command
// words, finds the longest matching command, lets Call parse what is left and calls the command's
// run function. Results go to the stream from result_stream, which has to be set up before run
// prints anything; usage errors go to standard error. finish flushes that stream last, so a failed
// write can still change the exit status.
const FixedList<CommandSpec, kMaxCommands> &commands() {
    // Built on the first call and kept until exit, so the pointers find_command returns into it
    // stay valid.
    static const FixedList<CommandSpec, kMaxCommands> table = [] {
        FixedList<CommandSpec, kMaxCommands> t;
        add_bringup_commands(t);
        add_led_commands(t);
        add_state_commands(t);
        add_config_commands(t);
        add_ofl_commands(t);
        add_module_commands(t);
        add_line_commands(t);
        add_stats_commands(t);
        add_log_commands(t);
        return t;
    }();
    return table;
}

namespace {

// The command whose words start argv, the longest match first; `used` gets
// the number of words taken.
const CommandSpec *find_command(int argc, char **argv, int &used) {
    const CommandSpec *best = nullptr;
    for (const auto &c : commands()) {
        std::string_view words = c.words;
        int n = 0;
        bool match = true;
        while (match && !words.empty()) {
            const size_t sp = words.find(' ');
            const std::string_view w = slice(words, 0, sp);
            // The n < argc test comes first, so a command with more words than were typed fails to
            // match without reading past the arguments.
            match = n < argc && w == argv[n];
            ++n;
            words = sp == std::string_view::npos ? std::string_view() : slice(words, sp + 1);
        }
        // `used` is read only once `best` is set, so callers need not rely on its start value. On
        // equal length the earlier table entry stays.
        if (match && (!best || n > used)) {
            best = &c;
            used = n;
        }
    }
    return best;
}

// True only for the first word of a command with two or more words; a command that is a single
// word does not make a family.
bool is_family(std::string_view word) {
    for (const auto &c : commands()) {
        const std::string_view w = c.words;
        if (w.find(' ') != std::string_view::npos && slice(w, 0, w.find(' ')) == word) return true;
    }
    return false;
}

// Output may sit in the buffer until here, so a write error can show up only now. A status that is
// already a failure is kept.
int finish(FILE *out, int status) {
    if (std::fflush(out) != 0 && status == kOk) {
        std::fprintf(stderr, "dornctl: cannot write the result: %s\n", std::strerror(errno));
        status = kFailed;
    }
    return status;
}

int run(int argc, char **argv, FILE *out) {
    LogChoice log;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            print_tool_help(out);
            return kOk;
        }
        if (a == "--version") {
            std::fprintf(out, "dornctl %s\n", SYSDORN_VERSION_STRING);
            return kOk;
        }
        if (a.empty() || a[0] != '-') break;
        const int g = take_global("dornctl", argc, argv, i, log);
        if (g == kUsage) {
            std::fprintf(stderr, "Try 'dornctl --help'.\n");
            return kUsage;
        }
        if (g == kGoOn) {
            std::fprintf(stderr, "dornctl: unknown option '%s'\nTry 'dornctl --help'.\n", argv[i]);
            return kUsage;
        }
    }
    if (i == argc) {
        std::fprintf(stderr, "dornctl: no command given\nTry 'dornctl --help'.\n");
        return kUsage;
    }
    if (std::string_view(argv[i]) == "help") {
        // "dornctl help [WORDS...]": the same texts as --help.
        ++i;
        if (i == argc) {
            print_tool_help(out);
            return kOk;
        }
        int used = 0;
        const CommandSpec *command = find_command(argc - i, argv + i, used);
        if (command && used == argc - i) {
            print_command_help(out, *command);
            return kOk;
        }
        if (argc - i == 1 && is_family(argv[i])) {
            print_family_help(out, argv[i]);
            return kOk;
        }
        std::fprintf(stderr, "dornctl: no help for '%s'\nTry 'dornctl --help'.\n", argv[i]);
        return kUsage;
    }

    int used = 0;
    const CommandSpec *command = find_command(argc - i, argv + i, used);
    if (!command) {
        if (is_family(argv[i])) {
            const bool asked = i + 1 < argc && (std::string_view(argv[i + 1]) == "--help" ||
                                                std::string_view(argv[i + 1]) == "-h");
            if (asked) {
                print_family_help(out, argv[i]);
                return kOk;
            }
            if (i + 1 < argc)
                std::fprintf(stderr, "dornctl %s: unknown command '%s'\n", argv[i], argv[i + 1]);
            else
                std::fprintf(stderr, "dornctl %s: a command is needed\n", argv[i]);
            print_family_help(stderr, argv[i]);
            return kUsage;
        }
        std::fprintf(stderr, "dornctl: unknown command '%s'\nTry 'dornctl --help'.\n", argv[i]);
        return kUsage;
    }
    Call call(*command, out);
    const int parsed = call.parse(argc - i - used, argv + i + used, log);
    if (parsed != kGoOn) return parsed;
    // Written directly: dorn_syslogset would announce the change at level 6 and up.
    if (log.level || log.verbose) unsystem_dornLogLevel = log.level.value_or(7);
    if (log.type || log.verbose) unsystem_dornLogType = log.type.value_or(DORN_LOGTYPE_SYSLOG);
    // -v routes the library's messages as any daemon may: through the system
    // log under our own identity, each line also on standard error, never
    // among the results on standard output.
    if (log.verbose && !log.type) openlog("dornctl", LOG_PERROR, LOG_USER);
    return command->run(call);
}

}  // namespace

}  // namespace dornctl

int main(int argc, char **argv) { return dornctl::finish(stdout, dornctl::run(argc, argv, stdout)); }
