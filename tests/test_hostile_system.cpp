// The registry in a /tmp that every local user may write, and the
// configuration file, against hostile neighbours, daemons and unlucky
// operators: real files on tmpfs mounts of size=4m over /tmp and /opt in a
// private mount namespace, and an unprivileged user (uid 65534) made in the
// test. Each scenario runs in a forked child under an alarm, so an update
// that hangs fails the test instead of the suite. What the neighbour can do
// first is tried at each fs.protected_regular level (the machine's setting,
// put back after each run). Root only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sysdorn.h"
#include "system_support.h"

namespace {

constexpr const char *kRegistry = "/tmp/interfaces.txt";
constexpr const char *kConfig = "/opt/osmira/config/syscfg.cfg";
constexpr const char *kConsole = "/opt/console.log";
constexpr const char *kLock = "/tmp/interfaces.txt.lock";  // where the lock once lived
constexpr const char *kRunDir = "/run/sysdorn";
constexpr const char *kSecret = "/opt/secret";

using dorntest::sys::Loop;
using dorntest::sys::Report;
using dorntest::sys::bind_socket;
using dorntest::sys::as_nobody;
using dorntest::sys::become_nobody;
using dorntest::sys::mode_of;
using dorntest::sys::slurp;
using dorntest::sys::temporaries;
using dorntest::sys::kMount;
using dorntest::sys::kPrivate;
using dorntest::sys::kUnshare;

enum Step { kConsoleFile = dorntest::sys::kOwnSteps };

const char *step_text(int code) { return dorntest::sys::step_text(code, "a console file"); }

void put_file(const char *path, const std::string &text, mode_t mode) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return;
    (void)!write(fd, text.data(), text.size());
    (void)fchmod(fd, mode);
    close(fd);
}

std::string joined(const std::vector<std::string> &items) {
    std::string out;
    for (const auto &i : items) out += (out.empty() ? "" : ", ") + i;
    return out.empty() ? "(none)" : out;
}

// The temporary files beside `path` that belong to root.
std::string roots_temporaries(const char *path) {
    std::vector<std::string> mine;
    for (const auto &t : temporaries(path))
        if (t.size() > 4 && t.compare(t.size() - 4, 4, " 0:0") == 0) mine.push_back(t);
    return joined(mine);
}

// 0 when uid 65534 cannot open `path` for `flags`, 1 when it can.
int neighbour_opens(const char *path, int flags) {
    return as_nobody([=] {
        const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? 1 : 0;
    });
}

long ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The library's console lines, "TAG FUNC:TEXT" (colour, time and line number dropped).
std::vector<std::string> console_lines() {
    static const std::regex head("\033\\[[0-9;]*m<[^>]*> \\[([A-Z]+)\\] system_dorn\\{([A-Za-z_]+), [0-9]+\\}:");
    std::vector<std::string> out;
    const std::string text = slurp(kConsole);
    size_t at = 0;
    for (size_t end; (end = text.find("\033[0m", at)) != std::string::npos; at = end + 4)
        out.push_back(std::regex_replace(text.substr(at, end - at), head, "$1 $2:"));
    return out;
}

struct Outcome {
    bool skipped = false;
    std::string why;
    std::map<std::string, std::string> seen;
};

// Runs `scenario` as root in a private mount namespace with a tmpfs of
// size=4m over /tmp (world-writable, sticky) and over /opt, and the console log
// type writing to a file; its report, with "console" the lines logged.
Outcome run(const std::function<void(const Report &)> &scenario) {
    const auto child = dorntest::sys::run_child([&](const Report &r) -> int {
        alarm(60);  // an update that hangs ends here
        if (unshare(CLONE_NEWNS) != 0) return kUnshare;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kPrivate;
        if (!dorntest::sys::mount_tmpfs("/tmp", "size=4m", "mode=1777")) return kMount;
        if (!dorntest::sys::mount_tmpfs("/opt", "size=4m", "mode=0755")) return kMount;
        if (!dorntest::sys::mount_tmpfs("/run", "size=1m", "mode=0755")) return kMount;
        for (const char *dir : {"/opt/osmira", "/opt/osmira/config"}) (void)mkdir(dir, 0755);
        const int con = open(kConsole, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (con < 0 || dup2(con, 1) != 1) return kConsoleFile;
        close(con);
        setvbuf(stdout, nullptr, _IONBF, 0);
        unsystem_dornLogType = DORN_LOGTYPE_CONSOLE;
        scenario(r);
        std::string all;
        for (const auto &l : console_lines()) all += l;
        r.put("console", all);
        return 0;
    });
    Outcome o;
    if (!child.exited) {
        o.why = "scenario died with signal " + std::to_string(child.status) + " after:\n" + child.text;
    } else if (const char *step = step_text(child.status)) {
        o.skipped = true;
        o.why = std::string("this machine does not allow ") + step;
    } else {
        o.seen = child.seen;
    }
    return o;
}

struct HostileSystem : ::testing::Test {
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: mounts tmpfs in a private mount namespace and acts as uid 65534";
        const Outcome probe = run([](const Report &) {});
        if (probe.skipped) GTEST_SKIP() << probe.why;
    }
    // Runs the scenario; false (with the test failed) when it could not report.
    bool go(const std::function<void(const Report &)> &scenario) {
        out = run(scenario);
        EXPECT_TRUE(out.why.empty()) << out.why;
        return out.why.empty();
    }
    // Runs `body` at fs.protected_regular 0, 1 and 2, the old value put back
    // after each; skips when the machine does not let it be set.
    void at_each_level(const std::function<void()> &body) {
        for (const int level : {0, 1, 2}) {
            const dorntest::sys::ProtectedRegular knob(level);
            if (!knob.why().empty()) GTEST_SKIP() << knob.why();
            SCOPED_TRACE("fs.protected_regular=" + std::to_string(level));
            body();
            if (HasFatalFailure()) return;
        }
    }
    std::string operator[](const std::string &key) { return out.seen[key]; }
    Outcome out;
};

// Writers replace the configuration file one at a time, through temporary
// files of their own; a reader never sees it empty or mixed.
TEST_F(HostileSystem, ConcurrentConfigurationWritersAndAReader) {
    constexpr int kWriters = 2, kCalls = 2000, kMaxReads = 20000;
    const SysCfg_t records[kWriters][2] = {{{1, 2, 0, 1, 1, 0, 3}, {-100000, 77, 1, 0, 1, 1, 123456}},
                                           {{5, 5, 1, 1, 1, 1, -2147483647}, {0, 0, 0, 0, 0, 0, 0}}};
    ASSERT_TRUE(go([&](const Report &r) {
        std::set<std::string> texts;
        for (const auto &pair : records) {
            for (const auto &rec : pair) {
                SysCfg_t copy = rec;
                (void)SysSet(&copy);
                texts.insert(slurp(kConfig));
            }
        }
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = fork();
            if (pid == 0) {
                int failed = 0;
                for (int i = 0; i < kCalls; ++i) {
                    SysCfg_t rec = records[w][i & 1];
                    failed += SysSet(&rec) != 0;
                }
                _exit(failed > 0 ? 1 : 0);
            }
            writers.push_back(pid);
        }
        int reads = 0, empty = 0, mixed = 0, get_failed = 0, get_foreign = 0;
        for (bool running = true; running && reads < kMaxReads; ++reads) {
            const std::string now = slurp(kConfig);
            empty += now.empty() || now == "(missing)";
            mixed += !now.empty() && now != "(missing)" && texts.count(now) == 0;
            SysCfg_t got {9, 9, 9, 9, 9, 9, 9};
            if (SysGet(&got) != 0) {
                ++get_failed;
            } else {
                bool known = false;
                for (const auto &pair : records)
                    for (const auto &rec : pair)
                        known = known || (memcmp(&got, &rec, sizeof got) == 0 ||
                                          (got.primarywan == rec.primarywan && got.secondarywan == rec.secondarywan &&
                                           got.wanphy == rec.wanphy && got.secActivewan == (rec.secActivewan != 0) &&
                                           got.qosEnable == (rec.qosEnable != 0) && got.ipv6Ena == (rec.ipv6Ena != 0) &&
                                           got.wanlteEna == (rec.wanlteEna != 0)));
                get_foreign += !known;
            }
            running = false;
            for (pid_t pid : writers) running = running || waitpid(pid, nullptr, WNOHANG) == 0;
        }
        int failed_writers = 0;
        for (pid_t pid : writers) {
            int status = 0;
            if (waitpid(pid, &status, 0) == pid) failed_writers += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        r.put("failed writers", failed_writers);
        r.put("reads", reads);
        r.put("empty", empty);
        r.put("mixed", mixed);
        r.put("SysGet failed", get_failed);
        r.put("SysGet foreign", get_foreign);
        r.put("final known", texts.count(slurp(kConfig)) == 1 ? "yes" : "no");
        r.put("tmp", joined(temporaries(kConfig)));
    }));
    EXPECT_EQ((*this)["failed writers"], "0");
    EXPECT_NE((*this)["reads"], "0");
    EXPECT_EQ((*this)["empty"], "0");
    EXPECT_EQ((*this)["mixed"], "0");
    EXPECT_EQ((*this)["SysGet failed"], "0");
    EXPECT_EQ((*this)["SysGet foreign"], "0");
    EXPECT_EQ((*this)["final known"], "yes");
    EXPECT_EQ((*this)["tmp"], "(none)");
    EXPECT_EQ((*this)["console"], "");
}

// Issue row 1: the neighbour keeps re-creating the old fixed temporary name
// and names that look like the writer's own, with links among them, while
// root updates a registry it made: no update fails, nothing is logged, and
// the neighbour's files are neither used nor removed.
TEST_F(HostileSystem, NeighbourKeepsMakingTemporaryNames) {
    constexpr int kUpdates = 500;
    at_each_level([&] {
        ASSERT_TRUE(go([&](const Report &r) {
            put_file(kSecret, "SECRET=42\n", 0600);
            (void)dorn_setIfData(kRegistry, "LAN", 0);  // the registry and its lock are root's
            Loop neighbour(true, 20000, dorntest::sys::temporary_names_round(kRegistry, kSecret, true));
            if (!neighbour.start()) return;
            int failed = 0;
            for (int i = 1; i <= kUpdates; ++i) failed += dorn_setIfData(kRegistry, "LAN", i) != 0;
            failed += DORN_InterfaceSetState(2, 1, nullptr) != 0;
            r.put("stopped", neighbour.stop() ? "yes" : "no");
            r.put("rounds", neighbour.rounds);
            r.put("failed", failed);
            r.put("registry", slurp(kRegistry));
            r.put("mode", mode_of(kRegistry));
            r.put("root's temporaries", roots_temporaries(kRegistry));
            r.put("neighbour's", static_cast<long>(temporaries(kRegistry).size()));
            r.put("secret", slurp(kSecret) + " " + mode_of(kSecret));
        }));
        EXPECT_EQ((*this)["stopped"], "yes");
        EXPECT_GT(std::stol((*this)["rounds"]), 1);
        EXPECT_EQ((*this)["failed"], "0");
        EXPECT_EQ((*this)["registry"], "LAN=500\\nETHWAN=1\\n");
        EXPECT_EQ((*this)["mode"], "0644 0:0");
        EXPECT_EQ((*this)["root's temporaries"], "(none)");
        EXPECT_EQ((*this)["neighbour's"], "33");  // all still there, none of them taken
        EXPECT_EQ((*this)["secret"], "SECRET=42\\n 0600 0:0");
        EXPECT_EQ((*this)["console"], "");
    });
}

// The old lock name beside the registry means nothing to the writer any
// more: whatever the neighbour puts there before root's first update (a
// file, a link, one it holds locked for the whole time, a FIFO, a socket,
// a directory) changes nothing. Root's updates go through at once without a
// word, the planted thing is left as it was, and root's lock lives in the
// run directory, root's alone.
TEST_F(HostileSystem, PlantedLockBesideTheRegistryChangesNothing) {
    struct Case {
        const char *what;
        std::function<int()> plant;  // as uid 65534
        bool held = false;           // the neighbour holds an flock on it throughout
    } cases[] = {
        {"a file of the neighbour's", [] { return close(open(kLock, O_RDWR | O_CREAT | O_EXCL, 0666)) == 0 ? 0 : 1; }},
        {"a file the neighbour holds locked", nullptr, true},
        {"a FIFO", [] { return mkfifo(kLock, 0666) == 0 ? 0 : 1; }},
        {"a link to a root-only file", [] { return symlink(kSecret, kLock) == 0 ? 0 : 1; }},
        {"a socket", [] { return bind_socket(kLock); }},
        {"a directory", [] { return mkdir(kLock, 0777) == 0 ? 0 : 1; }},
    };
    at_each_level([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            if (!go([&](const Report &r) {
                    put_file(kSecret, "SECRET=42\n", 0600);
                    Loop holder(true, 3000, dorntest::sys::lock_holder_round(kLock, false, true));
                    r.put("plant", c.held ? (holder.start() ? 0 : 1) : as_nobody(c.plant));
                    const std::string planted = mode_of(kLock);
                    const auto start = std::chrono::steady_clock::now();
                    r.put("set", dorn_setIfData(kRegistry, "LAN", 1));
                    r.put("state", DORN_InterfaceSetState(1, 2, nullptr));  // LAN drives no LED: the backend's 0
                    r.put("ms", ms_since(start));
                    r.put("registry", slurp(kRegistry) + " " + mode_of(kRegistry));
                    r.put("planted kept", mode_of(kLock) == planted ? "yes" : "no");
                    const auto locks = dorntest::sys::entries(kRunDir);
                    r.put("run dir", mode_of(kRunDir) + " " + std::to_string(locks.size()));
                    const std::string lock = std::string(kRunDir) + "/" + (locks.empty() ? "" : locks[0]);
                    r.put("lock", mode_of(lock.c_str()));
                    r.put("neighbour opens the lock", neighbour_opens(lock.c_str(), O_RDONLY));
                    r.put("secret", slurp(kSecret) + " " + mode_of(kSecret));
                    if (c.held) r.put("holder", holder.stop() && holder.hits == 1 ? "held it throughout" : "did not");
                }))
                continue;
            EXPECT_EQ((*this)["plant"], "0");
            EXPECT_EQ((*this)["set"], "0");
            EXPECT_EQ((*this)["state"], "0");
            EXPECT_LT(std::stol((*this)["ms"]), 2000);  // far from the 3 s a held lock is waited for
            EXPECT_EQ((*this)["registry"], "LAN=2\\n 0644 0:0");
            EXPECT_EQ((*this)["planted kept"], "yes");
            EXPECT_EQ((*this)["run dir"], "0755 0:0 1");
            EXPECT_EQ((*this)["lock"], "0600 0:0");
            EXPECT_EQ((*this)["neighbour opens the lock"], "0");
            EXPECT_EQ((*this)["secret"], "SECRET=42\\n 0600 0:0");
            if (c.held) {
                EXPECT_EQ((*this)["holder"], "held it throughout");
            }
            EXPECT_EQ((*this)["console"], "");
        }
    });
}

// 4 (8) root writers update a key each and a reader reads them all while
// the neighbour keeps renaming whatever is at the old lock name beside the
// registry and putting a locked file of its own there: no call fails, no
// key is lost or missed, the registry stays root's 0644, and nothing the
// neighbour moves is ever root's.
TEST_F(HostileSystem, RootWritersAndAReaderWhileTheNeighbourSwapsLockNames) {
    constexpr int kUpdates = 150;
    at_each_level([&] {
        for (const int writers : {4, 8}) {
            SCOPED_TRACE(std::to_string(writers) + " writers");
            ASSERT_TRUE(go([&](const Report &r) {
                r.put("plant", as_nobody([] { return close(open(kLock, O_RDWR | O_CREAT | O_EXCL, 0666)) == 0 ? 0 : 1; }));
                std::vector<std::string> keys;
                for (int k = 0; k < writers; ++k) keys.push_back("IF" + std::to_string(k));
                int prefill_failed = 0;
                for (const auto &k : keys) prefill_failed += dorn_setIfData(kRegistry, k.c_str(), 0) != 0;
                r.put("prefill failed", prefill_failed);
                // A hit: it moved a lock file of root's.
                Loop swapper(true, 100000, dorntest::sys::lock_swapper_round(kLock, "/tmp/moved.lock", true));
                if (!swapper.start()) return;
                Loop reader(false, 20000, [&keys] {
                    bool all = true;
                    for (const auto &k : keys) all = dorn_getIfData(kRegistry, k.c_str()) != nullptr && all;
                    return !all;  // a hit is a read that missed a key
                });
                if (!reader.start()) return;
                int results[2];
                if (pipe(results) != 0) return;
                std::vector<pid_t> pids;
                for (const auto &k : keys) {
                    const pid_t pid = fork();
                    if (pid == 0) {
                        int counts[2] = {0, 0};  // failed calls, reads of its own key that missed
                        for (int i = 1; i <= kUpdates; ++i) {
                            counts[0] += dorn_setIfData(kRegistry, k.c_str(), i) != 0;
                            const char *v = dorn_getIfData(kRegistry, k.c_str());
                            counts[1] += v == nullptr || atoi(v) != i;
                        }
                        (void)!write(results[1], counts, sizeof counts);
                        _exit(0);
                    }
                    pids.push_back(pid);
                }
                close(results[1]);
                int failed = 0, misread = 0, reported = 0;
                for (int counts[2]; read(results[0], counts, sizeof counts) == sizeof counts; ++reported) {
                    failed += counts[0];
                    misread += counts[1];
                }
                close(results[0]);
                for (pid_t pid : pids) (void)waitpid(pid, nullptr, 0);
                (void)reader.stop();
                (void)swapper.stop();
                int lost = 0;
                for (const auto &k : keys) {
                    const char *v = dorn_getIfData(kRegistry, k.c_str());
                    lost += v == nullptr || atoi(v) != kUpdates;
                }
                r.put("reported", reported);
                r.put("failed", failed);
                r.put("misread", misread);
                r.put("lost", lost);
                r.put("reads", reader.rounds);
                r.put("reads that missed a key", reader.hits);
                r.put("root's locks moved", swapper.rounds > 0 ? swapper.hits : -1);
                r.put("swapper rounds", swapper.rounds);
                r.put("registry", mode_of(kRegistry));
                r.put("lock", mode_of(kLock));
                r.put("locks", static_cast<long>(dorntest::sys::entries(kRunDir).size()));
                r.put("root's temporaries", roots_temporaries(kRegistry));
            }));
            EXPECT_EQ((*this)["plant"], "0");
            EXPECT_EQ((*this)["prefill failed"], "0");
            EXPECT_EQ((*this)["reported"], std::to_string(writers));
            EXPECT_EQ((*this)["failed"], "0");
            EXPECT_EQ((*this)["misread"], "0");
            EXPECT_EQ((*this)["lost"], "0");
            EXPECT_GT(std::stol((*this)["reads"]), 0);
            EXPECT_EQ((*this)["reads that missed a key"], "0");
            EXPECT_GT(std::stol((*this)["swapper rounds"]), 1);
            EXPECT_EQ((*this)["root's locks moved"], "0");
            EXPECT_EQ((*this)["registry"], "0644 0:0");
            EXPECT_NE((*this)["lock"], "(missing)");
            EXPECT_NE((*this)["lock"].substr(5), "0:0");  // the neighbour's, never root's
            EXPECT_EQ((*this)["locks"], "1");
            EXPECT_EQ((*this)["root's temporaries"], "(none)");
            EXPECT_EQ((*this)["console"], "");
        }
    });
}

// What the neighbour puts at the registry's own name before root's update.
// A file of its own is not believed (its lines are not kept); a link, FIFO,
// socket or oversized file gives way to a fresh file; neither is followed or
// read; a directory is moved aside. The registry is then root's 0644, which
// the neighbour cannot rewrite. Each has its ERROR line.
TEST_F(HostileSystem, NeighboursFileAtTheRegistryPathIsReplaced) {
    struct Case {
        const char *what;
        std::function<int()> plant;  // as uid 65534
        const char *registry;        // after the updates, with its mode
        const char *console;
    } cases[] = {
        {"a file of the neighbour's, mode 0666",
         [] {
             put_file(kRegistry, "WAN=3\n", 0666);
             return mode_of(kRegistry) == "0666 65534:65534" ? 0 : 1;
         },
         "LAN=2\\n 0644 0:0", "was user 65534's file, not believed: replaced by the writer's own\\n"},
        {"a link to a root-only file", [] { return symlink(kSecret, kRegistry) == 0 ? 0 : 1; }, "LAN=2\\n 0644 0:0",
         "was a symbolic link, replaced by the writer's own\\n"},
        {"a link to /dev/zero", [] { return symlink("/dev/zero", kRegistry) == 0 ? 0 : 1; }, "LAN=2\\n 0644 0:0",
         "was a symbolic link, replaced by the writer's own\\n"},
        {"a FIFO", [] { return mkfifo(kRegistry, 0666) == 0 ? 0 : 1; }, "LAN=2\\n 0644 0:0",
         "was a FIFO, replaced by the writer's own\\n"},
        {"a socket", [] { return bind_socket(kRegistry); }, "LAN=2\\n 0644 0:0",
         "was a socket, replaced by the writer's own\\n"},
        {"a 2 MiB file",
         [] {
             put_file(kRegistry, "LAN=5\n" + std::string(2u << 20, 'x'), 0666);
             return 0;
         },
         "LAN=2\\n 0644 0:0", "was an oversized file, replaced by the writer's own\\n"},
        // Moved aside: a directory would block every update for ever.
        {"a directory", [] { return mkdir(kRegistry, 0777) == 0 && chmod(kRegistry, 0777) == 0 ? 0 : 1; },
         "LAN=2\\n 0644 0:0", "was a directory, replaced by the writer's own\\n"},
        {"a directory with a file in it",
         [] {
             if (mkdir(kRegistry, 0777) != 0) return 1;
             put_file((std::string(kRegistry) + "/x").c_str(), "x", 0644);
             return 0;
         },
         "LAN=2\\n 0644 0:0", "was a directory, replaced by the writer's own\\n"},
    };
    at_each_level([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            if (!go([&](const Report &r) {
                    put_file(kSecret, "SECRET=42\n", 0600);
                    r.put("plant", as_nobody(c.plant));
                    const auto start = std::chrono::steady_clock::now();
                    r.put("set", dorn_setIfData(kRegistry, "LAN", 1));
                    r.put("state", DORN_InterfaceSetState(1, 2, nullptr));  // LAN drives no LED: the backend's 0
                    r.put("ms", ms_since(start));
                    r.put("registry", slurp(kRegistry) + " " + mode_of(kRegistry));
                    r.put("rewrite", neighbour_opens(kRegistry, O_WRONLY));
                    const char *v = dorn_getIfData(kRegistry, "LAN");
                    r.put("LAN", v != nullptr ? v : "(null)");
                    r.put("secret", slurp(kSecret) + " " + mode_of(kSecret));
                    r.put("root's temporaries", roots_temporaries(kRegistry));
                }))
                continue;
            EXPECT_EQ((*this)["plant"], "0");
            EXPECT_EQ((*this)["set"], "0");
            EXPECT_EQ((*this)["state"], "0");
            EXPECT_LT(std::stol((*this)["ms"]), 2000);
            EXPECT_EQ((*this)["registry"], c.registry);
            EXPECT_EQ((*this)["LAN"], "2\\n");
            EXPECT_EQ((*this)["secret"], "SECRET=42\\n 0600 0:0");
            EXPECT_EQ((*this)["root's temporaries"], "(none)");
            EXPECT_EQ((*this)["rewrite"], "0");
            // Once: the replacement is root's.
            EXPECT_EQ((*this)["console"], std::string("ERROR dorn_setIfData:/tmp/interfaces.txt ") + c.console);
        }
    });
}

// A registry the neighbour made before root's first update, claiming a
// state nobody on the gateway set: root's reader does not believe it (null,
// with an ERROR line naming its owner), and root's update does not carry
// its lines over.
TEST_F(HostileSystem, NeighboursRegistryIsNotBelieved) {
    at_each_level([&] {
        ASSERT_TRUE(go([&](const Report &r) {
            r.put("plant", as_nobody([] {
                      put_file(kRegistry, "LAN=0\nINTERNET=7\n", 0666);
                      return mode_of(kRegistry) == "0666 65534:65534" ? 0 : 1;
                  }));
            const char *v = dorn_getIfData(kRegistry, "INTERNET");
            r.put("read before", v != nullptr ? v : "(null)");
            r.put("set", dorn_setIfData(kRegistry, "LAN", 1));
            v = dorn_getIfData(kRegistry, "INTERNET");
            r.put("read after", v != nullptr ? v : "(null)");
            r.put("registry", slurp(kRegistry) + " " + mode_of(kRegistry));
        }));
        EXPECT_EQ((*this)["plant"], "0");
        EXPECT_EQ((*this)["read before"], "(null)");
        EXPECT_EQ((*this)["set"], "0");
        EXPECT_EQ((*this)["read after"], "(null)");
        EXPECT_EQ((*this)["registry"], "LAN=1\\n 0644 0:0");
        EXPECT_EQ((*this)["console"],
                  "ERROR dorn_getIfData:/tmp/interfaces.txt is user 65534's file, not believed\\n"
                  "ERROR dorn_setIfData:/tmp/interfaces.txt was user 65534's file, not believed: replaced by the writer's own\\n");
    });
}

// The configuration file (in a directory only root may write) is refused
// when it is no regular file or too large; an oversized registry in /tmp
// gives way to a fresh one.
TEST_F(HostileSystem, ConfigurationPathThatIsNoRegularFileAndOversizedFiles) {
    ASSERT_TRUE(go([](const Report &r) {
        (void)mkfifo(kConfig, 0644);
        SysCfg_t cfg {1, 2, 0, 1, 1, 0, 3};
        r.put("fifo set", SysSet(&cfg));
        r.put("fifo get", SysGet(&cfg));
        (void)unlink(kConfig);
        (void)!symlink("/dev/zero", kConfig);
        r.put("zero set", SysSet(&cfg));
        r.put("zero get", SysGet(&cfg));
        (void)unlink(kConfig);
        // Just over the bound: written once.
        const std::string big = "LAN=1\n" + std::string((1u << 20) - 5, 'x');
        put_file(kConfig, big, 0644);
        r.put("big get", SysGet(&cfg));
        r.put("big set", SysSet(&cfg));
        r.put("big config kept", slurp(kConfig) == big ? "yes" : "no");
        put_file(kRegistry, big, 0644);
        r.put("big registry set", dorn_setIfData(kRegistry, "LAN", 2));
        const char *v = dorn_getIfData(kRegistry, "LAN");
        r.put("big registry read", v != nullptr ? v : "(null)");
        r.put("registry", slurp(kRegistry) + " " + mode_of(kRegistry));
    }));
    EXPECT_EQ((*this)["fifo set"], std::to_string(SYSCFG_ERR_OPEN));
    EXPECT_EQ((*this)["fifo get"], "-1");
    EXPECT_EQ((*this)["zero set"], std::to_string(SYSCFG_ERR_OPEN));
    EXPECT_EQ((*this)["zero get"], "-1");
    EXPECT_EQ((*this)["big get"], "-1");
    EXPECT_EQ((*this)["big set"], std::to_string(SYSCFG_ERR_OPEN));
    EXPECT_EQ((*this)["big config kept"], "yes");
    EXPECT_EQ((*this)["big registry set"], "0");
    EXPECT_EQ((*this)["big registry read"], "2\\n");
    EXPECT_EQ((*this)["registry"], "LAN=2\\n 0644 0:0");
    const std::string cfg = "/opt/osmira/config/syscfg.cfg";
    EXPECT_EQ((*this)["console"],
              "ERROR SysSet:" + cfg + " is not a regular file, refused\\n" +
              "ERROR SysGet:" + cfg + " is not a regular file, refused\\n" +
              "ERROR SysSet:" + cfg + " is not a regular file, refused\\n" +
              "ERROR SysGet:" + cfg + " is not a regular file, refused\\n" +
              "ERROR SysGet:" + cfg + " holds more than 1048576 bytes, refused\\n" +
              "ERROR SysSet:" + cfg + " holds more than 1048576 bytes, refused\\n" +
              "ERROR dorn_setIfData:/tmp/interfaces.txt was an oversized file, replaced by the writer's own\\n");
}

// The run directory that holds the locks of files in /tmp, as root and as
// an unprivileged writer finds it. Root moves aside a directory that another
// user owns or others may write and makes its own; a way through a root-owned
// sticky directory is sound; an unprivileged writer never makes or trusts
// one, and needs one root made for it.
TEST_F(HostileSystem, TheRunDirectoryAsEachWriterFindsIt) {
    struct Case {
        const char *what;
        std::function<void()> prepare;  // as root
        bool as_root;
        const char *set;
        const char *console;  // after "ERROR dorn_setIfData:"
        const char *lock_dir;  // where the lock is afterwards, "MODE UID:GID" of it
    } cases[] = {
        {"made by another user", [] { (void)mkdir(kRunDir, 0755), (void)!chown(kRunDir, dorntest::sys::kNobody, 0); },
         true, "0", "/run/sysdorn belonged to another user or others could write it, moved aside\\n", "0755 0:0"},
        {"root's, but others may write it", [] { (void)mkdir(kRunDir, 0777), (void)chmod(kRunDir, 0777); }, true, "0",
         "/run/sysdorn belonged to another user or others could write it, moved aside\\n", "0755 0:0"},
        {"a link into root's directory in /tmp",
         [] { (void)mkdir("/tmp/run", 0755), (void)!symlink("/tmp/run", kRunDir); }, true, "0", "", "0755 0:0"},
        {"root's, for an unprivileged writer", [] { (void)mkdir(kRunDir, 0755); }, false, "-1",
         "/tmp/interfaces.txt not saved: opening its lock file: Permission denied\\n"
         "ERROR dorn_setIfData:file open failed\\n",
         "0755 0:0"},
        {"missing, for an unprivileged writer", [] {}, false, "-1",
         "/tmp/interfaces.txt not saved: making its lock directory: Permission denied\\n"
         "ERROR dorn_setIfData:file open failed\\n",
         "(missing)"},
        {"made by root for the unprivileged writer",
         [] { (void)mkdir(kRunDir, 0755), (void)!chown(kRunDir, dorntest::sys::kNobody, 0); }, false, "0", "",
         "0755 65534:0"},
        {"others may write it, for an unprivileged writer", [] { (void)mkdir(kRunDir, 0777), (void)chmod(kRunDir, 0777); },
         false, "-1",
         "/run/sysdorn belongs to another user or others may write it: no lock made there\\n"
         "ERROR dorn_setIfData:file open failed\\n",
         "0777 0:0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!go([&](const Report &r) {
                c.prepare();
                const auto call = [] { return dorn_setIfData(kRegistry, "LAN", 1) == 0 ? 0 : 1; };
                r.put("set", (c.as_root ? call() : as_nobody([&] {
                                  // The child's console lines go to the same file.
                                  return call();
                              })) == 0
                                 ? "0"
                                 : "-1");
                r.put("registry", slurp(kRegistry));
                r.put("lock dir", mode_of((std::string(kRunDir) + "/.").c_str()));  // through a link
                std::string aside;
                for (const auto &e : dorntest::sys::entries("/run"))
                    if (e.rfind("sysdorn.", 0) == 0) aside += mode_of(("/run/" + e).c_str());
                r.put("aside", aside);
            }))
            continue;
        EXPECT_EQ((*this)["set"], c.set);
        EXPECT_EQ((*this)["registry"], std::string(c.set) == "0" ? "LAN=1\\n" : "(missing)");
        EXPECT_EQ((*this)["lock dir"], c.lock_dir);
        const std::string console = (*this)["console"];
        EXPECT_EQ(console, c.console[0] == '\0' ? "" : std::string("ERROR dorn_setIfData:") + c.console);
        const bool moved = strstr(c.console, "moved aside") != nullptr;
        EXPECT_EQ((*this)["aside"].empty(), !moved);
    }
}

// A lock held for ever by another root process (a stuck updater) makes
// updates fail after the bounded wait; once it is let go, updates go
// through again.
TEST_F(HostileSystem, HeldLockMakesTheUpdateFailWithinTheBound) {
    ASSERT_TRUE(go([](const Report &r) {
        (void)dorn_setIfData(kRegistry, "LAN", 0);  // root's lock file
        const auto locks = dorntest::sys::entries(kRunDir);
        const std::string lock = std::string(kRunDir) + "/" + (locks.empty() ? "(none)" : locks[0]);
        r.put("lock", lock);
        Loop holder(false, 3000, dorntest::sys::lock_holder_round(lock, true, false));
        r.put("holding", holder.start() ? "yes" : "no");
        auto start = std::chrono::steady_clock::now();
        r.put("set", dorn_setIfData(kRegistry, "LAN", 1));
        r.put("set ms", ms_since(start));
        r.put("held", holder.stop() && holder.hits == 1 ? "yes" : "no");
        start = std::chrono::steady_clock::now();
        r.put("after", dorn_setIfData(kRegistry, "LAN", 1));
        r.put("after ms", ms_since(start));
        r.put("registry", slurp(kRegistry));
    }));
    EXPECT_EQ((*this)["holding"], "yes");
    EXPECT_EQ((*this)["held"], "yes");
    EXPECT_EQ((*this)["set"], "-1");
    const long waited = std::stol((*this)["set ms"]);
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 10000);
    EXPECT_EQ((*this)["after"], "0");
    EXPECT_LT(std::stol((*this)["after ms"]), 1000);
    EXPECT_EQ((*this)["registry"], "LAN=1\\n");
    EXPECT_EQ((*this)["console"],
              "ERROR dorn_setIfData:" + (*this)["lock"] + " still locked after 3 seconds, update abandoned\\n");
}

// A temporary file planted by someone else under the old fixed name is
// neither reused nor removed: the registry stays root's, and its planter
// cannot rewrite it.
TEST_F(HostileSystem, PlantedTemporaryFileIsNotReused) {
    ASSERT_TRUE(go([](const Report &r) {
        put_file(kRegistry, "LAN=1\n", 0644);
        r.put("plant", as_nobody([] {
                  const int fd = open("/tmp/interfaces.txt.tmp", O_RDWR | O_CREAT | O_EXCL, 0666);
                  if (fd < 0) return 1;
                  (void)fchmod(fd, 0666);
                  return 0;
              }));
        r.put("set", dorn_setIfData(kRegistry, "WPS", 1));
        r.put("mode", mode_of(kRegistry));
        r.put("registry", slurp(kRegistry));
        r.put("tmp", joined(temporaries(kRegistry)));
        r.put("tmp content", slurp("/tmp/interfaces.txt.tmp"));
        r.put("rewrite", neighbour_opens(kRegistry, O_WRONLY));
        const char *v = dorn_getIfData(kRegistry, "LAN");
        r.put("LAN", v != nullptr ? v : "(null)");
    }));
    EXPECT_EQ((*this)["plant"], "0");
    EXPECT_EQ((*this)["set"], "0");
    EXPECT_EQ((*this)["mode"], "0644 0:0");
    EXPECT_EQ((*this)["registry"], "LAN=1\\nWPS=1\\n");
    EXPECT_EQ((*this)["tmp"], "interfaces.txt.tmp 0666 65534:65534");
    EXPECT_EQ((*this)["tmp content"], "");
    EXPECT_EQ((*this)["rewrite"], "0");
    EXPECT_EQ((*this)["LAN"], "1\\n");
    EXPECT_EQ((*this)["console"], "");
}

// A replaced file keeps its permissions whatever the writer's umask, and a
// new file is 0644; the lock files are root's alone. Outside /tmp the owner
// is kept too; in /tmp the registry becomes root's and loses any write
// permission of group and others, and one another user owns is not believed
// and starts afresh.
TEST_F(HostileSystem, ReplacedFilesKeepTheirModeAndOwner) {
    ASSERT_TRUE(go([](const Report &r) {
        for (const mode_t mask : {077, 000}) {
            const std::string m = mask == 0 ? "000" : "077";
            (void)unlink(kRegistry);
            (void)unlink(kConfig);
            umask(mask);
            SysCfg_t cfg {1, 2, 0, 1, 1, 0, 3};
            r.put("umask " + m + " new registry", (dorn_setIfData(kRegistry, "LAN", 1), mode_of(kRegistry)));
            r.put("umask " + m + " new config", (SysSet(&cfg), mode_of(kConfig)));
            (void)dorn_setIfData(kRegistry, "LAN", 0);
            cfg.wanphy = 4;
            (void)SysSet(&cfg);
            r.put("umask " + m + " updated registry", mode_of(kRegistry));
            r.put("umask " + m + " updated config", mode_of(kConfig));
        }
        umask(022);
        (void)chmod(kRegistry, 0666);
        (void)chmod(kConfig, 0666);
        SysCfg_t cfg {1, 2, 0, 1, 1, 0, 3};
        (void)dorn_setIfData(kRegistry, "LAN", 2);
        (void)SysSet(&cfg);
        r.put("0666 registry", mode_of(kRegistry));
        r.put("0666 config", mode_of(kConfig));
        for (const char *path : {kRegistry, kConfig}) {
            (void)chmod(path, 0640);
            (void)!chown(path, dorntest::sys::kNobody, 100);
        }
        (void)dorn_setIfData(kRegistry, "LAN", 1);
        cfg.wanphy = 5;
        (void)SysSet(&cfg);
        r.put("kept registry", mode_of(kRegistry));
        r.put("kept config", mode_of(kConfig));
        const auto locks = dorntest::sys::entries(kRunDir);
        r.put("registry lock", locks.size() == 1 ? mode_of((std::string(kRunDir) + "/" + locks[0]).c_str()) : "not one");
        r.put("nothing beside the registry", mode_of(kLock));
        r.put("config lock", mode_of("/opt/osmira/config/syscfg.cfg.lock"));
        r.put("registry", slurp(kRegistry));
    }));
    for (const char *m : {"077", "000"}) {
        SCOPED_TRACE(m);
        const std::string u = std::string("umask ") + m;
        EXPECT_EQ((*this)[u + " new registry"], "0644 0:0");
        EXPECT_EQ((*this)[u + " new config"], "0644 0:0");
        EXPECT_EQ((*this)[u + " updated registry"], "0644 0:0");
        EXPECT_EQ((*this)[u + " updated config"], "0644 0:0");
    }
    EXPECT_EQ((*this)["0666 registry"], "0644 0:0");
    EXPECT_EQ((*this)["0666 config"], "0666 0:0");
    EXPECT_EQ((*this)["kept registry"], "0644 0:0");  // the neighbour's was not believed
    EXPECT_EQ((*this)["kept config"], "0640 65534:100");
    EXPECT_EQ((*this)["registry lock"], "0600 0:0");
    EXPECT_EQ((*this)["nothing beside the registry"], "(missing)");
    EXPECT_EQ((*this)["config lock"], "0600 0:0");
    EXPECT_EQ((*this)["registry"], "LAN=1\\n");
    EXPECT_EQ((*this)["console"],
              "ERROR dorn_setIfData:/tmp/interfaces.txt was user 65534's file, not believed: replaced by the writer's own\\n");
}

// Issue row 8: a daemon's thread updates the registry and the configuration
// in a loop while another of its threads forks children that do not exec and
// outlive the updates: no child keeps a lock held, so no update fails or
// waits for one.
TEST_F(HostileSystem, ForkedChildrenKeepNoLockHeld) {
    constexpr int kChildren = 200, kMaxUpdates = 20000;
    ASSERT_TRUE(go([](const Report &r) {
        std::atomic<int> children {0};
        std::atomic<bool> forking {true};
        std::thread forker([&] {
            for (int i = 0; i < kChildren; ++i) {
                const pid_t pid = fork();
                if (pid == 0) {
                    // Only what is safe after fork in a threaded process: sleep and leave.
                    const struct timespec t = {3, 500000000};
                    (void)nanosleep(&t, nullptr);
                    _exit(0);
                }
                if (pid > 0) children.fetch_add(1);
                const struct timespec gap = {0, 200000};
                (void)nanosleep(&gap, nullptr);
            }
            forking = false;
        });
        // Updates for as long as children are being forked, and a few after.
        int failed = 0, updates = 0, after = 0;
        long slowest = 0;
        while (updates < kMaxUpdates && (forking.load() || after++ < 10)) {
            ++updates;
            const auto start = std::chrono::steady_clock::now();
            failed += dorn_setIfData(kRegistry, "LAN", updates) != 0;
            if (updates % 3 == 0) {
                SysCfg_t cfg {updates, 2, 0, 1, 1, 0, 3};
                failed += SysSet(&cfg) != 0;
            }
            slowest = std::max(slowest, ms_since(start));
        }
        forker.join();
        while (waitpid(-1, nullptr, 0) > 0) {
        }
        r.put("children", children.load());
        r.put("failed", failed);
        r.put("slowest ms", slowest);
        r.put("registry", slurp(kRegistry) == "LAN=" + std::to_string(updates) + "\n" ? "the last update" : slurp(kRegistry));
    }));
    EXPECT_EQ((*this)["children"], std::to_string(kChildren));
    EXPECT_EQ((*this)["failed"], "0");
    EXPECT_LT(std::stol((*this)["slowest ms"]), 2000);  // a lock a child kept would be waited for 3 s
    EXPECT_EQ((*this)["registry"], "the last update");
    EXPECT_EQ((*this)["console"], "");
}

}  // namespace
