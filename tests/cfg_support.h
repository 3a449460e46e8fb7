// Shared by the configuration, offload-interface, WAN, forwarding, platform
// and processor-statistics tests: a sandbox fixture that restores the log
// globals, log lines without their line numbers, and running code in a
// forked child (for a fresh platform cache).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "sim.h"
#include "sysdorn.h"

namespace cfgtest {

using Lines = std::vector<std::string>;

// "system_dorn{FUNC, LINE}:TEXT" at priority P -> "P FUNC:TEXT".
inline std::string strip_line(int priority, const std::string &text) {
    static const std::regex prefix(R"(^system_dorn\{([A-Za-z_]+), [0-9]+\}:)");
    return std::to_string(priority) + " " +
           std::regex_replace(text, prefix, "$1:", std::regex_constants::format_first_only);
}

struct SimTest : ::testing::Test {
    sim::Sandbox sb;
    uint16_t saved_level = unsystem_dornLogLevel;
    uint16_t saved_type = unsystem_dornLogType;

    void SetUp() override {
        // Everything to the system log, so each test sees every line.
        unsystem_dornLogLevel = 7;
        unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
    }
    void TearDown() override {
        unsystem_dornLogLevel = saved_level;
        unsystem_dornLogType = saved_type;
    }

    Lines log() const {
        Lines out;
        for (const auto &l : sb.syslog()) out.push_back(strip_line(l.priority, l.text));
        return out;
    }
    std::vector<sim::Ioctl> ioctls(const std::string &device) const {
        std::vector<sim::Ioctl> out;
        for (auto &i : sb.ioctls())
            if (i.device == device) out.push_back(i);
        return out;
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

}  // namespace cfgtest
