// Shared by the test suites: a sandbox fixture that puts the log settings
// back, log lines without their line numbers, writes and ioctls picked from
// the sandbox's events, whole files, record bytes, configuration records,
// driver settings, and running code in a forked child (for a fresh platform cache).
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sim.h"
#include "sysdorn.h"

namespace dorntest {

using Lines = std::vector<std::string>;
using Writes = std::vector<std::pair<std::string, std::string>>;  // path below a directory, data

// "system_dorn{FUNC, LINE}:TEXT" -> "FUNC:TEXT": the line number is the source's business.
inline std::string strip_prefix(const std::string &text) {
    static const std::regex prefix(R"(^system_dorn\{([A-Za-z_]+), [0-9]+\}:)");
    return std::regex_replace(text, prefix, "$1:", std::regex_constants::format_first_only);
}

// The same at priority P -> "P FUNC:TEXT".
inline std::string strip_line(int priority, const std::string &text) {
    return std::to_string(priority) + " " + strip_prefix(text);
}

// Everything left to read on a descriptor.
inline std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// The whole file, or "" when it cannot be opened.
// The library writes through a temporary file beside the file: "<path>.tmp"
// in a directory others cannot write, "<path>.tmp.XXXXXX" with a suffix
// nobody can know beforehand in one they can; these name them by their stem.
inline bool is_temporary_of(const std::string &name, const std::string &path) {
    const std::string stem = path + ".tmp";
    if (name == stem) return true;
    if (name.size() != stem.size() + 7 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.') return false;
    for (size_t i = stem.size() + 1; i < name.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// "<path>.tmp.XXXXXX" as "<path>.tmp"; any other name as it is.
inline std::string stem_of(const std::string &name) {
    const size_t dot = name.rfind(".tmp.");
    return dot != std::string::npos && is_temporary_of(name, name.substr(0, dot)) ? name.substr(0, dot + 4) : name;
}

// Every write() to a temporary file of `path`, in order.
inline std::vector<std::string> temp_writes(const sim::Sandbox &sb, const std::string &path) {
    std::vector<std::string> out;
    for (const auto &e : sb.events("write"))
        if (!e.fields.empty() && is_temporary_of(e.fields[0], path)) out.push_back(e.data);
    return out;
}

// The temporary files of `path` (a real path, or a host path in a sandbox) that are left.
inline std::vector<std::string> temps_left(const std::string &path) {
    std::vector<std::string> out;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string full = dir + (dir == "/" ? "" : "/") + e->d_name;
            if (is_temporary_of(full, path) || full == path + ".tmp") out.push_back(e->d_name);
        }
        closedir(d);
    }
    return out;
}
inline std::vector<std::string> temps_left(const sim::Sandbox &sb, const std::string &path) {
    return temps_left(sb.host(path));
}

inline std::string read_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text = read_all(fd);
    ::close(fd);
    return text;
}

// An LED attribute as the LED class shows it: the content without its
// newline; "-" when the file is not there (a trigger's files come and go
// with the trigger).
inline std::string led_attr(const sim::Sandbox &sb, const std::string &led, const std::string &attr) {
    const std::string path = "/sys/class/leds/" + led + "/" + attr;
    if (!sb.exists(path)) return "-";
    std::string v = sb.read(path);
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

// The trigger an LED has selected: the word in brackets of the list.
inline std::string led_trigger(const sim::Sandbox &sb, const std::string &led) {
    const std::string list = led_attr(sb, led, "trigger");
    const size_t open = list.find('['), close = list.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return "unbracketed: " + list;
    return list.substr(open + 1, close - open - 1);
}

// The sandbox setting that scripts the driver's answer to one request.
inline std::string ioctl_result(uint32_t request) {
    char key[32];
    std::snprintf(key, sizeof key, "ioctl.result.0x%08x", request);
    return key;
}

// The configuration as the reader hands it back: the four switches as 0 or 1.
inline SysCfg_t as_switches(SysCfg_t c) {
    c.secActivewan = c.secActivewan != 0;
    c.qosEnable = c.qosEnable != 0;
    c.ipv6Ena = c.ipv6Ena != 0;
    c.wanlteEna = c.wanlteEna != 0;
    return c;
}

inline bool same(const SysCfg_t &a, const SysCfg_t &b) {
    return a.primarywan == b.primarywan && a.secondarywan == b.secondarywan && a.secActivewan == b.secActivewan &&
           a.qosEnable == b.qosEnable && a.ipv6Ena == b.ipv6Ena && a.wanlteEna == b.wanlteEna && a.wanphy == b.wanphy;
}

inline std::string show(const SysCfg_t &c) {
    return "{" + std::to_string(c.primarywan) + ", " + std::to_string(c.secondarywan) + ", " +
           std::to_string(c.secActivewan) + ", " + std::to_string(c.qosEnable) + ", " + std::to_string(c.ipv6Ena) +
           ", " + std::to_string(c.wanlteEna) + ", " + std::to_string(c.wanphy) + "}";
}

// The timing line that lists the engine's start arguments, for a start
// record with every count at -1 (the driver's maxima) and the MTU at -1.
inline std::string ofl_init_arguments_line(int min_hits, unsigned mib_mode) {
    return "7 DORN_INIT: DORN OFL init arguments: \tOFLInit_cfg_t->Min_Hits: " + std::to_string(min_hits) +
           "\tOFLInit_cfg_t->nMax_LANNumSessions: -1\tOFLInit_cfg_t->nMax_WANNumSessions: -1"
           "\tOFLInit_cfg_t->nMax_McastNumSessions: -1\tOFLInit_cfg_t->nMax_BrNumSessions: -1"
           "\tOFLInit_cfg_t->Def_MTUSize: -1\tOFLInit_cfg_t->bMibMode: " +
           std::to_string(mib_mode);
}

// A sandbox per test; the library's log settings as they were before it.
struct SandboxTest : ::testing::Test {
    sim::Sandbox sb;
    uint16_t saved_level = unsystem_dornLogLevel;
    uint16_t saved_type = unsystem_dornLogType;

    void TearDown() override {
        unsystem_dornLogLevel = saved_level;
        unsystem_dornLogType = saved_type;
    }

    // Every system log line as "P FUNC:TEXT".
    Lines log() const {
        Lines out;
        for (const auto &l : sb.syslog()) out.push_back(strip_line(l.priority, l.text));
        return out;
    }
    // The lines at one priority as "FUNC:TEXT".
    Lines log(int priority) const {
        Lines out;
        for (const auto &l : sb.syslog())
            if (l.priority == priority) out.push_back(strip_prefix(l.text));
        return out;
    }
    // Timing lines bypass the facility: priority 7 with no prefix.
    Lines timing_lines() const {
        Lines out;
        for (const auto &l : sb.syslog())
            if (l.text.rfind("DORN_INIT: ", 0) == 0) out.push_back(std::to_string(l.priority) + " " + l.text);
        return out;
    }
    // The platform's timing marks, "init|done MODULE WHAT".
    Lines kelda() const {
        Lines out;
        for (const auto &e : sb.events("kelda")) {
            std::string s;
            for (size_t i = 0; i < 3 && i < e.fields.size(); ++i) s += (i ? " " : "") + e.fields[i];
            out.push_back(s);
        }
        return out;
    }
    // Every write() to a file under `dir` (ending in '/'), in order.
    Writes writes_under(const std::string &dir) const {
        Writes out;
        for (const auto &e : sb.events("write")) {
            if (e.fields.size() > 1) continue;  // a failed write (with its errno) wrote nothing
            const std::string &path = e.fields.at(0);
            if (path.rfind(dir, 0) == 0) out.emplace_back(path.substr(dir.size()), e.data);
        }
        return out;
    }
    std::vector<sim::Ioctl> ioctls(const std::string &device) const {
        std::vector<sim::Ioctl> out;
        for (auto &i : sb.ioctls())
            if (i.device == device) out.push_back(i);
        return out;
    }
};

// Every message at every level, to the system log only, so each test sees every line.
struct SimTest : SandboxTest {
    void SetUp() override {
        unsystem_dornLogLevel = 7;
        unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
    }
};

// Record bytes as the target lays them out.
template <typename T>
std::string bytes_of(const T &rec) {
    return std::string(reinterpret_cast<const char *>(&rec), sizeof rec);
}

// Runs `body` in a forked child and returns what it produced. The child
// shares the sandbox, so its events show in the parent's sandbox too.
inline std::string in_child(const std::function<std::string()> &body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        (void)close(fds[0]);
        const std::string out = body();
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    (void)close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    (void)close(fds[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

}  // namespace dorntest
