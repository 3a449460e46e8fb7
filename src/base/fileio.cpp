#include "fileio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

bool AtomicFile::open(const char *path, const char *tmp) {
    abort();
    // O_NOFOLLOW: a link planted under the temporary name (in /tmp, say) is not written through.
    fd_ = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    path_ = path;
    tmp_ = tmp;
    out_.reset(fd_);
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    bool ok = out_.flush() && ::fsync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (ok && ::rename(tmp_, path_) == 0) {
        tmp_ = nullptr;
        sync_parent_dir(path_);
        return true;
    }
    abort();
    return false;
}

void AtomicFile::abort() {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = -1;
    if (tmp_ != nullptr) (void)::unlink(tmp_);
    tmp_ = nullptr;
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
