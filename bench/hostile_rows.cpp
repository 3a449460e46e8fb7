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
//
// Issue 16's table (the rows measured here; row 5, the stack, has its own
// benchmark), each at fs.protected_regular 0, 1 and 2 where the neighbour
// moves first (the old value is put back):
//   hostile_rows temp-names UPDATES     row 1: the neighbour keeps making temporary names
//   hostile_rows lock-first             row 2: the neighbour made the lock file first
//   hostile_rows lock-swap UPDATES      row 3: the neighbour swaps its lock file while 4 and 8 writers run
//   hostile_rows file-first             row 4: the neighbour made the registry itself
//   hostile_rows pauses US              row 6: dorn_sys_init with SIGALRM every US µs (0: none);
//                                       run under `dornsim --real-sleep`
//   hostile_rows config-set DORNCTL TRIALS  row 7: two `dornctl config set` of other keys at once
//   hostile_rows forks CHILDREN         row 8: a thread forks (no exec) while another updates
//   hostile_rows full                   row 9: ENOSPC, no free inodes, a read-only file system
//   hostile_rows log-text               row 10: C1, bidi and separator characters in a logged name
//   hostile_rows log-lines LINES        row 11: two threads logging to the console
//   hostile_rows sigchld-init NETNS WORK  row 12: dorn_sys_init with SIGCHLD ignored, in a network
//                                       namespace whose veth ports the script made
//   hostile_rows led-missing            row 13: LED_SetAttribute on a path that does not exist
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sysdorn.h"
#include "system_support.h"

namespace {

// The same path is spelled out again in reset_tmp, tmp_kib and several messages, so a change here
// has to be repeated there. Lambdas can use it without a capture because it is a constant at
// namespace scope.
constexpr const char *kRegistry = "/tmp/interfaces.txt";
constexpr const char *kConfig = "/opt/osmira/config/syscfg.cfg";
using dorntest::sys::mode_of;
using dorntest::sys::as_nobody;
using dorntest::sys::slurp;
using dorntest::sys::temporaries;

// Ends the calling process when the change of user fails, so that code meant for uid 65534 cannot
// go on as root. Call it in a forked child, not in the program itself.
void become_nobody() {
    if (!dorntest::sys::become_nobody()) _exit(120);
}

// The system logger's end: a datagram socket bound at /dev/log (non-blocking);
// -1 when there can be none.
int bind_dev_log() {
    // SOCK_NONBLOCK is what ends the recv loops in neighbours() and log_text(): once the queue is
    // empty, recv returns -1 instead of waiting for another datagram.
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    // bind makes the socket file itself and fails if the name exists, which is why both callers
    // first mount an empty tmpfs over /dev. On success the descriptor belongs to the caller.
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

double secs_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// `op` in a child under a time limit: "result r in S s", or "still blocked after S s".
std::string timed(const std::function<std::string()> &op, int limit_s) {
    // The text comes back through this pipe because op runs in a child: variables it changes stay
    // there, and just its files and its returned string reach the parent.
    int fds[2];
    if (pipe(fds) != 0) return "pipe";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // SIGALRM keeps its default action here, so it kills the child even while it sits in a
        // blocked open or read. That death by signal is what the parent later reports as a block.
        alarm(static_cast<unsigned>(limit_s));
        const std::string r = op();
        (void)!write(fds[1], r.data(), r.size());
        // _exit skips the stdio flush, so text the parent had buffered before the fork is not
        // printed a second time by the child.
        _exit(0);
    }
    // The parent has to give up its own write end, or the read loop below would not see end of
    // file after the child is gone.
    close(fds[1]);
    std::string r;
    char buf[512];
    // Reads to end of file before waiting: a result larger than the pipe's buffer would otherwise
    // leave the child stuck in write and the parent stuck in waitpid.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    char t[64];
    snprintf(t, sizeof t, " in %.3f s", secs_since(start));
    // Death by a signal is taken as the time limit, and the text gives the limit rather than the
    // measured time: with limit_s 20 it says "still blocked after 20 s (killed)". Text read so far
    // is dropped.
    if (WIFSIGNALED(status)) return std::string("still blocked after ") + std::to_string(limit_s) + " s (killed)";
    return r + t;
}

// The first three fields must come back exactly as written; the other four are compared with 0 or
// 1. A flag written as 3 or as -2147483647 therefore matches when it reads back as 1, and not when
// it reads back as itself.
bool same_read(const SysCfg_t &got, const SysCfg_t &rec) {
    return got.primarywan == rec.primarywan && got.secondarywan == rec.secondarywan && got.wanphy == rec.wanphy &&
           got.secActivewan == (rec.secActivewan != 0) && got.qosEnable == (rec.qosEnable != 0) &&
           got.ipv6Ena == (rec.ipv6Ena != 0) && got.wanlteEna == (rec.wanlteEna != 0);
}

// Two children overwrite the configuration with a record of their own while the parent keeps
// reading it, both as raw text and through SysGet. Whatever is read should equal one of the two
// records; everything else is sorted into the counters printed at the end.
int writers(long calls, int trials) {
    // The records differ in length as well as in value, negative numbers included, so a file made
    // of parts of both can be told from either.
    const SysCfg_t records[2] = {{1, 2, 0, 1, 1, 0, 3}, {-100000, 77, 1, 0, 1, 1, -2147483647}};
    std::set<std::string> texts;
    // Writes both records once with nobody else running and keeps the exact file text. These texts
    // are the reference for "mixed" below, and the file already exists when the first trial starts
    // reading.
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
            // Closed after the fork, so that a writer that dies without reporting gives end of
            // file in the read below instead of a wait without end.
            close(fds[w][1]);
        }
        // Reads at least once, then goes on until both writers have ended. waitpid with WNOHANG
        // returns 0 for a child that still runs, its pid when it is reaped here, and -1 on later
        // rounds; the last two both count as finished.
        for (bool running = true; running;) {
            const std::string now = slurp(kConfig);
            ++reads;
            // An absent file and an empty one share a counter, since a reader should see neither
            // while a complete file is being replaced.
            if (now.empty() || now == "(missing)") ++empty;
            else if (texts.count(now) == 0) ++mixed;
            // The nines match neither record, so a SysGet that returned 0 without filling the
            // structure would be counted as a record nobody wrote.
            SysCfg_t got {9, 9, 9, 9, 9, 9, 9};
            if (SysGet(&got) != 0) ++get_failed;
            else if (!same_read(got, records[0]) && !same_read(got, records[1])) ++foreign;
            running = false;
            for (pid_t p : pids) running = running || waitpid(p, nullptr, WNOHANG) == 0;
        }
        for (int w = 0; w < 2; ++w) {
            long bad = 0;
            // The count waits in the pipe even though the writer has been reaped. A writer that
            // died before its write yields end of file and adds nothing to failed.
            if (read(fds[w][0], &bad, sizeof bad) == sizeof bad) failed += bad;
            close(fds[w][0]);
            (void)waitpid(pids[w], nullptr, 0);
        }
        total_calls += 2 * calls;
        // Both writers are gone at this point, so the file has settled and must be exactly one of
        // the two reference texts. With 1000 calls and 3 trials, total_calls ends at 6000 and
        // corrupt_after is at most 3.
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

// Each child counts its own key from 1 up to `updates` in the shared file. As no two children
// write the same key, a key that ends below `updates`, or is absent, shows that another process
// wrote back a stale copy of the file.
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
            // An exit status holds 8 bits, so 256 failures would read as 0 without the cap. From
            // 255 on, the printed total is a lower bound.
            _exit(bad > 255 ? 255 : bad);
        }
        pids.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : pids) {
        int status = 0;
        (void)waitpid(pid, &status, 0);
        // A child killed by a signal adds 1000, more than an exit status can carry, so a crash
        // stands out in the sum.
        failed += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    }
    const std::string text = slurp(kRegistry);
    int complete = 0, lines = 0;
    // Walks the text newline by newline; a last piece without a newline is not counted as a line.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1, ++lines) {
        const std::string line = text.substr(at, nl - at);
        // Compares what follows the equals sign with the final number: after 50 updates "IF3=50"
        // counts and "IF3=49" does not. The size test drops lines too short to hold a key, the
        // sign and a value.
        complete += line.size() > 2 && line.substr(line.find('=') + 1) == std::to_string(updates);
    }
    printf("registry: %d x %d updates in %.1f s: %d failed; %d lines, %d at their last state\n", procs, updates,
           secs_since(start), failed, lines, complete);
    return 0;
}

// Takes away the registry, its fixed temporary name and the lock, so that the next row begins like
// a first update. It uses unlink alone and leaves directories standing; wipe_tmp covers those and
// the random names.
void reset_tmp() {
    for (const char *f : {"/tmp/interfaces.txt", "/tmp/interfaces.txt.tmp", "/tmp/interfaces.txt.lock"}) (void)unlink(f);
}

// Whole KiB, rounded down: 0 means no file as well as one below 1024 bytes.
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
    // A size=1m tmpfs over /dev (this namespace's own; the rows above needed /dev/zero).
    if (dorntest::sys::mount_tmpfs("/dev", "size=1m", "mode=0755")) {
        const int logger = bind_dev_log();
        if (logger >= 0) {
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


// ---------------------------------------------------------------- issue 16's rows

constexpr const char *kLock = "/tmp/interfaces.txt.lock";
constexpr const char *kSecret = "/opt/secret";
using dorntest::sys::Loop;

// The library's console lines while it lives, read from a pipe that stands
// in for standard output (so the figures printed meanwhile must wait).
class Console {
public:
    // Flushes first, because text still buffered for the real standard output would otherwise end
    // up in the pipe and be taken for the library's.
    Console() {
        fflush(stdout);
        int p[2];
        // Without a pipe, saved_ stays -1: nothing is redirected and stop() returns an empty text.
        if (pipe2(p, O_CLOEXEC) != 0) return;
        saved_ = dup(1);
        (void)dup2(p[1], 1);
        // Leaves descriptor 1 as this process's sole write end, so that putting the old output
        // back in stop() is enough to give the reader end of file.
        close(p[1]);
        rd_ = p[0];
        // A thread empties the pipe all the time; otherwise a long run would fill it and the
        // library's next write would block. Nobody else may touch text_ until this thread is
        // joined.
        reader_ = std::thread([this] {
            char b[4096];
            for (ssize_t n; (n = read(rd_, b, sizeof b)) > 0;) text_.append(b, static_cast<size_t>(n));
        });
        unsystem_dornLogType = DORN_LOGTYPE_CONSOLE;
    }
    ~Console() { (void)stop(); }
    // Ends the capture (children that write to it must be gone); all text seen.
    const std::string &stop() {
        // The order matters. Restoring descriptor 1 closes the pipe's write end, the reader then
        // meets end of file, and after the join text_ can be read without a lock. A child that
        // still holds the pipe would keep the join waiting. The saved_ test makes a second call,
        // such as the destructor's, harmless.
        if (saved_ >= 0) {
            unsystem_dornLogType = 0;
            (void)dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            reader_.join();
            close(rd_);
        }
        return text_;
    }

private:
    int saved_ = -1, rd_ = -1;
    std::thread reader_;
    std::string text_;
};

// Console text as "LEVEL FUNC:TEXT" lines (colour, time and line number dropped).
std::vector<std::string> lines_of(const std::string &text) {
    // Turns a coloured prefix such as "<time> [ERROR] system_dorn{is_module_exists, 120}:" into
    // "ERROR is_module_exists:", so that equal messages compare equal whatever their time and line
    // number.
    static const std::regex head("\033\\[[0-9;]*m<[^>]*> \\[([A-Z]+)\\] system_dorn\\{([A-Za-z_]+), [0-9]+\\}:");
    std::vector<std::string> out;
    size_t at = 0;
    // The colour reset ends a message, not the newline, so a message with a newline inside stays
    // in one piece. The sequence is four characters long, hence end + 4; text after the last reset
    // is left out.
    for (size_t end; (end = text.find("\033[0m", at)) != std::string::npos; at = end + 4) {
        std::string l = std::regex_replace(text.substr(at, end - at), head, "$1 $2:");
        while (!l.empty() && l.back() == '\n') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// Each distinct line with its count: "3 x ERROR ...".
std::string tally(const std::vector<std::string> &lines) {
    // The map sorts by text, so the output does not depend on the order in which the messages
    // came.
    std::map<std::string, int> n;
    for (const auto &l : lines) ++n[l];
    std::string out;
    for (const auto &[l, k] : n) out += "    " + std::to_string(k) + " x " + l + "\n";
    return out.empty() ? "    (no line)\n" : out;
}

// Leaves printable ASCII alone and writes other bytes as \xNN: a newline becomes \x0a. The
// backslash is escaped too, so a \x in the output stands for a byte and not for text that looked
// like one. The unsigned char keeps 0x9b from being sign-extended when it is formatted.
std::string escaped(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

void wipe_tmp() {
    // An entry holds the file's name, a space and further details; just the part before the space
    // is the name to remove. The unlink and rmdir pairs below cover a file or an empty directory
    // at the same name, as one of the two fails without effect.
    for (const auto &t : temporaries(kRegistry)) (void)unlink(("/tmp/" + t.substr(0, t.find(' '))).c_str());
    (void)unlink(kRegistry);
    (void)rmdir(kRegistry);
    (void)unlink(kLock);
    (void)rmdir(kLock);
    (void)unlink("/tmp/moved.lock");
}

// Runs `body` at fs.protected_regular 0, 1 and 2.
void at_each_level(const std::function<void()> &body) {
    // The knob lives for one pass of the loop. A level that cannot be set is printed with its
    // reason and skipped, so its absence does not look like a good result.
    for (const int level : {0, 1, 2}) {
        const dorntest::sys::ProtectedRegular knob(level);
        if (!knob.why().empty()) {
            printf("  %s\n", knob.why().c_str());
            continue;
        }
        printf("  fs.protected_regular=%d\n", level);
        wipe_tmp();
        body();
    }
}

std::string roots_temporaries() {
    int n = 0;
    // Entries end in owner and group, so the suffix " 0:0" picks out files left by root and passes
    // over the neighbour's.
    for (const auto &t : temporaries(kRegistry)) n += t.size() > 4 && t.compare(t.size() - 4, 4, " 0:0") == 0;
    return std::to_string(n);
}

int temp_names(int updates) {
    printf("row 1: the neighbour keeps re-creating /tmp/interfaces.txt.tmp, 32 names like the writer's\n"
           "       (/tmp/interfaces.txt.tmp.XXXXXX) and 4 links among them; root made the registry and lock first\n");
    at_each_level([&] {
        (void)dorn_setIfData(kRegistry, "LAN", 0);
        Console con;
        // Started after root's first update, so the registry and the lock belong to root and just
        // the temporary names are fought over.
        Loop neighbour(true, 1000000, dorntest::sys::temporary_names_round(kRegistry, kSecret, false));
        if (!neighbour.start()) return;
        const auto start = std::chrono::steady_clock::now();
        int failed = 0;
        for (int i = 1; i <= updates; ++i) failed += dorn_setIfData(kRegistry, "LAN", i) != 0;
        const double secs = secs_since(start);
        (void)neighbour.stop();
        // The neighbour is stopped before the capture, because stop() waits until nobody holds the
        // pipe's write end any longer.
        const auto lines = lines_of(con.stop());
        const char *v = dorn_getIfData(kRegistry, "LAN");
        printf("    %d of %d updates failed (%.2f s; the neighbour ran %ld rounds meanwhile); LAN=%s", failed, updates, secs,
               neighbour.rounds, v != nullptr ? v : "(null)\n");
        printf("    registry %s; root's temporary files left: %s; all temporary names: %zu\n", mode_of(kRegistry).c_str(),
               roots_temporaries().c_str(), temporaries(kRegistry).size());
        printf("%s", tally(lines).c_str());
    });
    return 0;
}

// What the neighbour puts at a name before root's first update.
struct Plant {
    const char *what;
    std::function<int()> plant;  // as uid 65534
    bool held = false;           // instead: a file it makes and holds an flock on
};

// For each planted object, times the first update and a state change, then makes 100 more updates.
// The later ones tell a library that gets past the obstacle from one that fails for as long as it
// is there.
int lock_first() {
    printf("row 2: the neighbour puts something at /tmp/interfaces.txt.lock before root's first update\n");
    // close(open(...)) == 0 holds just when the open worked, since close(-1) fails. That lets a
    // single expression report whether the planting succeeded.
    const Plant plants[] = {
        {"a plain file (0644)", [] { return close(open(kLock, O_RDWR | O_CREAT | O_EXCL, 0644)) == 0 ? 0 : 1; }, false},
        {"a file it holds with flock", nullptr, true},
        {"a FIFO", [] { return mkfifo(kLock, 0666) == 0 ? 0 : 1; }, false},
        {"a link to a root-only file", [] { return symlink(kSecret, kLock) == 0 ? 0 : 1; }, false},
        {"a socket", [] { return dorntest::sys::bind_socket(kLock); }, false},
        {"a directory", [] { return mkdir(kLock, 0777) == 0 ? 0 : 1; }, false},
    };
    at_each_level([&] {
        for (const auto &p : plants) {
            wipe_tmp();
            Loop holder(true, 6000, dorntest::sys::lock_holder_round(kLock, false, false));
            // A held lock needs a process that stays alive, so the holder loop is started in place
            // of `plant`, which is null for that entry and must not be called.
            const int planted = p.held ? (holder.start() ? 0 : 1) : as_nobody(p.plant);
            Console con;
            auto start = std::chrono::steady_clock::now();
            const int first = dorn_setIfData(kRegistry, "LAN", 1);
            const double first_s = secs_since(start);
            start = std::chrono::steady_clock::now();
            const int state = DORN_InterfaceSetState(1, 2, nullptr);
            const double state_s = secs_since(start);
            int later = 0;
            for (int i = 0; i < 100; ++i) later += dorn_setIfData(kRegistry, "WAN", i) != 0;
            // Released after the 100 further updates, so those too run against the held lock.
            if (p.held) (void)holder.stop();
            const auto lines = lines_of(con.stop());
            printf("    %s (planted: %s): first update %d in %.3f s, Interface_setState %d in %.3f s, 100 more: %d failed;"
                   " lock now %s\n",
                   p.what, planted == 0 ? "yes" : "no", first, first_s, state, state_s, later, mode_of(kLock).c_str());
            printf("%s", tally(lines).c_str());
        }
    });
    return 0;
}

// `writers` root writers of a key each, `updates` times, each reading its key
// back; the neighbour's lock swapped meanwhile.
void swap_run(int writers, int updates) {
    (void)as_nobody([] { return close(open(kLock, O_RDWR | O_CREAT | O_EXCL, 0666)) == 0 ? 0 : 1; });
    Console con;
    Loop swapper(true, 10000000, dorntest::sys::lock_swapper_round(kLock, "/tmp/moved.lock", false));
    if (!swapper.start()) return;
    // The writers are separate processes, so their counts come back as fixed-size records through
    // one shared pipe.
    int results[2];
    if (pipe(results) != 0) return;
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string key = "IF" + std::to_string(w);
            long counts[3] = {0, 0, 0};  // failed calls, reads of its own key that missed, reads
            for (int i = 1; i <= updates; ++i) {
                const bool ok = dorn_setIfData(kRegistry, key.c_str(), i) == 0;
                counts[0] += !ok;
                if (ok) {
                    // This process is the only writer of its key, so reading back anything but i
                    // means that another writer replaced the registry with a copy lacking this
                    // update.
                    const char *v = dorn_getIfData(kRegistry, key.c_str());
                    counts[1] += v == nullptr || atoi(v) != i;
                    ++counts[2];
                }
            }
            (void)!write(results[1], counts, sizeof counts);
            _exit(0);
        }
        pids.push_back(pid);
    }
    // Has to come before the read loop, which ends when the last write end is closed.
    close(results[1]);
    long failed = 0, missed = 0, reads = 0;
    // The three counts go out in one small write, which a pipe keeps whole, so records from
    // different writers cannot mix.
    for (long counts[3]; read(results[0], counts, sizeof counts) == sizeof counts;) {
        failed += counts[0];
        missed += counts[1];
        reads += counts[2];
    }
    close(results[0]);
    for (pid_t pid : pids) (void)waitpid(pid, nullptr, 0);
    const double secs = secs_since(start);
    (void)swapper.stop();
    const auto lines = lines_of(con.stop());
    // Looks at the end state apart from the reads made on the way: a key dropped and written again
    // later is counted in missed but not here. atoi stops at the newline, so "50\n" compares as
    // 50.
    int lost = 0;
    for (int w = 0; w < writers; ++w) {
        const char *v = dorn_getIfData(kRegistry, ("IF" + std::to_string(w)).c_str());
        lost += v == nullptr || atoi(v) != updates;
    }
    printf("    %d writers x %d updates (%.2f s): %ld failed; %d of %d keys not at their last value; reads missed"
           " their key %ld of %ld; swapper rounds %ld, root's locks moved %ld; registry %s, lock %s\n",
           writers, updates, secs, failed, lost, writers, missed, reads, swapper.rounds, swapper.hits,
           mode_of(kRegistry).c_str(), mode_of(kLock).c_str());
    printf("%s", tally(lines).c_str());
}

int lock_swap(int updates) {
    printf("row 3: the neighbour's lock file, made first, renamed away (and a new one of its own put there)\n"
           "       over and over while root's writers run from the start\n");
    at_each_level([&] {
        for (const int writers : {4, 8}) {
            wipe_tmp();
            swap_run(writers, updates);
        }
    });
    return 0;
}

int file_first() {
    printf("row 4: the neighbour makes /tmp/interfaces.txt itself before root's update\n");
    const Plant plants[] = {
        {"a file with LAN=5, mode 0666",
         [] {
             const int fd = open(kRegistry, O_WRONLY | O_CREAT | O_EXCL, 0666);
             // Both lines are 6 bytes long, hence 12. The fchmod restores the write bits that the
             // umask took from the open mode.
             const bool ok = fd >= 0 && write(fd, "LAN=5\nWAN=3\n", 12) == 12 && fchmod(fd, 0666) == 0;
             close(fd);
             return ok ? 0 : 1;
         }},
        {"a link to a root-only file", [] { return symlink(kSecret, kRegistry) == 0 ? 0 : 1; }},
        {"a 2 MiB file",
         [] {
             const int fd = open(kRegistry, O_WRONLY | O_CREAT | O_EXCL, 0666);
             // 2u << 20 is 2097152 bytes, with no newline and no equals sign, so it is a large
             // file without a single valid entry.
             const std::string big(2u << 20, 'x');
             const bool ok = fd >= 0 && write(fd, big.data(), big.size()) == static_cast<ssize_t>(big.size());
             close(fd);
             return ok ? 0 : 1;
         }},
    };
    at_each_level([&] {
        for (const auto &p : plants) {
            wipe_tmp();
            const int planted = as_nobody(p.plant);
            Console con;
            const int first = dorn_setIfData(kRegistry, "LAN", 1);
            // Taken before the neighbour's attempt below, so that it shows the result of root's
            // update alone.
            const std::string after = mode_of(kRegistry);
            const int forged = as_nobody([] {
                // O_NOFOLLOW makes the attempt fail if the name is still a link, so "yes" means
                // that a real file at that name could be written.
                const int fd = open(kRegistry, O_WRONLY | O_TRUNC | O_NOFOLLOW);
                return fd >= 0 && write(fd, "LAN=5\n", 6) == 6 ? 1 : 0;
            });
            const char *v = dorn_getIfData(kRegistry, "LAN");
            // Copies the value up to its newline, "1\n" becoming "1", before the further updates
            // and reads are made.
            const std::string lan = v != nullptr ? std::string(v, strcspn(v, "\n")) : "(null)";
            int later = 0;
            for (int i = 0; i < 100; ++i) later += dorn_setIfData(kRegistry, "WPS", i) != 0;
            const auto lines = lines_of(con.stop());
            printf("    %s (planted: %s): update %d; registry now %s; the neighbour rewrote it: %s; root reads LAN=%s;"
                   " 100 more updates: %d failed; secret %s\n",
                   p.what, planted == 0 ? "yes" : "no", first, after.c_str(), forged ? "yes" : "no", lan.c_str(), later,
                   (escaped(slurp(kSecret)) + " " + mode_of(kSecret)).c_str());
            printf("%s", tally(lines).c_str());
        }
    });
    return 0;
}

// A volatile sig_atomic_t is the type a signal handler may write while the main program reads it.
volatile sig_atomic_t g_signals = 0;
void on_alarm(int) { g_signals = g_signals + 1; }

int pauses(long us) {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;  // no SA_RESTART: every sleep is interrupted
    sigemptyset(&sa.sa_mask);
    (void)sigaction(SIGALRM, &sa, nullptr);
    if (us > 0) {
        itimerval it {};
        // tv_usec has to stay below one million, so 1500000 is split into 1 s and 500000 us. With
        // us at 0 this block is skipped and the run gives the undisturbed time.
        it.it_interval.tv_sec = us / 1000000;
        it.it_interval.tv_usec = us % 1000000;
        // The first signal comes after one full interval; a zero it_value would leave the timer
        // off.
        it.it_value = it.it_interval;
        (void)setitimer(ITIMER_REAL, &it, nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = dorn_sys_init();
    const double secs = secs_since(start);
    // An all-zero value stops the timer, so no signal interrupts the printing below.
    itimerval off {};
    (void)setitimer(ITIMER_REAL, &off, nullptr);
    printf("row 6: dorn_sys_init with SIGALRM every %ld us: %d in %.3f s, %ld signals\n", us, rc, secs,
           static_cast<long>(g_signals));
    return 0;
}

// Two processes each set a different key at the same moment. Trials count from 1 and start from an
// all-zero record, so in trial 5 both keys must end at 5, and a key still at 0 shows that one
// process wrote back what it had read before the other's change.
int config_set(const char *dornctl, int trials) {
    const char *keys[2] = {"primarywan", "wanphy"};
    int lost = 0, failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 1; t <= trials; ++t) {
        SysCfg_t zero {};
        (void)SysSet(&zero);
        pid_t pids[2];
        for (int k = 0; k < 2; ++k) {
            pids[k] = fork();
            if (pids[k] == 0) {
                const std::string arg = std::string(keys[k]) + "=" + std::to_string(t);
                const int null = open("/dev/null", O_WRONLY);
                (void)dup2(null, 1);
                // execl returns just on failure, and the 127 after it is then counted as a failed
                // run.
                execl(dornctl, dornctl, "config", "set", arg.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
        }
        for (pid_t pid : pids) {
            int status = 0;
            (void)waitpid(pid, &status, 0);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        SysCfg_t got {};
        // A trial is counted once, whether one or both keys are wrong or the record cannot be
        // read.
        if (SysGet(&got) != 0 || got.primarywan != t || got.wanphy != t) ++lost;
    }
    printf("row 7: two `dornctl config set` of different keys at once, %d trials (%.1f s): a change lost in %d, "
           "%d dornctl runs failed\n",
           trials, secs_since(start), lost, failed);
    return 0;
}

int forks(int children) {
    printf("row 8: one thread updates the registry and the configuration in a loop while another forks %d children\n"
           "       that do not exec and sleep 3.5 s\n",
           children);
    (void)dorn_setIfData(kRegistry, "LAN", 0);
    // Children report here with one byte: 'L' if they inherited a descriptor of the lock file, '-'
    // if not.
    int copies[2];
    if (pipe(copies) != 0) return 1;
    std::atomic<bool> forking {true};
    std::atomic<int> forked {0};
    Console con;
    // fork copies the descriptors of the whole process, including one the updating thread has open
    // at that moment. A flock belongs to the open file, which parent and child then share, so
    // closing it in the parent alone would leave it locked while the child sleeps.
    std::thread forker([&] {
        for (int i = 0; i < children; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Only calls that are safe after fork in a threaded process.
                char mark = '-';
                for (int fd = 3; fd < 256 && mark == '-'; ++fd) {
                    // The prefix is 14 characters long, which is where len starts. The descriptor
                    // number is built by hand to stay with calls allowed after such a fork.
                    char link[32] = "/proc/self/fd/", target[64];
                    int n = fd, len = 14;
                    char digits[8];
                    int d = 0;
                    // Digits come out last first: 37 is stored as '7', '3' and copied back in
                    // reverse. The do loop makes sure that 0 would still give one digit.
                    do {
                        digits[d++] = static_cast<char>('0' + n % 10);
                        n /= 10;
                    } while (n > 0);
                    while (d > 0) link[len++] = digits[--d];
                    link[len] = '\0';
                    // readlink adds no terminator, so one byte of target is kept free for it. A
                    // number that is not open gives -1 and is passed over.
                    const ssize_t t = readlink(link, target, sizeof target - 1);
                    if (t > 0) {
                        target[t] = '\0';
                        if (strcmp(target, kLock) == 0) mark = 'L';
                    }
                }
                (void)!write(copies[1], &mark, 1);
                const struct timespec nap = {3, 500000000};
                (void)nanosleep(&nap, nullptr);
                _exit(0);
            }
            if (pid > 0) forked.fetch_add(1);
            const struct timespec gap = {0, 500000};
            (void)nanosleep(&gap, nullptr);
        }
        forking = false;
    });
    int updates = 0, failed = 0, slow = 0;
    double slowest = 0;
    // Runs until the forking thread is done, with a cap so that very fast updates cannot go on
    // without limit.
    while (updates < 100000 && forking.load()) {
        ++updates;
        const auto start = std::chrono::steady_clock::now();
        failed += dorn_setIfData(kRegistry, "LAN", updates) != 0;
        // Every fourth round also writes the configuration, so 100 rounds make 25 SysSet calls.
        // The time below covers both calls of such a round.
        if (updates % 4 == 0) {
            SysCfg_t cfg {updates, 2, 0, 1, 1, 0, 3};
            failed += SysSet(&cfg) != 0;
        }
        const double s = secs_since(start);
        slowest = std::max(slowest, s);
        // The children sleep 3.5 s, so an update held up by a lock that one of them carries would
        // show far above this 1 s mark.
        slow += s >= 1.0;
    }
    forker.join();
    close(copies[1]);
    int with_lock_fd = 0, reported = 0;
    for (char c; read(copies[0], &c, 1) == 1; ++reported) with_lock_fd += c == 'L';
    close(copies[0]);
    // Updates while the children still sleep.
    int after_failed = 0;
    for (int i = 0; i < 50; ++i) after_failed += dorn_setIfData(kRegistry, "WAN", i) != 0;
    // Reaps children until none is left. This has to come before con.stop(), because they
    // inherited the captured output and would keep its reader from ending.
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    const auto lines = lines_of(con.stop());
    printf("    %d children; %d of %d carried a copy of the lock's descriptor; %d updates meanwhile: %d failed,"
           " %d took 1 s or more, slowest %.3f s; 50 updates while they slept: %d failed\n",
           forked.load(), with_lock_fd, reported, updates, failed, slow, slowest, after_failed);
    printf("%s", tally(lines).c_str());
    return 0;
}

// One full file system, in turn: the registry's /tmp and the configuration's directory.
int full() {
    printf("row 9: a lost write, at the default log level (5)\n");
    unsystem_dornLogLevel = 5;
    struct Fs {
        const char *what;
        const char *size;
        const char *more;
        bool fill_bytes, fill_inodes, read_only;
    } kinds[] = {
        {"ENOSPC (tmpfs size=64k, filled)", "size=64k", "mode=1777", true, false, false},
        {"no free inodes (tmpfs nr_inodes=16, filled)", "size=1m", "nr_inodes=16,mode=1777", false, true, false},
        {"read-only (tmpfs remounted ro)", "size=64k", "mode=1777", false, false, true},
    };
    for (const auto &k : kinds) {
        for (const char *dir : {"/tmp", "/opt/osmira/config"}) {
            if (!dorntest::sys::mount_tmpfs(dir, k.size, k.more)) {
                printf("  %s: cannot mount over %s\n", k.what, dir);
                return 1;
            }
            if (strcmp(dir, "/opt/osmira/config") == 0) (void)chmod(dir, 0755);
        }
        SysCfg_t cfg {1, 2, 0, 1, 1, 0, 3};
        (void)SysSet(&cfg);
        (void)dorn_setIfData(kRegistry, "LAN", 1);
        const std::string cfg_before = slurp(kConfig), reg_before = slurp(kRegistry);
        for (const char *dir : {"/tmp", "/opt/osmira/config"}) {
            if (k.fill_bytes) {
                const int fd = open((std::string(dir) + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                char block[4096] = {};
                for (int i = 0; i < 64 && write(fd, block, sizeof block) == sizeof block; ++i) {
                }
                close(fd);
            }
            if (k.fill_inodes) {
                for (int i = 0; i < 32; ++i)
                    (void)close(open((std::string(dir) + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            }
            if (k.read_only) (void)mount(nullptr, dir, nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
        }
        Console con;
        cfg.wanphy = 9;
        const int set = SysSet(&cfg);
        const int state = Interface_setState(1, 2, nullptr);
        const auto lines = lines_of(con.stop());
        printf("  %s: SysSet %d (file %s); Interface_setState %d (registry %s)\n", k.what, set,
               slurp(kConfig) == cfg_before ? "unchanged" : "CHANGED", state,
               slurp(kRegistry) == reg_before ? "unchanged" : "CHANGED");
        printf("%s", tally(lines).c_str());
        for (const char *dir : {"/tmp", "/opt/osmira/config"}) (void)umount2(dir, MNT_DETACH);
    }
    return 0;
}

int log_text() {
    printf("row 10: module names with C1, bidi and separator characters, logged (shown here as \\xNN)\n");
    const char *names[] = {"l2nat\xc2\x9b" "2J", "l2nat\x9b" "2J", "l2nat\xe2\x80\xae" "txt.exe", "l2nat\xe2\x80\xa8" "x",
                           "l2nat\xe2\x81\xa6" "x\xe2\x81\xa9", "l2nat-\xc3\xa9t\xc3\xa9"};
    std::string syslogged = "(no /dev/log socket here)";
    if (dorntest::sys::mount_tmpfs("/dev", "size=1m", "mode=0755")) {
        const int logger = bind_dev_log();
        if (logger >= 0) {
            closelog();
            Console con;
            unsystem_dornLogType = DORN_LOGTYPE_CONSOLE | DORN_LOGTYPE_SYSLOG;
            for (const char *n : names) (void)is_module_exists(n);
            const std::string text = con.stop();
            syslogged.clear();
            char dgram[2048];
            for (ssize_t n; (n = recv(logger, dgram, sizeof dgram, 0)) > 0;) {
                const std::string d(dgram, static_cast<size_t>(n));
                const auto at = d.find("system_dorn");
                syslogged += "    syslog:  " + escaped(d.substr(at == std::string::npos ? 0 : at)) + "\n";
            }
            for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
                printf("    name:    %s\n", escaped(names[i]).c_str());
            for (const auto &l : lines_of(text)) printf("    console: %s\n", escaped(l).c_str());
        }
        (void)umount2("/dev", MNT_DETACH);
    }
    printf("%s", syslogged.c_str());
    return 0;
}

int log_lines(int lines) {
    Console con;
    unsystem_dornLogLevel = 5;
    auto logger = [lines](char who) {
        // Letter and counter make each name unique, such as threadA0 and threadB0, and match the
        // pattern used for counting below.
        for (int i = 0; i < lines; ++i) (void)is_module_exists((std::string("thread") + who + std::to_string(i)).c_str());
    };
    std::thread a(logger, 'A'), b(logger, 'B');
    a.join();
    b.join();
    const std::string text = con.stop();
    // Matches a message just when all its parts, from the colour to the reset, follow one another.
    // Output of the other thread in the middle breaks the match, so with 1000 lines per thread and
    // 1990 matches, 10 are reported as interleaved.
    static const std::regex whole("\033\\[[0-9;]*m<[^>]*> \\[ERROR\\] system_dorn\\{is_module_exists, [0-9]+\\}:DORN ETH-module "
                                  "thread[AB][0-9]+ not exist!!\n\033\\[0m");
    long intact = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), whole), end; it != end; ++it) ++intact;
    const long total = 2L * lines;
    printf("row 11: two threads logging %d lines each to the console: %ld of %ld lines arrived whole, %ld interleaved"
           " (%zu bytes)\n",
           lines, intact, total, total - intact, text.size());
    return 0;
}

// In network namespace `netns` (a path under /run/netns) and a private
// mount namespace where every platform module reads as loaded and no module
// file exists (`work` holds the module list, an empty module tree and the
// port list), so nothing but the ports is touched.
int sigchld_init(const char *netns, const std::string &work) {
    const int nsfd = open(netns, O_RDONLY | O_CLOEXEC);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) return 2;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 2;
    const std::string modules = work + "/modules", stash = work + "/proc";
    struct stat st {};
    if (stat("/proc/modules", &st) == 0) {
        if (mount(modules.c_str(), "/proc/modules", nullptr, MS_BIND, nullptr) != 0) return 2;
    } else {
        // No module support in this kernel: a /proc of this namespace's own
        // holds the list and this process's directory.
        const std::string pid = std::to_string(getpid()), list = slurp(modules.c_str());
        (void)mkdir(stash.c_str(), 0755);
        if (mount("/proc", stash.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            !dorntest::sys::mount_tmpfs("/proc", "size=64k") || mkdir(("/proc/" + pid).c_str(), 0555) != 0 ||
            mount((stash + "/" + pid).c_str(), ("/proc/" + pid).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            symlink(pid.c_str(), "/proc/self") != 0)
            return 2;
        const int fd = open("/proc/modules", O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
        if (fd < 0 || write(fd, list.data(), list.size()) != static_cast<ssize_t>(list.size())) return 2;
        close(fd);
    }
    if (stat("/lib/modules", &st) == 0 &&
        mount((work + "/lib_modules").c_str(), "/lib/modules", nullptr, MS_BIND, nullptr) != 0)
        return 2;
    setenv("VEKT_PORTS", (work + "/ports").c_str(), 1);
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    (void)signal(SIGCHLD, SIG_IGN);
    (void)dorn_syslogset(7, DORN_LOGTYPE_CONSOLE);
    return dorn_sys_init() != 0;
}

int led_missing() {
    printf("row 13: LED_SetAttribute on paths that do not exist (in this namespace's tmpfs)\n");
    (void)mkdir("/tmp/leds", 0755);
    (void)mkdir("/tmp/leds/x", 0755);
    // In the first path just the file is absent, in the second the directory as well. The first is
    // the telling one, since an open with O_CREAT could make a file there.
    for (const char *path : {"/tmp/leds/x/trigger", "/tmp/leds/missing_led/brightness"}) {
        Console con;
        const int rc = LED_SetAttribute(path, "timer");
        const auto lines = lines_of(con.stop());
        // Looks at the name after the call; a "yes" would mean that setting an attribute had left
        // an ordinary file behind.
        struct stat st {};
        printf("    %s: %d; created: %s\n", path, rc, lstat(path, &st) == 0 ? "yes" : "no");
        printf("%s", tally(lines).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && strcmp(argv[1], "writers") == 0) return writers(atol(argv[2]), atoi(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "registry") == 0) return registry(atoi(argv[2]), atoi(argv[3]));
    if (argc >= 2 && strcmp(argv[1], "neighbours") == 0) return neighbours();
    const std::string mode = argc >= 2 ? argv[1] : "";
    const long n = argc >= 3 ? atol(argv[2]) : 0;
    if (mode == "temp-names" && n > 0) return temp_names(static_cast<int>(n));
    if (mode == "lock-first") return lock_first();
    if (mode == "lock-swap" && n > 0) return lock_swap(static_cast<int>(n));
    if (mode == "file-first") return file_first();
    if (mode == "pauses" && argc >= 3) return pauses(n);
    if (mode == "config-set" && argc >= 4) return config_set(argv[2], atoi(argv[3]));
    if (mode == "forks" && n > 0) return forks(static_cast<int>(n));
    if (mode == "full") return full();
    if (mode == "log-text") return log_text();
    if (mode == "log-lines" && n > 0) return log_lines(static_cast<int>(n));
    if (mode == "sigchld-init" && argc >= 4) return sigchld_init(argv[2], argv[3]);
    if (mode == "led-missing") return led_missing();
    fprintf(stderr, "usage: hostile_rows writers CALLS TRIALS | registry PROCS UPDATES | neighbours | temp-names N |"
                    " lock-first | lock-swap N | file-first | pauses US | config-set DORNCTL TRIALS | forks N | full |"
                    " log-text | log-lines N | sigchld-init NETNS WORK | led-missing\n");
    return 2;
}
