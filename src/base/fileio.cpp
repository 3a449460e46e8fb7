#include "fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "log.h"

namespace dorn {

bool write_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool FdWriter::fail() {
    if (ok_) err_ = errno;
    ok_ = false;
    return false;
}

bool FdWriter::put(const char *data, size_t n) {
    if (!ok_) return false;
    if (len_ + n > sizeof buf_) {
        if (!flush()) return false;
        if (n > sizeof buf_) return write_all(fd_, data, n) || fail();
    }
    memcpy(buf_ + len_, data, n);
    len_ += n;
    return true;
}

bool FdWriter::puts(const char *s) { return put(s, strlen(s)); }

bool FdWriter::flush() {
    if (!ok_) return false;
    const bool written = len_ == 0 || write_all(fd_, buf_, len_);
    len_ = 0;
    return written || fail();
}

int FdReader::refill() {
    if (failed()) return -1;
    ssize_t n;
    do {
        n = ::read(fd_, buf_, sizeof buf_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        failed_ = n < 0;
        return -1;
    }
    total_ += n;
    if (total_ > kMaxFileSize) {
        too_large_ = true;
        return -1;
    }
    pos_ = 1;
    end_ = static_cast<size_t>(n);
    return static_cast<unsigned char>(buf_[0]);
}

void refuse_irregular(const char *op, const char *path) {
    DORN_LOG_AS(op, kErr, "%s is not a regular file, refused\n", path);
}

void refuse_oversized(const char *op, const char *path) {
    DORN_LOG_AS(op, kErr, "%s holds more than %d bytes, refused\n", path, static_cast<int>(kMaxFileSize));
}

int open_regular(const char *op, const char *path, int flags, struct stat &st, Opened &how) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it has no effect on a regular file.
    const int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        how = errno == ENOENT ? Opened::kMissing : errno == ELOOP ? Opened::kRefused : Opened::kFailed;
        if (how == Opened::kRefused) refuse_irregular(op, path);
        return -1;
    }
    how = Opened::kOk;
    if (::fstat(fd, &st) != 0) {
        how = Opened::kFailed;
    } else if (!S_ISREG(st.st_mode)) {
        how = Opened::kRefused;
        refuse_irregular(op, path);
    } else if (st.st_size > kMaxFileSize) {
        how = Opened::kRefused;
        refuse_oversized(op, path);
    }
    if (how == Opened::kOk) return fd;
    const int e = errno;
    (void)::close(fd);
    errno = e;
    return -1;
}

namespace {

template <size_t N>
bool format_path(char (&buf)[N], const char *path, const char *suffix) {
    const int n = snprintf(buf, N, "%s%s", path, suffix);
    return n >= 0 && static_cast<size_t>(n) < N;
}

// The directory holding `path` ("." for a bare name); false when it does not fit.
template <size_t N>
bool parent_of(char (&dir)[N], const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        dir[0] = '.';
        dir[1] = '\0';
        return true;
    }
    size_t n = static_cast<size_t>(slash - path);
    if (n == 0) n = 1;  // the root directory
    if (n >= N) return false;
    memcpy(dir, path, n);
    dir[n] = '\0';
    return true;
}

void add_ms(struct timespec &t, long ms) {
    t.tv_nsec += ms * 1000000L;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kSuffixLen = 6;  // ".XXXXXX" after "<path>.tmp"

// Six characters nobody can guess: from the kernel's generator, or, where
// that is missing, from the clock and the process id, never the same twice here.
void random_suffix(char *out) {
    unsigned char bytes[kSuffixLen];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter;
        struct timespec t {};
        (void)clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t x = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                     (static_cast<uint64_t>(__atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED)) * 2654435761u);
        for (auto &b : bytes) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(x >> 33);
        }
    }
    for (size_t i = 0; i < kSuffixLen; ++i) out[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    out[kSuffixLen] = '\0';
}

// What a file found at a name in a shared directory is, when it is not one
// the writer can trust; nullptr when it is.
const char *distrusted(const struct stat &st, bool lock, uid_t me) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (!lock && st.st_size > kMaxFileSize) return "an oversized file";
    if (st.st_uid != me) return "another user's file";
    // Anyone who can open the lock file can hold the lock.
    if (lock && (st.st_mode & 077) != 0) return "a lock file others may open";
    return nullptr;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void release_lock(int &fd) {
    if (fd < 0) return;
    // Explicitly: a child forked meanwhile shares the open file, and close()
    // alone would leave the lock held for as long as the child keeps its copy.
    (void)flock(fd, LOCK_UN);
    (void)::close(fd);
    fd = -1;
}

}  // namespace

bool AtomicFile::failed(const char *step, int err) {
    DORN_LOG_AS(op_, kErr, "%s not saved: %s: %s\n", path_, step, strerror(err));
    return false;
}

// Swaps what the two names hold, in one step: 0, or -1 with errno (EINVAL or
// ENOSYS where the file system or the C library cannot).
int exchange_names(const char *a, const char *b) {
#ifdef RENAME_EXCHANGE
    return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
#elif defined(SYS_renameat2)
    // A C library without the wrapper (musl before 1.2.5): the system call itself.
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, 1u << 1));
#else
    (void)a;
    (void)b;
    errno = ENOSYS;
    return -1;
#endif
}

// "<name>.XXXXXX", a fresh name beside `name`; false when it does not fit.
template <size_t N>
bool beside(char (&out)[N], const char *name) {
    const int n = snprintf(out, N, "%s.", name);
    if (n < 0 || static_cast<size_t>(n) + kSuffixLen >= N) return false;
    random_suffix(out + n);
    return true;
}

// Takes the lock `fd` refers to, waiting for its holder at most
// kLockWaitSeconds (polled on absolute ticks); false when it stays taken.
bool AtomicFile::wait_flock(int fd) {
    constexpr long kPollMs = 10;
    struct timespec tick {};
    (void)clock_gettime(CLOCK_MONOTONIC, &tick);
    for (int polls = 0; polls <= kLockWaitSeconds * 1000 / kPollMs;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        ++polls;
        add_ms(tick, kPollMs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr) == EINTR) {
        }
    }
    return false;
}

// Takes what lies at `name` out of the way under a fresh name beside it,
// removed when it can be (a neighbour's non-empty directory stays there,
// harmless under a name nobody uses). With `found` (the lock's name, on a
// file system that cannot exchange names) it receives what was there, and
// another writer's lock is waited for first, as exchange_lock does. 0, or the
// errno of the failure. The callers log, once this frame is gone: these paths
// run on small stacks.
int AtomicFile::move_aside(const char *name, const char **found) {
    char aside[sizeof lock_ + kSuffixLen + 2];
    if (!beside(aside, name)) return ENAMETOOLONG;
    if (::rename(name, aside) != 0) return errno == ENOENT ? 0 : errno;
    struct stat st {};
    if (found != nullptr && fstatat(AT_FDCWD, aside, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *found = distrusted(st, true, euid_);
        int theirs = *found == nullptr ? ::open(aside, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
        if (theirs >= 0) (void)wait_flock(theirs);
        release_lock(theirs);
    }
    if (::unlink(aside) != 0 && errno == EISDIR) (void)::rmdir(aside);
    return 0;
}

// Puts a lock file of the writer's own, already locked, in place of the
// untrusted one at lock_ in a single step (an exchange of the two names).
// When what comes out is the lock of another writer of the same user (whose
// view of the name was older), it is not put back, which could displace yet
// another writer's: its holder may still be inside its update, so this
// writer waits until that lock is free before it goes on, while new writers
// wait on the lock now at the name. No two are ever inside at once, and the
// displaced holder finishes its update undisturbed.
// kOk: lock_fd_ is set and `found` says what came out (null: another writer's
// lock). kMissing: look again. kRefused: this file system cannot exchange
// names. kFailed: `err` says why.
Opened AtomicFile::exchange_lock(const char *&found, int &err) {
    char mine[sizeof lock_ + kSuffixLen + 2];
    err = ENAMETOOLONG;
    if (!beside(mine, lock_)) return Opened::kFailed;
    const int fd = ::open(mine, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    err = errno;
    if (fd < 0) return err == EEXIST ? Opened::kMissing : Opened::kFailed;
    struct stat out {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = errno;
        (void)::unlink(mine);
        (void)::close(fd);
        return Opened::kFailed;
    }
    int lockFd = fd;
    if (exchange_names(mine, lock_) != 0) {
        err = errno;
        (void)::unlink(mine);
        release_lock(lockFd);
        if (err == ENOENT) return Opened::kMissing;  // the name came free: make it anew
        return err == EINVAL || err == ENOSYS ? Opened::kRefused : Opened::kFailed;
    }
    const bool examined = fstatat(AT_FDCWD, mine, &out, AT_SYMLINK_NOFOLLOW) == 0;
    if (examined) found = distrusted(out, true, euid_);
    if (examined && found == nullptr) {
        // Nobody else knows this name: the file is opened where it now lies.
        int theirs = ::open(mine, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool done = theirs >= 0 && wait_flock(theirs);
        err = errno;
        release_lock(theirs);
        if (!done) {
            release_lock(lockFd);
            (void)::unlink(mine);
            if (err == EWOULDBLOCK || err == 0) err = EAGAIN;
            return Opened::kFailed;
        }
    }
    if (::unlink(mine) != 0 && errno == EISDIR) (void)::rmdir(mine);
    lock_fd_ = fd;
    return Opened::kOk;
}

// Replaces the untrusted `what` at lock_ by a lock of the writer's own (see
// exchange_lock); kMissing when the name is to be looked at again.
Opened AtomicFile::replace_lock(const char *what) {
    int err = 0;
    const char *found = what;
    Opened x = exchange_lock(found, err);
    bool replaced = x == Opened::kOk;
    if (x == Opened::kRefused) {
        // A file system without exchanges: the name is freed, then made anew.
        err = move_aside(lock_, &found);
        replaced = err == 0;
        x = replaced ? Opened::kMissing : Opened::kFailed;
    }
    if (x == Opened::kFailed) {
        (void)failed("replacing its lock file", err);
        return x;
    }
    // Nothing is said when the name held another writer's lock after all.
    if (replaced && found != nullptr) DORN_LOG_AS(op_, kErr, "%s was %s, replaced by the writer's own\n", lock_, found);
    return x;
}

// Polled, so a holder that never lets go makes the update fail instead of hang.
Opened AtomicFile::take_lock() {
    struct timespec start {};
    (void)clock_gettime(CLOCK_MONOTONIC, &start);
    const time_t deadline = start.tv_sec + kLockWaitSeconds + 1;
    // Each round ends locked, or after a wait, a replacement or a lost race;
    // a neighbour who keeps racing for the name is outlasted within the wait.
    for (;;) {
        struct timespec now_t {};
        (void)clock_gettime(CLOCK_MONOTONIC, &now_t);
        if (now_t.tv_sec > deadline) break;
        // Never created in passing: O_CREAT on another user's file in a sticky
        // directory is refused by protected_regular, and never through a link.
        int fd = ::open(lock_, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        bool made = false;
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(lock_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;  // another updater made it first
            made = true;
        }
        struct stat st {};
        if (fd < 0) {
            const int e = errno;
            // A link, directory or socket cannot be opened as a lock file:
            // what lies there is looked at instead.
            if (made || fstatat(AT_FDCWD, lock_, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) {
                if (!made && errno == ENOENT) continue;  // gone meanwhile
                (void)failed("opening its lock file", e);
                return Opened::kFailed;
            }
        } else if (::fstat(fd, &st) != 0) {
            const int e = errno;
            (void)::close(fd);
            (void)failed("opening its lock file", e);
            return Opened::kFailed;
        }
        const char *what = shared_ ? distrusted(st, true, euid_) : S_ISREG(st.st_mode) ? nullptr : "not a regular file";
        if (what != nullptr) {
            if (fd >= 0) (void)::close(fd);
            if (!shared_) {
                refuse_irregular(op_, lock_);
                return Opened::kLocked;
            }
            const Opened x = replace_lock(what);
            if (x == Opened::kMissing) continue;
            return x;
        }
        if (!wait_flock(fd)) {
            const int e = errno;
            (void)::close(fd);
            if (e != EWOULDBLOCK) {
                (void)failed("locking", e);
                return Opened::kFailed;
            }
            DORN_LOG_AS(op_, kErr, "%s still locked after %d seconds, update abandoned\n", lock_, kLockWaitSeconds);
            return Opened::kLocked;
        }
        // The name may have been given to another lock file while this one was
        // waited for; only the one that still holds the name counts.
        struct stat now {};
        if (fstatat(AT_FDCWD, lock_, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st)) {
            lock_fd_ = fd;
            return Opened::kOk;
        }
        release_lock(fd);
    }
    (void)failed("locking", EAGAIN);
    return Opened::kFailed;
}

Opened AtomicFile::examine(int oldFlags, struct stat &st) {
    const auto unreadable = [this](int e) {
        (void)failed("opening it", e);
        return Opened::kUnreadable;
    };
    if (oldFlags >= 0) {
        const int fd = ::open(path_, oldFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            old_fd_ = fd;
        } else if (fd >= 0) {
            const int e = errno;
            (void)::close(fd);
            return unreadable(e);
        } else if (errno == ENOENT) {
            return Opened::kOk;
        } else {
            // Not openable: what lies there decides (a link, socket or directory
            // is a thing in the way; a regular file the caller may not use fails).
            const int e = errno;
            if (fstatat(AT_FDCWD, path_, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return errno == ENOENT ? Opened::kOk : unreadable(e);
            }
            if (S_ISREG(st.st_mode)) return unreadable(e);
        }
    } else if (fstatat(AT_FDCWD, path_, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Opened::kOk : unreadable(errno);
    }
    const bool regular = S_ISREG(st.st_mode);
    if (shared_) {
        const char *what = distrusted(st, false, euid_);
        if (what != nullptr && (!regular || st.st_size > kMaxFileSize)) {
            // Nothing in it is worth keeping: a fresh file takes its place (the
            // commit's rename replaces anything but a directory, moved aside here).
            if (old_fd_ >= 0) (void)::close(old_fd_);
            old_fd_ = -1;
            if (S_ISDIR(st.st_mode)) {
                if (const int e = move_aside(path_, nullptr)) {
                    (void)failed("moving it aside", e);
                    return Opened::kFailed;
                }
            }
            DORN_LOG_AS(op_, kErr, "%s was %s, replaced by the writer's own\n", path_, what);
            return Opened::kOk;
        }
        // Another user's file keeps its lines but becomes the writer's.
        if (what != nullptr) DORN_LOG_AS(op_, kErr, "%s was %s, replaced by the writer's own\n", path_, what);
        exists_ = true;
        mode_ = st.st_mode & 0755;  // never writable by group or others here
        return Opened::kOk;
    }
    if (!regular) {
        refuse_irregular(op_, path_);
        return Opened::kRefused;
    }
    if (st.st_size > kMaxFileSize) {
        refuse_oversized(op_, path_);
        return Opened::kRefused;
    }
    exists_ = true;
    mode_ = st.st_mode & 0777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    return Opened::kOk;
}

// Temporary files of this writer's that an interrupted update left: under the
// lock no update of this file is under way, so each one is stale.
void AtomicFile::remove_leftovers() {
    const char *slash = strrchr(tmp_, '/');
    const char *base = slash != nullptr ? slash + 1 : tmp_;
    const size_t baseLen = strlen(base);  // "<name>.tmp": the suffix is not drawn yet
    // A copy of the directory's descriptor: closedir closes what it reads.
    const int copy = dir_fd_ >= 0 ? fcntl(dir_fd_, F_DUPFD_CLOEXEC, 0) : -1;
    DIR *d = copy >= 0 ? fdopendir(copy) : nullptr;
    if (d == nullptr) {
        if (copy >= 0) (void)::close(copy);
        return;
    }
    const int dfd = dirfd(d);
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        const char *name = e->d_name;
        if (strncmp(name, base, baseLen) != 0) continue;
        // "<name>.tmp" itself, as earlier versions named it, or "<name>.tmp.XXXXXX".
        if (name[baseLen] != '\0' && !(name[baseLen] == '.' && strlen(name + baseLen + 1) == kSuffixLen)) continue;
        struct stat st {};
        if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != euid_) continue;
        (void)unlinkat(dfd, name, 0);
    }
    (void)closedir(d);
}

Opened AtomicFile::open(const char *op, const char *path, int oldFlags) {
    abort();
    op_ = op;
    path_ = path;
    euid_ = geteuid();
    exists_ = false;
    mode_ = 0644;
    // A cut name would be some other file.
    if (!format_path(tmp_, path, ".tmp") || strlen(tmp_) > 255 || !format_path(lock_, path, ".lock")) {
        path_ = nullptr;
        return Opened::kTooLong;
    }
    // The directory, opened once: whether every user may write it, the
    // leftovers in it, and its sync at the commit.
    char dir[256];
    errno = ENAMETOOLONG;
    dir_fd_ = parent_of(dir, path) ? ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    dir_err_ = dir_fd_ < 0 ? errno : 0;
    struct stat ds {};
    shared_ = dir_fd_ >= 0 && ::fstat(dir_fd_, &ds) == 0 && (ds.st_mode & S_IWOTH) != 0;
    Opened how = take_lock();
    struct stat st {};
    if (how == Opened::kOk) how = examine(oldFlags, st);
    if (how != Opened::kOk) {
        const int e = errno;
        abort();
        errno = e;
        return how;
    }
    return Opened::kOk;
}

bool AtomicFile::begin() {
    if (lock_fd_ < 0 || fd_ >= 0) return false;
    // Only an update that writes clears up: one that changes nothing touches nothing.
    remove_leftovers();
    const size_t stem = strlen(tmp_);
    for (int tries = 0; tries < 8 && fd_ < 0; ++tries) {
        tmp_[stem] = '.';
        random_suffix(tmp_ + stem + 1);
        fd_ = ::open(tmp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int e = errno;
        tmp_[stem] = '\0';
        return failed("creating a temporary file", e);
    }
    made_tmp_ = true;
    // Only root may give the file to another owner, and only outside a shared directory is the owner kept.
    if (exists_ && !shared_ && euid_ == 0 && (uid_ != 0 || gid_ != 0)) (void)!::fchown(fd_, uid_, gid_);
    if (::fchmod(fd_, mode_) != 0) return failed("setting the permissions", errno);
    out_.reset(fd_);
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    bool ok = true;
    if (!out_.flush()) {
        ok = failed("write", out_.error());
    } else if (::fsync(fd_) != 0) {
        ok = failed("fsync", errno);
    }
    if (::close(fd_) != 0 && ok) ok = failed("close", errno);
    fd_ = -1;
    if (ok && ::rename(tmp_, path_) != 0) ok = failed("rename", errno);
    if (ok) {
        made_tmp_ = false;
        // Until the directory is synced the rename may not survive a power cut.
        if (dir_fd_ < 0) {
            ok = failed("directory fsync", dir_err_);
        } else if (::fsync(dir_fd_) != 0) {
            ok = failed("directory fsync", errno);
        }
    }
    abort();  // releases the source and the lock
    return ok;
}

void AtomicFile::abort() {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = -1;
    if (made_tmp_) (void)::unlink(tmp_);
    made_tmp_ = false;
    if (old_fd_ >= 0) (void)::close(old_fd_);
    old_fd_ = -1;
    release_lock(lock_fd_);
    if (dir_fd_ >= 0) (void)::close(dir_fd_);
    dir_fd_ = -1;
}

}  // namespace dorn
