// dornsim --sweep: every gateway effect of a program failed once.
//
// A clean run on a fresh gateway lists the program's effects from its event
// log (each operation on each path, driver request, command, module load);
// then each effect is failed at every occurrence, the way a real gateway
// most often fails it there, in a fresh gateway of its own. Runs go in
// parallel, each in its own process group under a time limit. A crash or a
// hang is a finding; the rest (exit status, whether the registry and the
// configuration file are as the clean run left them) is shown to be judged.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dornsim.h"
#include "gateway_facts.h"
#include "../fixture/internal.h"
#include "../sim_facts.h"
#include "../text.h"

namespace dornsim {

namespace {

namespace facts = dorn::facts;

struct SweepOptions {
    std::vector<std::string> scenarios, errnos;
    double time_limit = 10;
    unsigned jobs = 0;
    std::string json;
    std::vector<std::string> command;
};

constexpr const char kSweepUsage[] =
    "usage: dornsim --sweep [--scenario FILE|DIR]... [--errno E]... [--time-limit S] [--jobs N]\n"
    "               [--json FILE] -- COMMAND [ARGS...]\n";

int sweep_usage(const std::string &why) {
    std::fprintf(stderr, "dornsim: %s\n%s(dornsim --help lists the options)\n", why.c_str(), kSweepUsage);
    return 2;
}

bool positive_number(const char *s, double &out) {
    char *end = nullptr;
    errno = 0;
    out = std::strtod(s, &end);
    return errno == 0 && end != s && *end == '\0' && out > 0;
}

int parse_sweep(int argc, char **argv, SweepOptions &opt) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        const bool has_value = i + 1 < argc && std::strcmp(argv[i + 1], "--") != 0;
        double n = 0;
        if (a == "--sweep") continue;
        if (a == "--scenario" && has_value) opt.scenarios.push_back(argv[++i]);
        else if (a == "--errno" && has_value) {
            const char *e = argv[++i];
            if (sim::text::parse_errno(e) == 0) return sweep_usage(std::string("--errno: '") + e + "' is no errno");
            opt.errnos.push_back(e);
        } else if (a == "--time-limit" && has_value) {
            if (!positive_number(argv[++i], n)) return sweep_usage("--time-limit takes seconds (more than 0)");
            opt.time_limit = n;
        } else if (a == "--jobs" && has_value) {
            if (!positive_number(argv[++i], n) || n != static_cast<unsigned>(n) || n > 1024)
                return sweep_usage("--jobs takes a whole number 1..1024");
            opt.jobs = static_cast<unsigned>(n);
        } else if (a == "--json" && has_value) opt.json = argv[++i];
        else if (a == "--scenario" || a == "--errno" || a == "--time-limit" || a == "--jobs" || a == "--json")
            return sweep_usage(a + " needs a value");
        else return sweep_usage("with --sweep, unknown option " + a);
    }
    for (; i < argc; ++i) opt.command.push_back(argv[i]);
    if (opt.command.empty()) return sweep_usage("no COMMAND after --");
    return 0;
}

// One setting of a fault: key and value as the shim reads them.
struct Setting {
    std::string key, value;
};

// One effect of the clean run and one way to fail it.
struct Case {
    std::string effect;  // "write /tmp/interfaces.txt.tmp"
    std::string fault;   // "ENOSPC", "status 1", "-ENOENT", "refused (EINVAL)"
    std::vector<Setting> settings;
    std::string reached_kind, reached_field;  // the event that shows the fault was met
};

// The two files a run leaves: present, and their contents.
struct Files {
    bool have[2] = {false, false};
    std::string text[2];
};
constexpr const char *kFiles[] = {facts::kRegistry, facts::kConfigFile};

Files read_files(const std::string &root) {
    Files f;
    for (int i = 0; i < 2; ++i) f.text[i] = sim::detail::read_file(root + kFiles[i], &f.have[i]);
    return f;
}

// What one run did.
struct Outcome {
    bool started = false, hung = false, reached = false;
    int status = -1, signal = 0;
    std::string registry, config;  // "same", "untouched", "differs"
    double seconds = 0;
    std::string events;  // the event log the run left
    Files files;         // the registry and the configuration file it left
};

bool same_file(const Files &a, const Files &b, int i) { return a.have[i] == b.have[i] && a.text[i] == b.text[i]; }

// A library temporary "<P>.tmp.XXXXXX" by the name every one of them answers to.
std::string stem(const std::string &path) {
    const size_t n = path.size();
    if (n > 11 && path.compare(n - 11, 5, ".tmp.") == 0) return path.substr(0, n - 7);
    return path;
}

bool under(const std::string &path, const char *dir) { return path.rfind(dir, 0) == 0; }

// Where a full file system is the usual cause of a failed write: /tmp and the flash.
bool fills_up(const std::string &path) { return under(path, "/tmp/") || under(path, "/opt/"); }

// An errno given by name or number, by its name where it has one.
std::string errno_name(const std::string &given) {
    const char *name = sim::text::errno_name(sim::text::parse_errno(given.c_str()));
    return name != nullptr ? name : given;
}

// The errno a real gateway most often gives for a failed file operation there.
std::string usual_errno(const std::string &op, const std::string &path) {
    if (op == "open-read") return "ENOENT";
    if (op == "open-write") return under(path, "/dev/") ? "ENXIO" : "EACCES";
    if (op == "write" || op == "rename") return fills_up(path) ? "ENOSPC" : "EIO";
    if (op == "unlink") return "EACCES";
    if (op == "mknod") return "EPERM";
    return "EIO";  // fsync, close
}

void add(std::vector<Case> &cases, Case c) {
    for (const Case &k : cases)
        if (k.effect == c.effect && k.fault == c.fault) return;
    cases.push_back(std::move(c));
}

// A file operation failed with the usual errno, then with each one asked for.
void file_cases(std::vector<Case> &cases, const std::string &op, const std::string &path,
                const std::vector<std::string> &errnos) {
    std::vector<std::string> which{usual_errno(op, path)};
    for (const std::string &e : errnos)
        if (std::find(which.begin(), which.end(), errno_name(e)) == which.end()) which.push_back(errno_name(e));
    const std::string label = op == "open-read" ? "open (read)" : op == "open-write" ? "open (write)" : op;
    for (const std::string &e : which) {
        const std::string key = "fault." + op + "." + path;
        add(cases, Case{label + " " + path, e, {{key, e}}, "fault", key});
    }
}

// Calls `fn` with each event of an event log that parses; stops when it returns true.
template <typename Fn>
void each_event(const std::string &events, Fn fn) {
    for (size_t s = 0; s < events.size();) {
        size_t e = events.find('\n', s);
        if (e == std::string::npos) e = events.size();
        sim::Event ev;
        const bool ok = sim::detail::parse_event(std::string_view(events).substr(s, e - s), ev);
        s = e + 1;
        if (ok && fn(ev)) return;
    }
}

std::vector<Case> cases_of(const std::string &events, const std::vector<std::string> &errnos) {
    std::vector<Case> cases;
    each_event(events, [&](const sim::Event &ev) {
        if (ev.fields.empty()) return false;
        const std::string &k = ev.kind, &f0 = ev.fields[0];
        if (k == "open" && ev.fields.size() > 1) {
            const unsigned long flags = std::strtoul(ev.fields[1].c_str(), nullptr, 16);
            const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0;
            file_cases(cases, writes ? "open-write" : "open-read", stem(f0), errnos);
            if (writes && !under(f0, "/dev/") && !under(f0, "/sys/") && !under(f0, "/proc/")) {
                // A sync or a close is logged only when it fails: try both on every file written.
                file_cases(cases, "fsync", stem(f0), errnos);
                file_cases(cases, "close", stem(f0), errnos);
            }
        } else if (k == "write" || k == "unlink" || k == "mknod") {
            file_cases(cases, k, stem(f0), errnos);
        } else if (k == "rename" && ev.fields.size() > 1) {
            file_cases(cases, k, stem(ev.fields[1]), errnos);
        } else if (k == "ioctl" && ev.fields.size() > 1) {
            const uint32_t number = static_cast<uint32_t>(std::strtoul(ev.fields[1].c_str(), nullptr, 16));
            const sim::facts::Request *r = sim::facts::find_request(number);
            const std::string name = r != nullptr ? r->name : ev.fields[1];
            const std::string key = "ioctl.result." + ev.fields[1];
            add(cases, Case{"ioctl " + name, "refused (EINVAL)", {{key, "-1"}}, "ioctl", ev.fields[1]});
            for (const std::string &en : errnos)
                add(cases, Case{"ioctl " + name, "refused (" + errno_name(en) + ")",
                                {{key, "-1"}, {"ioctl.errno." + ev.fields[1], errno_name(en)}}, "ioctl", ev.fields[1]});
        } else if (k == "command") {
            add(cases, Case{"command \"" + f0 + "\"", "status 1", {{"cmd.status." + f0, "1"}}, "command", f0});
        } else if (k == "insmod") {
            // A module that will not load: an unknown symbol or no such file, both -ENOENT.
            add(cases, Case{"module load " + f0, "-ENOENT", {{"vekt.insmod." + f0, std::to_string(-ENOENT)}}, "insmod", f0});
        } else if (k == "rmmod") {
            add(cases, Case{"module unload " + f0, "-EBUSY", {{"vekt.rmmod." + f0, std::to_string(-EBUSY)}}, "rmmod", f0});
        } else if (k == "iflist") {
            add(cases, Case{"interface list", "result -1", {{"vekt.iflist.result", "-1"}}, "iflist", ""});
        }
        return false;
    });
    return cases;
}

// Whether the run's events show the fault met: a fault fired, or the
// effect answered as scripted.
bool reached(const std::string &events, const Case &c) {
    bool met = false;
    each_event(events, [&](const sim::Event &ev) {
        if (ev.kind != c.reached_kind) return false;
        met = c.reached_kind == "iflist" ||
              (c.reached_kind == "ioctl" && ev.fields.size() > 1 && ev.fields[1] == c.reached_field) ||
              (!ev.fields.empty() && ev.fields[0] == c.reached_field);
        return met;
    });
    return met;
}

double now() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts the program on the gateway in `root`, in a process group of its
// own; its output goes to a file beside the gateway.
pid_t start(const Launch &launch, const std::string &root) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (pid > 0) (void)::setpgid(pid, pid);
        return pid;
    }
    (void)::setpgid(0, 0);
    const std::string out = root + "/.sweep-output";
    FILE *o = std::freopen(out.c_str(), "w", stdout);
    if (o == nullptr || ::dup2(fileno(stdout), 2) < 0) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::unsetenv("DORNSIM_TRACE");  // no trace: the outcome is read from the events
    dornsim::exec_launch(launch, root, "");
}

// One run from start to end: the program on a fresh gateway in a process
// group of its own, killed with its group at the time limit; its outcome
// read back from the gateway, which is removed after.
Outcome supervise(const Launch &launch, const std::vector<Step> &steps, const Case &c, double limit,
                  const Files &clean_files, const Files &before) {
    Outcome o;
    const std::string root = sim::detail::make_temp_dir("dornsim-sweep");
    if (root.empty()) return o;
    sim::detail::populate_default(root);
    if (!apply(root, steps)) {
        sim::detail::remove_tree(root);
        return o;
    }
    for (const Setting &s : c.settings) sim::detail::set_setting(root, s.key, &s.value);
    const double t0 = now();
    const pid_t pid = start(launch, root);
    int status = 0;
    while (pid > 0) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
        if (!o.hung && now() - t0 > limit) {
            (void)::kill(-pid, SIGKILL);
            o.hung = true;
        }
        const struct timespec pause = {0, 500'000};
        ::nanosleep(&pause, nullptr);
    }
    if (pid > 0) {
        (void)::kill(-pid, SIGKILL);  // what the program left running in its group
        o.seconds = now() - t0;
        o.started = true;
        if (!o.hung && WIFEXITED(status)) o.status = WEXITSTATUS(status);
        if (!o.hung && WIFSIGNALED(status)) o.signal = WTERMSIG(status);
        o.events = sim::detail::read_file(root + "/.sim/events");
        o.reached = reached(o.events, c);
        o.files = read_files(root);
        std::string *verdict[] = {&o.registry, &o.config};
        for (int k = 0; k < 2; ++k)
            *verdict[k] = same_file(o.files, clean_files, k) ? "same" : same_file(o.files, before, k) ? "untouched" : "differs";
    }
    sim::detail::remove_tree(root);
    return o;
}

// Runs every case at most `jobs` at a time, each by a supervising process
// of its own, which hands its outcome back as one line through a pipe.
void run_all(const Launch &launch, const std::vector<Step> &steps, const std::vector<Case> &cases, double limit,
             unsigned jobs, const Files &clean_files, const Files &before, std::vector<Outcome> &out) {
    out.assign(cases.size(), Outcome{});
    struct Running {
        pid_t pid;
        int fd;
        size_t index;
    };
    std::vector<Running> running;
    size_t next = 0;
    while (next < cases.size() || !running.empty()) {
        while (next < cases.size() && running.size() < jobs) {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) break;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(p[0]);
                const Outcome o = supervise(launch, steps, cases[next], limit, clean_files, before);
                char line[256];
                const int n = std::snprintf(line, sizeof line, "%d %d %d %d %d %.6f %s %s\n", o.started, o.hung,
                                            o.reached, o.status, o.signal, o.seconds,
                                            o.registry.empty() ? "-" : o.registry.c_str(),
                                            o.config.empty() ? "-" : o.config.c_str());
                (void)!::write(p[1], line, static_cast<size_t>(n));
                ::_exit(0);
            }
            ::close(p[1]);
            if (pid < 0) {
                ::close(p[0]);
                std::fprintf(stderr, "dornsim: cannot start a run: %s\n", std::strerror(errno));
            } else {
                running.push_back({pid, p[0], next});
            }
            ++next;
        }
        if (running.empty()) break;
        int status = 0;
        const pid_t w = ::waitpid(-1, &status, 0);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < running.size(); ++i) {
            if (running[i].pid != w) continue;
            char line[256] = {0};
            (void)!::read(running[i].fd, line, sizeof line - 1);
            ::close(running[i].fd);
            Outcome &o = out[running[i].index];
            int started = 0, hung = 0, hit = 0;
            char reg[16] = "", cfg[16] = "";
            if (std::sscanf(line, "%d %d %d %d %d %lf %15s %15s", &started, &hung, &hit, &o.status, &o.signal,
                            &o.seconds, reg, cfg) == 8) {
                o.started = started != 0;
                o.hung = hung != 0;
                o.reached = hit != 0;
                o.registry = reg;
                o.config = cfg;
            }
            running.erase(running.begin() + static_cast<long>(i));
            break;
        }
    }
}

std::string signal_name(int sig) {
    const char *abbrev = ::sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

bool finding(const Outcome &o) { return o.hung || o.signal != 0; }

std::string what_happened(const Outcome &o, double limit) {
    if (!o.started) return "not started (the gateway could not be prepared)";
    if (o.hung) {
        char s[64];
        std::snprintf(s, sizeof s, "HUNG (killed after %g s)", limit);
        return s;
    }
    if (o.signal != 0) return "CRASHED (" + signal_name(o.signal) + ")";
    return "exit " + std::to_string(o.status);
}

std::string outcome_text(const Outcome &o, double limit) {
    std::string t = what_happened(o, limit);
    if (!o.started) return t;
    t += "; registry " + o.registry + ", config " + o.config;
    if (!o.reached) t += "; fault not reached";
    return t;
}

std::string join_json(const std::vector<std::string> &v) {
    std::string j = "[";
    for (size_t i = 0; i < v.size(); ++i) j += (i ? "," : "") + json_string(v[i]);
    return j + "]";
}

std::string outcome_json(const Outcome &o) {
    std::string j = "{\"status\":" + (o.started && !o.hung && o.signal == 0 ? std::to_string(o.status) : "null");
    j += ",\"signal\":" + (o.signal != 0 ? json_string(signal_name(o.signal)) : std::string("null"));
    j += std::string(",\"hung\":") + (o.hung ? "true" : "false");
    j += std::string(",\"reached\":") + (o.reached ? "true" : "false");
    j += ",\"registry\":" + json_string(o.registry) + ",\"config\":" + json_string(o.config);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.3f", o.seconds);
    return j + ",\"seconds\":" + secs + ",\"finding\":" + (finding(o) ? "true" : "false") + "}";
}

bool write_json(const std::string &file, const SweepOptions &opt, const Launch &launch, const Outcome &clean,
                const std::vector<Case> &cases, const std::vector<Outcome> &outs, unsigned jobs, size_t findings) {
    std::string j = "{\"command\":" + join_json(opt.command) +
                    ",\"under\":" + (launch.under.empty() ? std::string("null") : json_string(launch.under)) +
                    ",\"jobs\":" + std::to_string(jobs) + ",\"clean\":" + outcome_json(clean) + ",\"runs\":[";
    for (size_t i = 0; i < cases.size(); ++i) {
        j += i ? ",\n" : "\n";
        j += "{\"effect\":" + json_string(cases[i].effect) + ",\"fault\":" + json_string(cases[i].fault) +
             ",\"settings\":{";
        for (size_t s = 0; s < cases[i].settings.size(); ++s)
            j += (s ? "," : "") + json_string(cases[i].settings[s].key) + ":" + json_string(cases[i].settings[s].value);
        j += "},\"outcome\":" + outcome_json(outs[i]) + "}";
    }
    j += "],\"findings\":" + std::to_string(findings) + "}\n";
    return sim::detail::write_file(file, j);
}

unsigned cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace

bool sweep_requested(int argc, char **argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--sweep") == 0) return true;
    return false;
}

int sweep(int argc, char **argv, const std::string &self_dir) {
    SweepOptions opt;
    if (const int rc = parse_sweep(argc, argv, opt)) return rc;
    std::vector<Step> steps;
    if (!load_scenarios(opt.scenarios, steps)) return 2;
    Launch launch;
    if (!plan_launch(opt.command, self_dir, launch)) {
        std::fprintf(stderr, "dornsim: %s\n", launch.error.c_str());
        return 1;
    }
    const unsigned jobs = opt.jobs != 0 ? opt.jobs : cores();

    // The clean run: its effects, and the files as it left them.
    const std::string base = sim::detail::make_temp_dir("dornsim-sweep");
    if (base.empty()) {
        std::fprintf(stderr, "dornsim: cannot make a temporary gateway: %s\n", std::strerror(errno));
        return 1;
    }
    sim::detail::populate_default(base);
    if (!apply(base, steps)) {
        sim::detail::remove_tree(base);
        return 1;
    }
    const Files before = read_files(base);
    sim::detail::remove_tree(base);
    const Outcome clean = supervise(launch, steps, Case{"(none)", "(none)", {}, "", ""}, opt.time_limit, before, before);
    if (!clean.started) return 1;

    const std::vector<Case> cases = cases_of(clean.events, opt.errnos);
    const Files clean_files = clean.files;

    const double t0 = now();
    std::vector<Outcome> outs;
    run_all(launch, steps, cases, opt.time_limit, jobs, clean_files, before, outs);
    const double took = now() - t0;

    size_t findings = finding(clean) ? 1 : 0, unreached = 0, width = 6;
    for (size_t i = 0; i < cases.size(); ++i) {
        findings += finding(outs[i]) ? 1 : 0;
        unreached += outs[i].reached ? 0 : 1;
        width = std::max(width, cases[i].effect.size());
    }
    size_t fwidth = 5;
    for (const Case &c : cases) fwidth = std::max(fwidth, c.fault.size());
    std::string cmd;
    for (const std::string &a : opt.command) cmd += (cmd.empty() ? "" : " ") + a;
    std::printf("dornsim: sweep of %s%s: %zu effects failed one at a time, %u runs at once, %.3f s\n", cmd.c_str(),
                launch.under.empty() ? "" : (" (under " + launch.under + ")").c_str(), cases.size(), jobs, took);
    std::printf("dornsim: clean run: %s\n\n", what_happened(clean, opt.time_limit).c_str());
    std::printf("   %-*s  %-*s  %s\n", static_cast<int>(width), "EFFECT", static_cast<int>(fwidth), "FAULT", "OUTCOME");
    for (size_t i = 0; i < cases.size(); ++i)
        std::printf("%s %-*s  %-*s  %s\n", finding(outs[i]) ? "!!" : "  ", static_cast<int>(width),
                    cases[i].effect.c_str(), static_cast<int>(fwidth), cases[i].fault.c_str(),
                    outcome_text(outs[i], opt.time_limit).c_str());
    std::printf("\nregistry/config: \"same\" as the clean run left it, \"untouched\" as before the run,\n"
                "\"differs\" from both.%s\n",
                unreached > 0 ? " \"fault not reached\": the run never met that effect." : "");
    if (findings > 0) std::printf("dornsim: %zu finding(s): a crash or a hang (marked !!)\n", findings);
    else std::printf("dornsim: no crash, no hang\n");
    std::fflush(stdout);
    if (!opt.json.empty() && !write_json(opt.json, opt, launch, clean, cases, outs, jobs, findings)) {
        std::fprintf(stderr, "dornsim: cannot write %s: %s\n", opt.json.c_str(), std::strerror(errno));
        return 1;
    }
    return findings > 0 ? 1 : 0;
}

}  // namespace dornsim
