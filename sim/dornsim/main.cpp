// dornsim: runs a program on a simulated gateway and shows what it did.
//
// The program runs with DORNSIM_ROOT naming the gateway and the shim
// preloaded. The shim writes every effect to the trace the moment it
// happens, after the program's own pending output, so the two read in
// order; a summary of the gateway follows, and dornsim exits with the
// program's status. The banner, the trace and the summary go to standard
// error (or to the --trace file): standard output is the program's.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dornsim.h"
#include "../fixture/internal.h"
#include "sysdorn.h"

namespace {

// Kept apart from the help text because usage prints this line alone after an error, while --help
// prints both.
constexpr const char kUsage[] =
    "usage: dornsim [OPTIONS] -- COMMAND [ARGS...]\n";

// The option names are repeated by hand in parse, and the exit statuses at the end are the ones
// main returns, so a change in one place needs the other. The options of --sweep have no branch in
// parse, as main hands a sweep over before parsing.
constexpr const char kHelp[] =
    "Runs COMMAND on a simulated gateway (libdornsim_shim preloaded) and shows\n"
    "what it did: a live trace of every effect, then a summary of the gateway.\n"
    "The trace and the summary go to standard error; standard output is COMMAND's.\n"
    "\n"
    "  --keep DIR            keep the gateway in DIR: made when DIR holds none,\n"
    "                        else continued from the state the last run left\n"
    "  --reset               with --keep: make the gateway in DIR afresh\n"
    "  --scenario FILE|DIR   lay a scenario file or a tree of gateway files over\n"
    "                        the gateway, in order (may be repeated)\n"
    "  --real-sleep          the program's pauses really pause\n"
    "  --quiet               nothing of dornsim's own: no banner, trace or summary\n"
    "  --summary             with --quiet: the summary all the same\n"
    "  --trace FILE          write the banner, the trace and the summary to FILE\n"
    "  --trace-format FMT    text (default) or json: one JSON object a line\n"
    "  --html FILE           also write FILE, a page of the run: the front panel,\n"
    "                        a timeline of the events and the summary\n"
    "  --guest-state DIR     with --html: a page of a guest's final state instead of\n"
    "                        a run (scripts/dornvm --html; COMMAND is its title)\n"
    "  --list-settings       the settings a scenario may set, with their values\n"
    "  --sweep               fail each gateway effect of COMMAND once, one run each\n"
    "                        (with --scenario, --errno E, --time-limit S, --jobs N,\n"
    "                        --json FILE); a table of the outcomes\n"
    "  --help                this text\n"
    "  --version             dornsim's version\n"
    "\n"
    "A COMMAND built for another architecture (a MIPS daemon) runs under\n"
    "qemu-ARCH with the shim built for it, found in its build tree or install.\n"
    "\n"
    "dornsim exits with COMMAND's status (128+N when it died of signal N),\n"
    "2 for a usage error or a scenario it refuses, 1 when the gateway could not\n"
    "be prepared or COMMAND not started.\n"
    "See dornsim(1) and sim/README.md.\n";

// What parse found, for main to act on. An empty string means that the option was not given. main
// also makes a changed copy of it, which steers banner and finish for the page.
struct Options {
    std::string keep;
    bool reset = false;
    // In the order of the command line, which matters because later scenarios are laid over
    // earlier ones.
    std::vector<std::string> scenarios;
    bool real_sleep = false;
    bool quiet = false;
    bool summary = false;
    std::string trace;
    bool json = false;
    std::string html;
    std::string guest;  // a guest's final state to draw instead of a run (dornvm)
    std::vector<std::string> command;
};

// Returns the status 2 so that a caller can report and leave in one statement. Nothing is put
// between why and what, so the caller supplies the space: "unknown option " followed by the word,
// or "--keep" followed by " needs a value".
int usage(const char *why, const std::string &what = "") {
    std::fprintf(stderr, "dornsim: %s%s\n%s(dornsim --help lists the options)\n", why, what.c_str(), kUsage);
    return 2;
}

// 0 when the options are good, else the exit status (-1: exit 0).
int parse(int argc, char **argv, Options &opt) {
    // i lives outside the loop because the words left after it become the command.
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps over the mark itself and stops. In "dornsim --quiet -- ls --help" the command is
        // "ls --help", and its --help is not taken for dornsim's.
        if (a == "--") {
            ++i;
            break;
        }
        // Acts at once, so words after it are not checked, while a bad option before it has
        // already ended the parse with an error.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return -1;
        }
        if (a == "--version") {
            std::printf("dornsim %s\n", SYSDORN_VERSION_STRING);
            return -1;
        }
        if (a == "--list-settings") {
            dornsim::list_settings(stdout);
            return -1;
        }
        // "--" ends the options: it is never an option's value.
        const bool has_value = i + 1 < argc && std::strcmp(argv[i + 1], "--") != 0;
        // An option that lacks its value fails its test here and falls through to the branch that
        // reports "needs a value". A new option with a value therefore has to be named in both
        // places, or a missing value would be reported as an unknown option.
        if (a == "--keep" && has_value) opt.keep = argv[++i];
        else if (a == "--reset") opt.reset = true;
        else if (a == "--scenario" && has_value) opt.scenarios.push_back(argv[++i]);
        else if (a == "--real-sleep") opt.real_sleep = true;
        else if (a == "--quiet") opt.quiet = true;
        else if (a == "--summary") opt.summary = true;
        else if (a == "--trace" && has_value) opt.trace = argv[++i];
        else if (a == "--html" && has_value) opt.html = argv[++i];
        else if (a == "--guest-state" && has_value) opt.guest = argv[++i];
        else if (a == "--trace-format" && has_value) {
            const std::string f = argv[++i];
            if (f != "text" && f != "json") return usage("--trace-format is text or json, not ", f);
            opt.json = f == "json";
        } else if (a == "--keep" || a == "--scenario" || a == "--trace" || a == "--trace-format" || a == "--html" || a == "--guest-state") {
            return usage(a.c_str(), " needs a value");
        } else {
            return usage("unknown option ", a);
        }
    }
    for (; i < argc; ++i) opt.command.push_back(argv[i]);
    if (opt.command.empty()) return usage("no COMMAND after --");
    // The checks on combinations wait until the loop is over, so the options may come in any
    // order.
    if (!opt.guest.empty() && opt.html.empty()) return usage("--guest-state draws a page: it needs --html");
    if (opt.reset && opt.keep.empty()) return usage("--reset applies to a gateway kept with --keep");
    if (opt.summary && !opt.quiet) return usage("--summary applies to --quiet (the summary is shown otherwise)");
    return 0;
}

// Finds the directory of the running binary through /proc, so the answer does not depend on
// argv[0] or the working directory: "/usr/bin/dornsim" gives "/usr/bin". If the link cannot be
// read, "." is used.
std::string self_dir() {
    char buf[4096];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// A descriptor of `out` for the program, and its identity, as the shim expects it.
std::string trace_for_child(FILE *out, bool json, int *fd) {
    *fd = ::fcntl(fileno(out), F_DUPFD, 100);
    struct stat st;
    // An empty string means no trace on this stream. *fd may still be open then, and main closes
    // it when it is not negative.
    if (*fd < 0 || ::fstat(*fd, &st) != 0) return std::string();
    // Descriptor 100 on device 2049 with inode 77 gives "100:2049:77:text". The number is 100 or
    // the next free one above, out of the way of the low descriptors a program usually works with,
    // and the duplicate stays open across exec.
    return std::to_string(*fd) + ":" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + ":" + (json ? "json" : "text");
}

// Writes the first record of a trace. The page's script reads the command from it for its heading,
// so the JSON form must keep the names used here; guest_page writes the same record for a guest.
void banner(FILE *out, const Options &opt, const std::string &root, const std::string &under) {
    if (opt.json) {
        std::string j = "{\"kind\":\"start\",\"root\":" + dornsim::json_string(root) + ",\"command\":[";
        for (size_t i = 0; i < opt.command.size(); ++i) {
            if (i > 0) j += ',';
            j += dornsim::json_string(opt.command[i]);
        }
        j += "],\"under\":" + (under.empty() ? std::string("null") : dornsim::json_string(under));
        std::fprintf(out, "%s}\n", j.c_str());
    } else {
        std::fprintf(out, "dornsim: gateway in %s\ndornsim: running", root.c_str());
        for (const std::string &a : opt.command) std::fprintf(out, " %s", a.c_str());
        if (!under.empty()) std::fprintf(out, " (under %s)", under.c_str());
        std::fprintf(out, "\n");
    }
    // Has to happen before the fork: text still in the buffer would be copied into the child, and
    // the program's first effects could reach the file ahead of the banner.
    std::fflush(out);
}

// Ends a trace with the summary, the faults that did not fire and the exit status. main calls it
// up to twice, for the live trace and for the page, each time while the gateway still exists.
void finish(FILE *out, const Options &opt, const dornsim::Gateway &gw, int code) {
    dornsim::summary(out, gw.root, opt.json);
    dornsim::unfired_faults(out, gw.root, opt.json);
    // Reached in quiet mode only through --summary, which asks for the summary and not for
    // dornsim's closing lines.
    if (opt.quiet) {
        std::fflush(out);
        return;
    }
    if (opt.json) {
        // A temporary gateway is about to be removed, so no path is given for it. The string
        // behind c_str lives until the end of the whole statement, long enough for fprintf.
        std::fprintf(out, "{\"kind\":\"exit\",\"status\":%d,\"kept\":%s}\n", code,
                     gw.temporary ? "null" : dornsim::json_string(gw.root).c_str());
    } else {
        std::fprintf(out, "\ndornsim: %s exited with status %d\n", opt.command[0].c_str(), code);
        if (!gw.temporary) std::fprintf(out, "dornsim: gateway kept in %s\n", gw.root.c_str());
    }
    std::fflush(out);
}

}  // namespace

// Whatever can be refused is checked before prepare makes or changes a gateway. After prepare
// succeeds there is no early return, so the setting is put back and a temporary gateway removed on
// the way to the end, also when fork fails.
int main(int argc, char **argv) {
    if (dornsim::sweep_requested(argc, argv)) return dornsim::sweep(argc, argv, self_dir());
    Options opt;
    if (const int rc = parse(argc, argv, opt)) return rc < 0 ? 0 : rc;
    // Only draws a page: no gateway is made and no program started.
    if (!opt.guest.empty()) return dornsim::guest_page(opt.guest, opt.html, opt.command) ? 0 : 1;
    // Scenarios are read and checked before anything is made or changed.
    std::vector<dornsim::Step> steps;
    if (!dornsim::load_scenarios(opt.scenarios, steps)) return 2;
    dornsim::Launch launch;
    if (!dornsim::plan_launch(opt.command, self_dir(), launch)) {
        std::fprintf(stderr, "dornsim: %s\n", launch.error.c_str());
        return 1;
    }

    FILE *out = stderr;
    if (!opt.trace.empty()) {
        // Opening empties an existing trace file, so it comes after the scenarios and the launch
        // plan have been accepted.
        out = std::fopen(opt.trace.c_str(), "we");
        if (out == nullptr) {
            std::fprintf(stderr, "dornsim: cannot write the trace to %s: %s\n", opt.trace.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // The page is made from the run's JSON trace, gathered beside the live one.
    FILE *page = opt.html.empty() ? nullptr : dornsim::page_trace_open();
    if (!opt.html.empty() && page == nullptr) {
        std::fprintf(stderr, "dornsim: cannot gather the trace for %s: %s\n", opt.html.c_str(), std::strerror(errno));
        return 1;
    }
    dornsim::Gateway gw;
    if (!dornsim::prepare(opt.keep, opt.reset, steps, gw)) return 1;
    // Pauses really pause for this run only, also on a kept gateway.
    const std::string before = sim::detail::setting(gw.root, "sleep.real");
    // The old value is already saved in before, so a kept gateway can get it back after the run.
    if (opt.real_sleep) {
        const std::string one = "1";
        sim::detail::set_setting(gw.root, "sleep.real", &one);
    }

    if (!opt.quiet) banner(out, opt, gw.root, launch.under);
    int trace_fd = -1;
    std::string trace = opt.quiet ? std::string() : trace_for_child(out, opt.json, &trace_fd);
    // The page needs the start and exit records as JSON whatever the user chose for the live
    // trace. With quiet left on, finish would stop before the exit record.
    Options page_opt = opt;
    page_opt.json = true;
    page_opt.quiet = false;
    int page_fd = -1;
    if (page != nullptr) {
        banner(page, page_opt, gw.root, launch.under);
        // Several destinations are joined by a comma, each with its own format. With --quiet the
        // page's is the only one.
        trace += (trace.empty() ? "" : ",") + trace_for_child(page, true, &page_fd);
    }

    const pid_t pid = ::fork();
    if (pid == 0) dornsim::exec_launch(launch, gw.root, trace);
    // Stays 1 when the fork fails, the status for a command that was not started.
    int code = 1;
    if (pid < 0) {
        std::perror("dornsim: fork");
    } else {
        // The duplicates were made for the child. The streams themselves stay open, as finish
        // still writes to them.
        if (trace_fd >= 0) ::close(trace_fd);
        if (page_fd >= 0) ::close(page_fd);
        int status = 0;
        // A signal can interrupt the wait while the program is still running. Without the retry,
        // status would stay 0 and read as a successful exit.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A program that exits with 3 gives 3, and one killed by signal 9 gives 128 + 9 = 137, as
        // shells report it.
        if (WIFEXITED(status)) code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    }

    // Put back before finish reports on the gateway. A setting that was empty before is passed as
    // null and not as empty text.
    if (opt.real_sleep) sim::detail::set_setting(gw.root, "sleep.real", before.empty() ? nullptr : &before);
    if (pid > 0 && (!opt.quiet || opt.summary)) finish(out, opt, gw, code);
    if (pid > 0 && page != nullptr) {
        // The page gets its ending even under --quiet. code is still the program's own status
        // here; a page that cannot be written changes it to 1 only afterwards.
        finish(page, page_opt, gw, code);
        if (!dornsim::write_page(opt.html, page, opt.command)) code = 1;
    }
    if (page != nullptr) std::fclose(page);
    // Comes after both calls of finish, which read the gateway under this root.
    if (gw.temporary) sim::detail::remove_tree(gw.root);
    if (out != stderr) std::fclose(out);
    return code;
}
