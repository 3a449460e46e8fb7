#include "fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include "gateway_facts.h"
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
    total_ += n;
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
    if (failed() || total_ >= size_) return -1;
    const long left = size_ - total_;
    const size_t want = left < static_cast<long>(sizeof buf_) ? static_cast<size_t>(left) : sizeof buf_;
    ssize_t n;
    do {
        n = ::read(fd_, buf_, want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        failed_ = n < 0;
        return -1;
    }
    total_ += n;
    if (total_ > kMaxFileSize) {
        too_large_ = true;
        errno = EFBIG;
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

constexpr size_t kNameMax = 255;  // of one name in a directory
constexpr size_t kSuffixLen = 6;
constexpr char kTmpSuffix[] = ".tmp";

// Six characters nobody can guess: from the kernel's generator, or, where
// that is missing, from the clock and the process id, never the same twice here.
void random_suffix(char *out) {
    unsigned char bytes[kSuffixLen];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter;
        struct timespec t {};
        (void)clock_gettime(CLOCK_MONOTONIC, &t);
        // 32-bit mixing (xorshift), cheap on the gateway's 32-bit processor; never 0.
        uint32_t x = static_cast<uint32_t>(t.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 16) ^
                     (__atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED) * 2654435761u);
        x |= 1u;
        for (auto &b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<unsigned char>(x >> 24);
        }
    }
    for (size_t i = 0; i < kSuffixLen; ++i) {
        const unsigned n = bytes[i] % 62u;  // A-Z, a-z, 0-9
        out[i] = static_cast<char>(n < 26 ? 'A' + n : n < 52 ? 'a' + (n - 26) : '0' + (n - 52));
    }
    out[kSuffixLen] = '\0';
}

// `name` cut to leave room for `room` more characters in one name, then `tail`; a suffix
// from random_suffix follows when `random`.
void make_name(char (&out)[kNameMax + 1], const char *name, const char *tail, bool random) {
    const size_t room = strlen(tail) + (random ? kSuffixLen : 0);
    size_t keep = strlen(name);
    if (keep + room > kNameMax) keep = kNameMax - room;
    memcpy(out, name, keep);
    memcpy(out + keep, tail, strlen(tail) + 1);
    if (random) random_suffix(out + keep + strlen(tail));
}

// What a file found at the name in a shared directory is, when nothing in it
// is worth keeping; nullptr for a regular file of a size the reader accepts.
const char *useless(const struct stat &st) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (st.st_size > kMaxFileSize) return "an oversized file";
    return nullptr;
}

uint32_t name_hash(const char *s) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (; *s != '\0'; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

// The directory holding `path` ("." for a bare name); false when it does not fit.
bool parent_of(char (&dir)[kNameMax + 1], const char *path) {
    const char *slash = strrchr(path, '/');
    size_t n = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
    if (slash != nullptr && n == 0) n = 1;  // the root directory
    if (n >= sizeof dir) return false;
    if (slash == nullptr) {
        dir[0] = '.';
        n = 1;
    } else {
        memcpy(dir, path, n);
    }
    dir[n] = '\0';
    return true;
}

bool shared_dir(const struct stat &st) { return (st.st_mode & S_IWOTH) != 0; }

void add_ms(struct timespec &t, long ms) {
    t.tv_nsec += ms * 1000000L;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
}

// Takes the lock `fd` refers to, waiting for its holder at most
// kLockWaitSeconds (polled on absolute ticks, so a hung holder cannot hang
// the caller); false with errno when it stays taken or flock fails.
bool wait_flock(int fd) {
    constexpr long kPollMs = 10;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    struct timespec tick {};
    (void)clock_gettime(CLOCK_MONOTONIC, &tick);
    for (int polls = 0; polls < kLockWaitSeconds * 1000 / kPollMs;) {
        if (errno != EINTR) {
            if (errno != EWOULDBLOCK) return false;
            ++polls;
            add_ms(tick, kPollMs);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr) == EINTR) {
            }
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    }
    return false;
}

void release_lock(int &fd) {
    if (fd < 0) return;
    // Explicitly: a child forked meanwhile shares the open file, and close()
    // alone would leave the lock held for as long as the child keeps its copy.
    (void)flock(fd, LOCK_UN);
    (void)::close(fd);
    fd = -1;
}

}  // namespace

bool foreign(const char *op, const char *path, const struct stat &st) {
    if (st.st_uid == 0 || st.st_uid == geteuid()) return false;
    char dir[kNameMax + 1];
    struct stat ds {};
    // A directory that cannot be looked at is taken for a shared one.
    if (parent_of(dir, path) && ::stat(dir, &ds) == 0 && !shared_dir(ds)) return false;
    DORN_LOG_AS(op, kErr, "%s is user %u's file, not believed\n", path, static_cast<unsigned>(st.st_uid));
    return true;
}

bool AtomicFile::failed(const char *step, int err) {
    DORN_LOG_AS(op_, kErr, "%s not saved: %s: %s\n", path_, step, strerror(err));
    errno = err;
    return false;
}

uid_t AtomicFile::me() {
    if (!euid_known_) euid_ = geteuid();
    euid_known_ = true;
    return euid_;
}

bool AtomicFile::trusted(uid_t uid) { return uid == 0 || uid == me(); }

// Every directory on the way to the run directory, made 0755 where missing:
// one that belongs to another user or that others may write (a root-owned
// sticky one like /tmp aside) would let them take the locks' names. Root
// moves such a directory aside and makes its own; any other writer gives up.
bool AtomicFile::make_run_dir() {
    constexpr size_t n = sizeof facts::kRunDir - 1;
    char way[n + 1], aside[n + kSuffixLen + 2];
    for (size_t end = 1; end <= n; ++end) {
        if (end < n && facts::kRunDir[end] != '/') continue;
        memcpy(way, facts::kRunDir, end);
        way[end] = '\0';
        struct stat st {};
        bool made = false;
        if (::stat(way, &st) != 0) {
            // Only a directory this writer made is its own; one made meanwhile is looked at.
            if (errno != ENOENT) return failed("making its lock directory", errno);
            made = ::mkdir(way, 0755) == 0;
            if ((!made && errno != EEXIST) || ::stat(way, &st) != 0) return failed("making its lock directory", errno);
        }
        const bool sound = S_ISDIR(st.st_mode) && trusted(st.st_uid) &&
                           ((st.st_mode & 022) == 0 || (st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0));
        if (!sound && !made && me() != 0) {
            DORN_LOG_AS(op_, kErr, "%s belongs to another user or others may write it: no lock made there\n", way);
            errno = EPERM;
            return false;
        }
        if (!sound && !made) {
            memcpy(aside, way, end);
            aside[end] = '.';
            random_suffix(aside + end + 1);
            if (::rename(way, aside) != 0) return failed("moving its lock directory aside", errno);
            DORN_LOG_AS(op_, kErr, "%s belonged to another user or others could write it, moved aside\n", way);
            if (::mkdir(way, 0755) != 0) return failed("making its lock directory", errno);
            made = true;
        }
        // 0755 whatever the umask, so the way stays passable for every writer.
        if (made) {
            const int fd = ::open(way, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool set = fd >= 0 && ::fchmod(fd, 0755) == 0;
            const int e = errno;
            if (fd >= 0) (void)::close(fd);
            if (!set) return failed("making its lock directory", e);
        }
    }
    return true;
}

Opened AtomicFile::take_lock(const struct stat &dir) {
    const bool beside = !shared_ && strlen(base_) + sizeof ".lock" - 1 <= kNameMax;
    int fd;
    if (beside) {
        // Nobody else can write this directory: the lock sits beside the file.
        (void)snprintf(lock_, sizeof lock_, "%s.lock", path_);
        fd = ::openat(dir_fd_, lock_ + (base_ - path_), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } else {
        // Two spellings of one file name the same directory and base, so one lock.
        (void)snprintf(lock_, sizeof lock_, "%s/%llx.%llx.%08x", facts::kRunDir, static_cast<unsigned long long>(dir.st_dev),
                       static_cast<unsigned long long>(dir.st_ino), static_cast<unsigned>(name_hash(base_)));
        fd = ::open(lock_, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // Made once and kept: the way to it is looked at only now.
            if (!make_run_dir()) return Opened::kFailed;
            fd = ::open(lock_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) fd = ::open(lock_, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
    }
    if (fd < 0) return failed("opening its lock file", errno), Opened::kFailed;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        (void)::close(fd);
        return failed("opening its lock file", e), Opened::kFailed;
    }
    const bool sound = S_ISREG(st.st_mode) &&
                       (beside || (trusted(st.st_uid) && st.st_nlink == 1 && (st.st_mode & 022) == 0));
    if (!sound) {
        (void)::close(fd);
        if (beside) {
            refuse_irregular(op_, lock_);
        } else {
            DORN_LOG_AS(op_, kErr, "%s is not a lock file of the writer's, refused\n", lock_);
        }
        return Opened::kLocked;
    }
    if (!wait_flock(fd)) {
        const int e = errno;
        (void)::close(fd);
        if (e != EWOULDBLOCK) return failed("locking", e), Opened::kFailed;
        DORN_LOG_AS(op_, kErr, "%s still locked after %d seconds, update abandoned\n", lock_, kLockWaitSeconds);
        errno = e;
        return Opened::kLocked;
    }
    lock_fd_ = fd;
    return Opened::kOk;
}

Opened AtomicFile::examine(int oldFlags, bool anyway) {
    struct stat st {};
    int e = 0;
    const int fd = ::openat(dir_fd_, base_, oldFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        old_fd_ = fd;
        if (::fstat(fd, &st) != 0) return failed("opening it", errno), Opened::kUnreadable;
    } else {
        // Not openable: what lies there decides (a link, socket or directory
        // is a thing in the way; a regular file the caller may not use fails).
        e = errno;
        if (e == ENOENT) return Opened::kOk;
        if (fstatat(dir_fd_, base_, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? Opened::kOk : (failed("opening it", e), Opened::kUnreadable);
        }
    }
    const auto drop = [this] {
        if (old_fd_ >= 0) (void)::close(old_fd_);
        old_fd_ = -1;
    };
    if (shared_) {
        // Nothing in it is worth keeping: the commit's rename replaces it (a
        // directory, which a rename cannot replace, is moved aside first).
        if (const char *what = useless(st)) {
            drop();
            if (S_ISDIR(st.st_mode)) {
                char aside[kNameMax + 1];
                make_name(aside, base_, ".", true);
                if (renameat(dir_fd_, base_, dir_fd_, aside) != 0) return failed("moving it aside", errno), Opened::kFailed;
                (void)unlinkat(dir_fd_, aside, AT_REMOVEDIR);  // a full one stays, harmless under a name nobody uses
            }
            DORN_LOG_AS(op_, kErr, "%s was %s, replaced by the writer's own\n", path_, what);
            return Opened::kOk;
        }
        // Anyone may have put it there: its lines are not believed.
        if (!trusted(st.st_uid)) {
            drop();
            DORN_LOG_AS(op_, kErr, "%s was user %u's file, not believed: replaced by the writer's own\n", path_,
                        static_cast<unsigned>(st.st_uid));
            return Opened::kOk;
        }
    } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        drop();
        if (S_ISREG(st.st_mode)) {
            refuse_oversized(op_, path_);
        } else {
            refuse_irregular(op_, path_);
        }
        return Opened::kRefused;
    }
    if (old_fd_ < 0 && !anyway) return failed("opening it", e), Opened::kUnreadable;
    exists_ = true;
    old_size_ = static_cast<long>(st.st_size);
    // In a shared directory the file becomes the writer's, never writable by group or others.
    mode_ = st.st_mode & (shared_ ? 0755 : 0777);
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    return Opened::kOk;
}

Opened AtomicFile::open(const char *op, const char *path, int oldFlags, bool anyway) {
    abort();
    // Held off to the end: a cancel in an fsync would leave the lock held for the process's life.
    cancel_held_ = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state_) == 0;
    op_ = op;
    path_ = path;
    euid_known_ = false;
    exists_ = false;
    mode_ = 0644;
    uid_ = gid_ = 0;
    old_size_ = 0;
    const char *slash = strrchr(path, '/');
    base_ = slash != nullptr ? slash + 1 : path;
    char dir[kNameMax + 1];
    Opened how = Opened::kTooLong;
    errno = ENAMETOOLONG;
    struct stat ds {};
    if (*base_ == '\0' || strlen(base_) > kNameMax || !parent_of(dir, path)) {
        // A cut name would be some other file.
    } else if ((dir_fd_ = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 || ::fstat(dir_fd_, &ds) != 0) {
        how = Opened::kFailed;
        (void)failed("opening its directory", errno);
    } else {
        shared_ = shared_dir(ds);
        // Elsewhere the temporary name is "<path>.tmp", which must not be cut.
        errno = ENAMETOOLONG;
        if (shared_ || strlen(path) + sizeof kTmpSuffix - 1 <= kNameMax) how = take_lock(ds);
        if (how == Opened::kOk) how = examine(oldFlags, anyway);
    }
    if (how != Opened::kOk) {
        abort();  // keeps errno
        path_ = nullptr;
    }
    return how;
}

// The temporary file an interrupted update recorded, removed when it is
// still a regular file of the writer's: under the lock no update of this
// file is under way, so it is stale.
void AtomicFile::remove_leftover() {
    char name[kNameMax + 1];
    const ssize_t n = pread(lock_fd_, name, kNameMax, 0);
    if (n <= 0) return;
    name[n] = '\0';  // the record ends in a NUL of its own
    struct stat st {};
    if (name[0] == '\0' || strchr(name, '/') != nullptr) return;
    if (fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me()) return;
    (void)unlinkat(dir_fd_, name, 0);
}

bool AtomicFile::begin() {
    if (lock_fd_ < 0 || fd_ >= 0) return false;
    if (shared_) {
        remove_leftover();
        for (int tries = 0; tries < 8; ++tries) {
            make_name(tmp_, base_, ".tmp.", true);
            // Recorded before it exists, so a writer killed after the open leaves a name the next one finds.
            const size_t len = strlen(tmp_) + 1;
            if (pwrite(lock_fd_, tmp_, len, 0) != static_cast<ssize_t>(len)) {
                return failed("recording its temporary file", errno);
            }
            recorded_ = true;
            fd_ = ::openat(dir_fd_, tmp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
    } else {
        make_name(tmp_, base_, kTmpSuffix, false);
        // A leftover of an interrupted update: nobody else can have made it here.
        (void)unlinkat(dir_fd_, tmp_, 0);
        fd_ = ::openat(dir_fd_, tmp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) return failed("creating a temporary file", errno);
    made_tmp_ = true;
    // Only root may give the file to another owner, and only outside a shared directory is the owner kept.
    if (exists_ && !shared_ && (uid_ != 0 || gid_ != 0) && me() == 0) (void)!::fchown(fd_, uid_, gid_);
    if (::fchmod(fd_, mode_) != 0) return failed("setting the permissions", errno);
    out_.reset(fd_);
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    bool ok = true;
    if (!out_.flush()) {
        ok = failed("write", out_.error());
    } else if (out_.total() > static_cast<size_t>(kMaxFileSize)) {
        // The reader would refuse it, and every line with it.
        ok = failed("write", EFBIG);
    } else if (::fsync(fd_) != 0) {
        ok = failed("fsync", errno);
    }
    if (::close(fd_) != 0 && ok) ok = failed("close", errno);
    fd_ = -1;
    if (ok && renameat(dir_fd_, tmp_, dir_fd_, base_) != 0) ok = failed("rename", errno);
    if (ok) {
        made_tmp_ = false;
        // Until the directory is synced the rename may not survive a power cut.
        if (::fsync(dir_fd_) != 0) ok = failed("directory fsync", errno);
    }
    abort();  // releases the source and the lock, errno kept
    return ok;
}

void AtomicFile::abort() {
    const int e = errno;
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = -1;
    if (made_tmp_ && unlinkat(dir_fd_, tmp_, 0) != 0 && errno != ENOENT) recorded_ = false;  // left for the next writer
    made_tmp_ = false;
    // The temporary file is renamed or gone: nothing for the next writer to remove.
    if (recorded_) (void)!ftruncate(lock_fd_, 0);
    recorded_ = false;
    if (old_fd_ >= 0) (void)::close(old_fd_);
    old_fd_ = -1;
    release_lock(lock_fd_);
    if (dir_fd_ >= 0) (void)::close(dir_fd_);
    dir_fd_ = -1;
    if (cancel_held_) (void)pthread_setcancelstate(cancel_state_, nullptr);
    cancel_held_ = false;
    errno = e;
}

}  // namespace dorn
