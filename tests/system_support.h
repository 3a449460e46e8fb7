// What the root-only tests on real paths share: a child in a private mount
// namespace that reports what it saw back to the test as "key<TAB>value" lines.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace dorntest::sys {

// Child exit codes for the set-up steps a machine may not allow; a test's own
// steps follow kOwnSteps.
enum Step { kUnshare = 101, kPrivate, kMount, kOwnSteps };

// What a set-up step's exit code stands for; `own` names the test's own step
// (kOwnSteps); null for any other code.
inline const char *step_text(int code, const char *own) {
    switch (code) {
    case kUnshare: return "a private mount namespace";
    case kPrivate: return "making mounts private";
    case kMount: return "mounting small tmpfs over the gateway directories";
    case kOwnSteps: return own;
    default: return nullptr;
    }
}

// Mounts a tmpfs over `dir` with `size` ("size=4m") and the further options
// `more` ("mode=1777"). The size is a parameter of its own, refused unless it
// is one, so no mount can go without it: an unbounded write into a memory
// file system takes the whole machine down.
inline bool mount_tmpfs(const char *dir, const char *size, const char *more = "", unsigned long flags = 0) {
    if (strncmp(size, "size=", 5) != 0 || size[5] == '\0') return false;
    std::string options = size;
    if (more[0] != '\0') options += std::string(",") + more;
    return mount("tmpfs", dir, "tmpfs", flags, options.c_str()) == 0;
}

// A file's content (at most 2 MiB), never through a link or a FIFO's wait;
// "(missing)" when it cannot be opened.
inline std::string slurp(const char *path) {
    std::string out;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 && out.size() < (2u << 20);) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// "MODE UID:GID" of a path itself (links not followed), or "(missing)".
inline std::string mode_of(const char *path) {
    struct stat st {};
    if (lstat(path, &st) != 0) return "(missing)";
    char buf[64];
    snprintf(buf, sizeof buf, "%04o %u:%u", static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
             static_cast<unsigned>(st.st_gid));
    return buf;
}

// The names in directory `dir` ("." and ".." aside), sorted.
inline std::vector<std::string> entries(const char *dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    if (d == nullptr) return out;
    for (const dirent *e; (e = readdir(d)) != nullptr;)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Every "<name>.tmp" and "<name>.tmp.*" beside `path`, as "NAME MODE UID:GID",
// sorted: the temporary files an update made or someone else left there.
inline std::vector<std::string> temporaries(const std::string &path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return {"(no directory " + dir + ")"};
    for (const dirent *e; (e = readdir(d)) != nullptr;) {
        const std::string name = e->d_name;
        if (name == stem || name.rfind(stem + ".", 0) == 0) out.push_back(name + " " + mode_of((dir + "/" + name).c_str()));
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Sets fs.protected_regular (which decides whether O_CREAT may open another
// user's file in a sticky directory) for the object's life and puts the old
// value back when it goes, whatever the test did meanwhile. The setting is
// the machine's own, not a namespace's: the objects of all processes take
// turns under an flock (a suite run beside another one would otherwise save
// the other's temporary value as the one to put back). Keep one no longer
// than needed.
class ProtectedRegular {
public:
    explicit ProtectedRegular(int level) {
        const char *lock = access("/run/lock", W_OK) == 0 ? "/run/lock/dorntest-protected_regular.lock"
                                                            : "/tmp/dorntest-protected_regular.lock";
        lock_ = open(lock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Bounded: another run holds it for one scenario at a time.
        for (int i = 0; lock_ >= 0 && i < 1200 && flock(lock_, LOCK_EX | LOCK_NB) != 0; ++i) usleep(100000);
        if (lock_ < 0 || flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            why_ = "fs.protected_regular is not free to change here (its lock " + std::string(lock) + ")";
            return;
        }
        old_ = read_level();
        if (old_.empty()) {
            why_ = "fs.protected_regular cannot be read here";
        } else if (!write_level(std::to_string(level)) || read_level() != std::to_string(level)) {
            why_ = "fs.protected_regular cannot be set to " + std::to_string(level) + " here";
        }
    }
    ~ProtectedRegular() {
        if (!old_.empty()) (void)write_level(old_);
        if (lock_ >= 0) close(lock_);  // and the flock with it: forked children hold no copy by then
    }
    ProtectedRegular(const ProtectedRegular &) = delete;
    ProtectedRegular &operator=(const ProtectedRegular &) = delete;
    // Empty when the level is in force; else why it is not.
    const std::string &why() const { return why_; }

private:
    static constexpr const char *kKnob = "/proc/sys/fs/protected_regular";
    static std::string read_level() {
        std::string v = slurp(kKnob);
        if (v == "(missing)") return "";
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    static bool write_level(const std::string &v) {
        const int fd = open(kKnob, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = write(fd, v.data(), v.size()) == static_cast<ssize_t>(v.size());
        return close(fd) == 0 && ok;
    }
    int lock_ = -1;
    std::string old_, why_;
};

// The unprivileged neighbour: uid and gid 65534, no supplementary groups.
constexpr uid_t kNobody = 65534;
inline bool become_nobody() {
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0;
}

// Runs `body` as the neighbour in a child of its own; its exit status (120:
// the child could not become the neighbour).
inline int as_nobody(const std::function<int()> &body) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(become_nobody() ? body() : 120);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A unix socket bound at `path` (and left there); 0 on success.
inline int bind_socket(const char *path) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    return s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : 1;
}

// `round` run over and over in a child of its own (as uid 65534 when
// `nobody`) until stop(), at most `max_rounds` times; start() returns once the
// first round ran. A round returns whether it achieved what it tried.
class Loop {
public:
    Loop(bool nobody, long max_rounds, std::function<bool()> round)
        : nobody_(nobody), max_(max_rounds), round_(std::move(round)) {}
    ~Loop() { (void)stop(); }

    bool start() {
        int ctl[2], res[2];
        if (pipe(ctl) != 0) return false;
        if (pipe(res) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(ctl[1]);
            close(res[0]);
            if (nobody_ && !become_nobody()) _exit(120);
            long rounds = 0, hits = 0;
            while (rounds < max_) {
                hits += round_() ? 1 : 0;
                if (++rounds == 1) (void)!write(res[1], "r", 1);
                pollfd p {ctl[0], POLLIN, 0};
                if (poll(&p, 1, 0) > 0) break;  // the parent said stop
            }
            const long counts[2] = {rounds, hits};
            (void)!write(res[1], counts, sizeof counts);
            _exit(0);
        }
        close(ctl[0]);
        close(res[1]);
        ctl_ = ctl[1];
        res_ = res[0];
        char c = 0;
        return pid_ > 0 && read(res_, &c, 1) == 1;
    }
    // Stops the loop; false when it did not report.
    bool stop() {
        if (pid_ <= 0) return false;
        // A byte, not only the close: loops started later hold copies of this end.
        (void)!write(ctl_, "s", 1);
        close(ctl_);
        long counts[2] = {-1, -1};
        const bool got = read(res_, counts, sizeof counts) == sizeof counts;
        close(res_);
        (void)waitpid(pid_, nullptr, 0);
        pid_ = -1;
        rounds = counts[0];
        hits = counts[1];
        return got;
    }
    long rounds = -1, hits = -1;

private:
    bool nobody_;
    long max_;
    std::function<bool()> round_;
    pid_t pid_ = -1;
    int ctl_ = -1, res_ = -1;
};

// Rounds for a Loop: what a neighbour does over and over.

// Re-creates "<path>.tmp" and 32 names like a writer's own
// ("<path>.tmp.XXXXXX"), every eighth a link to `link_to`, the others files of
// its own (made mode 0666 when `open_to_all`). The names are drawn in the
// loop's child.
inline std::function<bool()> temporary_names_round(const std::string &path, const std::string &link_to, bool open_to_all) {
    return [path, link_to, open_to_all, names = std::vector<std::string>()]() mutable {
        if (names.empty()) {
            names.push_back(path + ".tmp");
            const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
            srand(static_cast<unsigned>(getpid()));
            for (int i = 0; i < 32; ++i) {
                std::string n = path + ".tmp.";
                for (int k = 0; k < 6; ++k) n += abc[rand() % 62];
                names.push_back(n);
            }
        }
        for (size_t i = 0; i < names.size(); ++i) {
            (void)unlink(names[i].c_str());
            if (i % 8 == 7) {
                (void)!symlink(link_to.c_str(), names[i].c_str());
                continue;
            }
            const int fd = open(names[i].c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                if (open_to_all) (void)fchmod(fd, 0666);
                close(fd);
            }
        }
        return true;
    };
}

// Takes an flock on `path` in the first round (a file it makes, O_EXCL and
// mode 0666 when `open_to_all`, or with `existing` the one already there) and
// holds it: the first round says whether it got it, later ones only wait.
inline std::function<bool()> lock_holder_round(const std::string &path, bool existing, bool open_to_all) {
    return [path, existing, open_to_all, fd = -1]() mutable {
        if (fd < 0) {
            fd = existing ? open(path.c_str(), O_RDWR | O_CLOEXEC)
                          : open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (open_to_all && fd >= 0) (void)fchmod(fd, 0666);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        }
        usleep(10000);
        return false;
    };
}

// Renames whatever is at `lock` to `aside` and puts a file of its own (mode
// 0666, flocked for a moment when `lock_it`) at the name; a hit: it moved a
// lock file of root's.
inline std::function<bool()> lock_swapper_round(const std::string &lock, const std::string &aside, bool lock_it) {
    return [lock, aside, lock_it] {
        struct stat st {};
        const bool moved = rename(lock.c_str(), aside.c_str()) == 0 && lstat(aside.c_str(), &st) == 0;
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            (void)fchmod(fd, 0666);
            if (lock_it) (void)flock(fd, LOCK_EX | LOCK_NB);
            close(fd);
        }
        return moved && st.st_uid == 0;
    };
}

// Observations go back to the parent as "key<TAB>value" lines, values escaped.
struct Report {
    int fd;
    void put(const std::string &key, const std::string &value) const {
        std::string line = key + "\t";
        for (char c : value) line += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        line += "\n";
        (void)!write(fd, line.data(), line.size());
    }
    void put(const std::string &key, long value) const { put(key, std::to_string(value)); }
};

struct Child {
    bool exited = false;
    int status = 0;  // the exit status, or the signal that ended it
    std::string text;  // everything reported, as sent
    std::map<std::string, std::string> seen;
};

// Runs `body` in a forked child with a Report to the parent; its exit status
// is body's result.
inline Child run_child(const std::function<int(const Report &)> &body) {
    Child c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return c;
    }
    if (pid == 0) {
        close(fds[0]);
        _exit(body(Report {fds[1]}));
    }
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) c.text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    c.exited = WIFEXITED(status);
    c.status = c.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    std::istringstream in(c.text);
    for (std::string line; std::getline(in, line);) {
        const auto tab = line.find('\t');
        c.seen[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return c;
}

}  // namespace dorntest::sys
