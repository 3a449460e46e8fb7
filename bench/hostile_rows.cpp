// The hostile-files reproductions, measured: concurrent configuration
// writers with a reader, and what an unprivileged neighbour can do to the
// registry in /tmp (links, FIFOs, a held lock, a planted temporary file),
// forged log lines and other umasks. Run as root through
// bench/hostile_rows.sh, which gives it a private mount namespace with
// tmpfs mounts of size=4m over /tmp and /opt.
//
//   hostile_rows writers CALLS TRIALS   row 1: 2 writers x CALLS SysSet and a reader, TRIALS times
//   hostile_rows registry PROCS UPDATES  PROCS updaters of the registry, one key each, none lost
//   hostile_rows neighbours             rows 2 to 7 and 9
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sysdorn.h"
#include "system_support.h"

namespace {

constexpr const char *kRegistry = "/tmp/interfaces.txt";
constexpr const char *kConfig = "/opt/osmira/config/syscfg.cfg";
using dorntest::sys::mode_of;
using dorntest::sys::as_nobody;
using dorntest::sys::slurp;

void become_nobody() {
    if (!dorntest::sys::become_nobody()) _exit(120);
}

double secs_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// `op` in a child under a time limit: "result r in S s", or "still blocked after S s".
std::string timed(const std::function<std::string()> &op, int limit_s) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(limit_s));
        const std::string r = op();
        (void)!write(fds[1], r.data(), r.size());
        _exit(0);
    }
    close(fds[1]);
    std::string r;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    char t[64];
    snprintf(t, sizeof t, " in %.3f s", secs_since(start));
    if (WIFSIGNALED(status)) return std::string("still blocked after ") + std::to_string(limit_s) + " s (killed)";
    return r + t;
}

bool same_read(const SysCfg_t &got, const SysCfg_t &rec) {
    return got.primarywan == rec.primarywan && got.secondarywan == rec.secondarywan && got.wanphy == rec.wanphy &&
           got.secActivewan == (rec.secActivewan != 0) && got.qosEnable == (rec.qosEnable != 0) &&
           got.ipv6Ena == (rec.ipv6Ena != 0) && got.wanlteEna == (rec.wanlteEna != 0);
}

int writers(long calls, int trials) {
    const SysCfg_t records[2] = {{1, 2, 0, 1, 1, 0, 3}, {-100000, 77, 1, 0, 1, 1, -2147483647}};
    std::set<std::string> texts;
    for (const auto &rec : records) {
        SysCfg_t copy = rec;
        (void)SysSet(&copy);
        texts.insert(slurp(kConfig));
    }
    unsystem_dornLogLevel = 0;
    long total_calls = 0, failed = 0, reads = 0, empty = 0, mixed = 0, get_failed = 0, foreign = 0;
    int corrupt_after = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < trials; ++t) {
        int fds[2][2];
        pid_t pids[2];
        for (int w = 0; w < 2; ++w) {
            if (pipe(fds[w]) != 0) return 1;
            pids[w] = fork();
            if (pids[w] == 0) {
                long bad = 0;
                for (long i = 0; i < calls; ++i) {
                    SysCfg_t rec = records[w];
                    bad += SysSet(&rec) != 0;
                }
                (void)!write(fds[w][1], &bad, sizeof bad);
                _exit(0);
            }
            close(fds[w][1]);
        }
        for (bool running = true; running;) {
            const std::string now = slurp(kConfig);
            ++reads;
            if (now.empty() || now == "(missing)") ++empty;
            else if (texts.count(now) == 0) ++mixed;
            SysCfg_t got {9, 9, 9, 9, 9, 9, 9};
            if (SysGet(&got) != 0) ++get_failed;
            else if (!same_read(got, records[0]) && !same_read(got, records[1])) ++foreign;
            running = false;
            for (pid_t p : pids) running = running || waitpid(p, nullptr, WNOHANG) == 0;
        }
        for (int w = 0; w < 2; ++w) {
            long bad = 0;
            if (read(fds[w][0], &bad, sizeof bad) == sizeof bad) failed += bad;
            close(fds[w][0]);
            (void)waitpid(pids[w], nullptr, 0);
        }
        total_calls += 2 * calls;
        corrupt_after += texts.count(slurp(kConfig)) == 0;
    }
    printf("row 1: %d trial(s) of 2 x %ld SysSet and a reader, %.1f s\n", trials, calls, secs_since(start));
    printf("  failed calls: %ld of %ld (%.2f %%)\n", failed, total_calls, 100.0 * static_cast<double>(failed) / static_cast<double>(total_calls));
    printf("  reader: %ld reads, %ld empty, %ld mixed; SysGet failed %ld, returned a record nobody wrote %ld\n", reads,
           empty, mixed, get_failed, foreign);
    printf("  file not one of the written records after the writers returned: %d of %d trials; %s left: %s\n",
           corrupt_after, trials, "syscfg.cfg.tmp", mode_of("/opt/osmira/config/syscfg.cfg.tmp").c_str());
    return 0;
}

int registry(int procs, int updates) {
    (void)unlink(kRegistry);
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int k = 0; k < procs; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string key = "IF" + std::to_string(k);
            int bad = 0;
            for (int i = 1; i <= updates; ++i) bad += dorn_setIfData(kRegistry, key.c_str(), i) != 0;
            _exit(bad > 255 ? 255 : bad);
        }
        pids.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : pids) {
        int status = 0;
        (void)waitpid(pid, &status, 0);
        failed += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    }
    const std::string text = slurp(kRegistry);
    int complete = 0, lines = 0;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1, ++lines) {
        const std::string line = text.substr(at, nl - at);
        complete += line.size() > 2 && line.substr(line.find('=') + 1) == std::to_string(updates);
    }
    printf("registry: %d x %d updates in %.1f s: %d failed; %d lines, %d at their last state\n", procs, updates,
           secs_since(start), failed, lines, complete);
    return 0;
}

void reset_tmp() {
    for (const char *f : {"/tmp/interfaces.txt", "/tmp/interfaces.txt.tmp", "/tmp/interfaces.txt.lock"}) (void)unlink(f);
}

long tmp_kib() {
    struct stat st {};
    return stat("/tmp/interfaces.txt.tmp", &st) == 0 ? static_cast<long>(st.st_size / 1024) : 0;
}

int neighbours() {
    unsystem_dornLogLevel = 5;
    unsystem_dornLogType = 0;  // the lines are counted by the log row only
    {
        FILE *f = fopen("/opt/secret", "w");
        fputs("ROOTPW=hunter2\n", f);
        fclose(f);
        chmod("/opt/secret", 0600);
    }
    // Row 2
    reset_tmp();
    as_nobody([] { return symlink("/opt/secret", kRegistry); });
    printf("row 2: link /tmp/interfaces.txt -> root-only /opt/secret\n");
    const int state = DORN_InterfaceSetState(1, 1, nullptr);
    const int set = dorn_setIfData(kRegistry, "LAN", 1);
    printf("  DORN_InterfaceSetState(LAN, 1) = %d; dorn_setIfData = %d\n", state, set);
    {
        struct stat st {};
        const bool link = lstat(kRegistry, &st) == 0 && S_ISLNK(st.st_mode);
        const std::string now = link ? "(still the link)" : slurp(kRegistry);
        printf("  registry now %s, mode %s; secret copied into it: %s; secret readable by uid 65534: %s\n", now.c_str(),
               mode_of(kRegistry).c_str(), now.find("ROOTPW") != std::string::npos ? "yes" : "no",
               as_nobody([] { return slurp(kRegistry).find("ROOTPW") != std::string::npos ? 1 : 0; }) == 1 ? "yes" : "no");
        const char *v = dorn_getIfData(kRegistry, "ROOTPW");
        printf("  dorn_getIfData(ROOTPW) = %s\n", v != nullptr ? v : "(null)");
    }
    // Row 3
    reset_tmp();
    as_nobody([] { return symlink("/dev/zero", kRegistry); });
    printf("row 3: link /tmp/interfaces.txt -> /dev/zero\n");
    const std::string zero = timed([] { return "result " + std::to_string(dorn_setIfData(kRegistry, "LAN", 1)); }, 20);
    printf("  update: %s; temporary file left: %ld KiB\n", zero.c_str(), tmp_kib());
    printf("  read: %s\n", timed([] {
               const char *v = dorn_getIfData(kRegistry, "LAN");
               return std::string("result ") + (v != nullptr ? v : "(null)");
           }, 20).c_str());
    // Row 4
    reset_tmp();
    as_nobody([] { return mkfifo(kRegistry, 0666); });
    printf("row 4: FIFO at /tmp/interfaces.txt\n");
    printf("  update: %s\n", timed([] { return "result " + std::to_string(dorn_setIfData(kRegistry, "LAN", 1)); }, 20).c_str());
    printf("  read: %s\n", timed([] {
               const char *v = dorn_getIfData(kRegistry, "LAN");
               return std::string("result ") + (v != nullptr ? v : "(null)");
           }, 20).c_str());
    // Row 5: root made the lock file first (as on a running gateway), then the neighbour tries it.
    reset_tmp();
    (void)dorn_setIfData(kRegistry, "LAN", 1);
    printf("row 5: lock file %s made by the library\n", mode_of("/tmp/interfaces.txt.lock").c_str());
    printf("  uid 65534 opening it for flock: %s\n",
           as_nobody([] { return open("/tmp/interfaces.txt.lock", O_RDONLY) >= 0 ? 0 : 1; }) == 0 ? "allowed" : "refused");
    reset_tmp();
    int ready[2];
    if (pipe(ready) != 0) return 1;
    const pid_t holder = fork();
    if (holder == 0) {
        become_nobody();
        const int fd = open("/tmp/interfaces.txt.lock", O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "x", 1);
        alarm(120);
        pause();
        _exit(0);
    }
    char c;
    (void)!read(ready[0], &c, 1);
    printf("  uid 65534 made the lock file first and holds LOCK_EX: update %s\n",
           timed([] { return "result " + std::to_string(dorn_setIfData(kRegistry, "LAN", 1)); }, 20).c_str());
    kill(holder, SIGKILL);
    (void)waitpid(holder, nullptr, 0);
    printf("  holder gone: update %s\n",
           timed([] { return "result " + std::to_string(dorn_setIfData(kRegistry, "LAN", 1)); }, 20).c_str());
    // Row 6
    reset_tmp();
    (void)dorn_setIfData(kRegistry, "LAN", 1);
    as_nobody([] {
        const int fd = open("/tmp/interfaces.txt.tmp", O_RDWR | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && fchmod(fd, 0666) == 0 ? 0 : 1;
    });
    printf("row 6: uid 65534 planted /tmp/interfaces.txt.tmp (0666)\n");
    const int updated = dorn_setIfData(kRegistry, "WPS", 1);
    printf("  update = %d; registry %s\n", updated, mode_of(kRegistry).c_str());
    const int forged = as_nobody([] {
        const int fd = open(kRegistry, O_WRONLY | O_TRUNC);
        return fd >= 0 && write(fd, "LAN=5\n", 6) == 6 ? 1 : 0;
    });
    const char *lan = dorn_getIfData(kRegistry, "LAN");
    printf("  uid 65534 rewrote the registry: %s; root reads LAN = %s", forged ? "yes" : "no", lan ? lan : "(null)\n");
    // Row 7: the system log through a datagram socket at /dev/log, on a
    // tmpfs over /dev (this namespace's own; the rows above needed /dev/zero).
    if (mount("tmpfs", "/dev", "tmpfs", 0, "size=1m,mode=0755") == 0) {
        const int logger = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        if (logger >= 0 && bind(logger, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            closelog();
            unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
            (void)LED_SetAttribute("/sys/class/leds/x\n<38>Dec 24 10:00:00 sshd[1]: Accepted password for root/trigger", "1");
            (void)is_module_exists("l2nat\033[2J\033[H");
            unsystem_dornLogType = 0;
            printf("row 7: datagrams the system logger received (escaped here: \\n, \\e)\n");
            char dgram[2048];
            for (ssize_t n; (n = recv(logger, dgram, sizeof dgram, 0)) > 0;) {
                std::string shown;
                for (ssize_t i = 0; i < n; ++i)
                    shown += dgram[i] == '\n' ? std::string("\\n") : dgram[i] == '\033' ? std::string("\\e") : std::string(1, dgram[i]);
                const auto at = shown.find("system_dorn");
                printf("  %s\n", shown.substr(at == std::string::npos ? 0 : at).c_str());
            }
        } else {
            printf("row 7: no /dev/log socket here\n");
        }
    }
    // Row 9
    printf("row 9: modes after an update by a writer with another umask\n");
    for (const mode_t mask : {077, 000}) {
        reset_tmp();
        (void)unlink(kConfig);
        umask(022);
        (void)dorn_setIfData(kRegistry, "LAN", 1);
        SysCfg_t cfg {1, 2, 0, 1, 1, 0, 3};
        (void)SysSet(&cfg);
        umask(mask);
        (void)dorn_setIfData(kRegistry, "LAN", 0);
        (void)SysSet(&cfg);
        const std::string after_reg = mode_of(kRegistry), after_cfg = mode_of(kConfig);
        (void)unlink(kRegistry);
        (void)unlink(kConfig);
        (void)dorn_setIfData(kRegistry, "LAN", 0);
        (void)SysSet(&cfg);
        printf("  umask %03o: registry %s, config %s; created under it: registry %s, config %s\n",
               static_cast<unsigned>(mask), after_reg.c_str(), after_cfg.c_str(), mode_of(kRegistry).c_str(),
               mode_of(kConfig).c_str());
    }
    umask(022);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && strcmp(argv[1], "writers") == 0) return writers(atol(argv[2]), atoi(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "registry") == 0) return registry(atoi(argv[2]), atoi(argv[3]));
    if (argc >= 2 && strcmp(argv[1], "neighbours") == 0) return neighbours();
    fprintf(stderr, "usage: hostile_rows writers CALLS TRIALS | registry PROCS UPDATES | neighbours\n");
    return 2;
}
