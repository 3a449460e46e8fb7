#include "fileio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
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

bool FdWriter::put(const char *data, size_t n) {
    if (!ok_) return false;
    if (len_ + n > sizeof buf_) {
        if (!flush()) return false;
        if (n > sizeof buf_) return ok_ = write_all(fd_, data, n);
    }
    memcpy(buf_ + len_, data, n);
    len_ += n;
    return true;
}

bool FdWriter::puts(const char *s) { return put(s, strlen(s)); }

bool FdWriter::printf(const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return ok_ = false;
    const size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    return put(line, len);
}

bool FdWriter::flush() {
    if (!ok_) return false;
    if (len_ > 0 && !write_all(fd_, buf_, len_)) ok_ = false;
    len_ = 0;
    return ok_;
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

void add_ms(struct timespec &t, long ms) {
    t.tv_nsec += ms * 1000000L;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
}

}  // namespace

// Polled, so a holder that never lets go makes the update fail instead of hang.
Opened AtomicFile::take_lock(const char *op) {
    // Never through a symbolic link: in a shared /tmp that could create a file elsewhere.
    lock_fd_ = ::open(lock_, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return Opened::kFailed;
    constexpr long kPollMs = 10;
    constexpr int kPolls = kLockWaitSeconds * 1000 / kPollMs;
    struct timespec tick {};
    (void)clock_gettime(CLOCK_MONOTONIC, &tick);
    for (int polls = 0;;) {
        if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Opened::kOk;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return Opened::kFailed;
        if (++polls > kPolls) break;
        // Absolute ticks: signals cannot shorten the wait.
        add_ms(tick, kPollMs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr) == EINTR) {
        }
    }
    DORN_LOG_AS(op, kErr, "%s still locked after %d seconds, update abandoned\n", lock_, kLockWaitSeconds);
    return Opened::kRefused;
}

Opened AtomicFile::examine(const char *op, int oldFlags, struct stat &st, bool &exists) {
    Opened how = Opened::kOk;
    if (oldFlags >= 0) {
        old_fd_ = open_regular(op, path_, oldFlags, st, how);
    } else if (fstatat(AT_FDCWD, path_, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        how = errno == ENOENT ? Opened::kMissing : Opened::kFailed;
    } else if (!S_ISREG(st.st_mode)) {
        how = Opened::kRefused;
        refuse_irregular(op, path_);
    }
    exists = how == Opened::kOk;
    return how == Opened::kMissing ? Opened::kOk : how;
}

bool AtomicFile::create_temporary(const struct stat &st, bool exists) {
    // A file left under the name, by a crash or by someone else, is never
    // reused: it may be a link, or belong to another user who could still write it.
    for (int tries = 0; tries < 2; ++tries) {
        fd_ = ::open(tmp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 || errno != EEXIST || tries > 0) break;
        if (::unlink(tmp_) != 0 && errno != ENOENT) return false;
    }
    if (fd_ < 0) return false;
    made_tmp_ = true;
    if (!exists) return ::fchmod(fd_, 0644) == 0;
    // Only root may give the file to another owner; anyone else's stays the writer's.
    const int owned = ::fchown(fd_, st.st_uid, st.st_gid);
    static_cast<void>(owned);
    return ::fchmod(fd_, st.st_mode & 0777) == 0;
}

Opened AtomicFile::open(const char *op, const char *path, int oldFlags) {
    abort();
    // A cut name would be some other file.
    if (!format_path(tmp_, path, ".tmp") || !format_path(lock_, path, ".lock")) {
        return Opened::kTooLong;
    }
    path_ = path;
    Opened how = take_lock(op);
    struct stat st {};
    bool exists = false;
    if (how == Opened::kOk) how = examine(op, oldFlags, st, exists);
    if (how == Opened::kOk && !create_temporary(st, exists)) how = Opened::kNoTemp;
    if (how != Opened::kOk) {
        const int e = errno;
        abort();
        errno = e;
        return how;
    }
    out_.reset(fd_);
    return Opened::kOk;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    bool ok = out_.flush() && ::fsync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (ok && ::rename(tmp_, path_) == 0) {
        made_tmp_ = false;
        sync_parent_dir(path_);
        abort();  // releases the source and the lock
        return true;
    }
    abort();
    return false;
}

void AtomicFile::abort() {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = -1;
    if (made_tmp_) (void)::unlink(tmp_);
    made_tmp_ = false;
    if (old_fd_ >= 0) (void)::close(old_fd_);
    old_fd_ = -1;
    if (lock_fd_ >= 0) (void)::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
}

void sync_parent_dir(const char *path) {
    char dir[256];
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        dir[0] = '.';
        dir[1] = '\0';
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n == 0) n = 1;  // the root directory
        if (n >= sizeof dir) return;
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The new content is in place by now; a failing directory sync cannot undo that.
    (void)::fsync(fd);
    (void)::close(fd);
}

}  // namespace dorn
