// The registry in a /tmp that every local user may write, and the
// configuration file, against hostile neighbours and unlucky operators: real
// files on tmpfs mounts of size=4m over /tmp and /opt in a private mount
// namespace, and an unprivileged user (uid 65534) made in the test. Each
// scenario runs in a forked child under an alarm, so an update that hangs
// fails the test instead of the suite. Root only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sysdorn.h"
#include "system_support.h"

namespace {

constexpr const char *kRegistry = "/tmp/interfaces.txt";
constexpr const char *kConfig = "/opt/osmira/config/syscfg.cfg";
constexpr const char *kConsole = "/opt/console.log";

using dorntest::sys::Report;
using dorntest::sys::as_nobody;
using dorntest::sys::become_nobody;
using dorntest::sys::mode_of;
using dorntest::sys::slurp;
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
        if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=4m,mode=1777") != 0) return kMount;
        if (mount("tmpfs", "/opt", "tmpfs", 0, "size=4m,mode=0755") != 0) return kMount;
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
    std::string operator[](const std::string &key) { return out.seen[key]; }
    Outcome out;
};

// Row 1: writers replace the configuration file one at a time, through
// temporary files of their own; a reader never sees it empty or mixed.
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
        r.put("tmp", slurp("/opt/osmira/config/syscfg.cfg.tmp"));
    }));
    EXPECT_EQ((*this)["failed writers"], "0");
    EXPECT_NE((*this)["reads"], "0");
    EXPECT_EQ((*this)["empty"], "0");
    EXPECT_EQ((*this)["mixed"], "0");
    EXPECT_EQ((*this)["SysGet failed"], "0");
    EXPECT_EQ((*this)["SysGet foreign"], "0");
    EXPECT_EQ((*this)["final known"], "yes");
    EXPECT_EQ((*this)["tmp"], "(missing)");
    EXPECT_EQ((*this)["console"], "");
}

// Rows 2 to 4: what an unprivileged user puts at the registry path is
// neither followed nor read nor waited on; the update and the read fail at
// once with an ERROR line, and nothing of the target reaches /tmp.
TEST_F(HostileSystem, RegistryPathThatIsNoRegularFile) {
    struct Case {
        const char *what;
        std::function<int()> plant;  // as uid 65534
    } cases[] = {
        {"a link to a root-only file", [] { return symlink("/opt/secret", kRegistry) == 0 ? 0 : 1; }},
        {"a link to /dev/zero", [] { return symlink("/dev/zero", kRegistry) == 0 ? 0 : 1; }},
        {"a FIFO", [] { return mkfifo(kRegistry, 0666) == 0 ? 0 : 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!go([&](const Report &r) {
                put_file("/opt/secret", "SECRET=42\n", 0600);
                r.put("plant", as_nobody(c.plant));
                const auto start = std::chrono::steady_clock::now();
                r.put("set", dorn_setIfData(kRegistry, "LAN", 1));
                r.put("state", DORN_InterfaceSetState(1, 1, nullptr));  // LAN drives no LED: the backend's 0
                const char *v = dorn_getIfData(kRegistry, "SECRET");
                r.put("get", v != nullptr ? v : "(null)");
                r.put("ms", ms_since(start));
                r.put("tmp", mode_of("/tmp/interfaces.txt.tmp"));
                struct stat st {};
                r.put("still planted", lstat(kRegistry, &st) == 0 && !S_ISREG(st.st_mode) ? "yes" : "no");
            }))
            continue;
        EXPECT_EQ((*this)["plant"], "0");
        EXPECT_EQ((*this)["set"], "-1");
        EXPECT_EQ((*this)["state"], "0");
        EXPECT_EQ((*this)["get"], "(null)");
        EXPECT_LT(std::stol((*this)["ms"]), 2000);
        EXPECT_EQ((*this)["tmp"], "(missing)");
        EXPECT_EQ((*this)["still planted"], "yes");
        const std::string refused = "ERROR dorn_setIfData:/tmp/interfaces.txt is not a regular file, refused\\n";
        EXPECT_EQ((*this)["console"], refused + refused + "ERROR dorn_getIfData:/tmp/interfaces.txt is not a regular file, refused\\n");
    }
}

// The same for the configuration file, and the size bound for both files.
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
        put_file(kRegistry, big, 0644);
        r.put("big set", dorn_setIfData(kRegistry, "LAN", 2));
        const char *v = dorn_getIfData(kRegistry, "LAN");
        r.put("big read", v != nullptr ? v : "(null)");
        r.put("big kept", slurp(kRegistry) == big ? "yes" : "no");
    }));
    EXPECT_EQ((*this)["fifo set"], std::to_string(SYSCFG_ERR_OPEN));
    EXPECT_EQ((*this)["fifo get"], "-1");
    EXPECT_EQ((*this)["zero set"], std::to_string(SYSCFG_ERR_OPEN));
    EXPECT_EQ((*this)["zero get"], "-1");
    EXPECT_EQ((*this)["big get"], "-1");
    EXPECT_EQ((*this)["big set"], "-1");
    EXPECT_EQ((*this)["big read"], "(null)");
    EXPECT_EQ((*this)["big kept"], "yes");
    const std::string cfg = "/opt/osmira/config/syscfg.cfg";
    EXPECT_EQ((*this)["console"],
              "ERROR SysSet:" + cfg + " is not a regular file, refused\\n" +
              "ERROR SysGet:" + cfg + " is not a regular file, refused\\n" +
              "ERROR SysSet:" + cfg + " is not a regular file, refused\\n" +
              "ERROR SysGet:" + cfg + " is not a regular file, refused\\n" +
              "ERROR SysGet:" + cfg + " holds more than 1048576 bytes, refused\\n" +
              "ERROR dorn_setIfData:/tmp/interfaces.txt holds more than 1048576 bytes, refused\\n" +
              "ERROR dorn_getIfData:/tmp/interfaces.txt holds more than 1048576 bytes, refused\\n");
}

// Row 5: a lock held for ever by someone else makes updates fail after the
// bounded wait; once it is let go, updates go through again.
TEST_F(HostileSystem, HeldLockMakesTheUpdateFailWithinTheBound) {
    ASSERT_TRUE(go([](const Report &r) {
        int ready[2];
        if (pipe(ready) != 0) return;
        const pid_t holder = fork();
        if (holder == 0) {
            close(ready[0]);
            close(r.fd);
            if (!become_nobody()) _exit(1);
            // Made before root ever updated: the attacker's own lock file.
            const int fd = open("/tmp/interfaces.txt.lock", O_RDWR | O_CREAT, 0644);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            alarm(30);  // never outlives the test
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        r.put("holding", read(ready[0], &c, 1) == 1 ? "yes" : "no");
        auto start = std::chrono::steady_clock::now();
        r.put("set", dorn_setIfData(kRegistry, "LAN", 1));
        r.put("set ms", ms_since(start));
        kill(holder, SIGKILL);
        (void)waitpid(holder, nullptr, 0);
        start = std::chrono::steady_clock::now();
        r.put("after", dorn_setIfData(kRegistry, "LAN", 1));
        r.put("after ms", ms_since(start));
        r.put("registry", slurp(kRegistry));
    }));
    EXPECT_EQ((*this)["holding"], "yes");
    EXPECT_EQ((*this)["set"], "-1");
    const long waited = std::stol((*this)["set ms"]);
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 10000);
    EXPECT_LT(std::stol((*this)["after ms"]), 1000);
    const std::string busy = "ERROR dorn_setIfData:/tmp/interfaces.txt.lock still locked after 3 seconds, update abandoned\\n";
    if (slurp("/proc/sys/fs/protected_regular") == "0\n") {
        EXPECT_EQ((*this)["after"], "0");
        EXPECT_EQ((*this)["registry"], "LAN=1\\n");
        EXPECT_EQ((*this)["console"], busy);
    } else {
        // The kernel keeps root from opening another user's file in /tmp with O_CREAT.
        EXPECT_EQ((*this)["after"], "-1");
        EXPECT_EQ((*this)["console"], busy + "ERROR dorn_setIfData:file open failed\\n");
    }
}

// Row 6: a temporary file planted by someone else is never reused: the
// registry stays root's, and its planter cannot rewrite it.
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
        r.put("tmp", mode_of("/tmp/interfaces.txt.tmp"));
        r.put("rewrite", as_nobody([] {
                  const int fd = open(kRegistry, O_WRONLY | O_TRUNC);
                  if (fd < 0) return 0;
                  (void)!write(fd, "LAN=0\n", 6);
                  return 1;
              }));
        const char *v = dorn_getIfData(kRegistry, "LAN");
        r.put("LAN", v != nullptr ? v : "(null)");
    }));
    EXPECT_EQ((*this)["plant"], "0");
    EXPECT_EQ((*this)["set"], "0");
    EXPECT_EQ((*this)["mode"], "0644 0:0");
    EXPECT_EQ((*this)["registry"], "LAN=1\\nWPS=1\\n");
    EXPECT_EQ((*this)["tmp"], "(missing)");
    EXPECT_EQ((*this)["rewrite"], "0");
    EXPECT_EQ((*this)["LAN"], "1\\n");
    EXPECT_EQ((*this)["console"], "");
}

// Row 9: the replaced file keeps its permissions and owner, whatever the
// writer's umask; a new file is 0644; the lock files are root's alone.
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
            (void)SysSet(&cfg);
            r.put("umask " + m + " updated registry", mode_of(kRegistry));
            r.put("umask " + m + " updated config", mode_of(kConfig));
        }
        umask(022);
        for (const char *path : {kRegistry, kConfig}) {
            (void)chmod(path, 0640);
            (void)!chown(path, dorntest::sys::kNobody, 100);
        }
        SysCfg_t cfg {1, 2, 0, 1, 1, 0, 3};
        (void)dorn_setIfData(kRegistry, "LAN", 1);
        (void)SysSet(&cfg);
        r.put("kept registry", mode_of(kRegistry));
        r.put("kept config", mode_of(kConfig));
        r.put("registry lock", mode_of("/tmp/interfaces.txt.lock"));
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
    EXPECT_EQ((*this)["kept registry"], "0640 65534:100");
    EXPECT_EQ((*this)["kept config"], "0640 65534:100");
    EXPECT_EQ((*this)["registry lock"], "0600 0:0");
    EXPECT_EQ((*this)["config lock"], "0600 0:0");
    EXPECT_EQ((*this)["registry"], "LAN=1\\n");
    EXPECT_EQ((*this)["console"], "");
}

}  // namespace
