// Files on gateway paths: opens, streams, glob, nodes, renames, unlinks,
// writes and closes, with the faults the settings inject.
#include <fcntl.h>
#include <unistd.h>

#include "../interpose/shim.h"

namespace shim {

namespace {

int real_openat(bool large, int dirfd, const char *path, int flags, mode_t mode) {
    return large ? REAL(openat64)(dirfd, path, flags, mode) : REAL(openat)(dirfd, path, flags, mode);
}

int flags_of_mode(const char *mode) {
    int flags = 0;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: break;
    }
    for (const char *m = mode + 1; *m != '\0' && *m != ','; ++m) {
        if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*m == 'e') flags |= O_CLOEXEC;
        if (*m == 'x') flags |= O_EXCL;
    }
    return flags;
}

// An open that failed (err != 0) is recorded with its errno.
__attribute__((noinline)) void open_event(const Ctx &c, const char *gw, int flags, int err = 0) {
    Event e(c, Kind::kOpen);
    e.f(gw).hex(static_cast<unsigned>(flags));
    if (err != 0) e.failure(err);
    e.emit();
}

// What a write stored; a failed one (err != 0) with its errno.
__attribute__((noinline)) void write_event(const Ctx &c, const char *gw, const void *data, size_t n, int err) {
    Event e(c, Kind::kWrite);
    e.f(gw);
    if (err != 0) e.failure(err);
    e.emit(data, n);
}

// A sync or close that failed (those that succeed are not recorded).
__attribute__((noinline)) void failed_event(const Ctx &c, Kind kind, const char *gw, int err) {
    Event e(c, kind);
    e.f(gw);
    e.failure(err);
    e.emit();
}

// Out of line, as the other events: its buffers are not to sit under the
// frames of the settings and the real call.
__attribute__((noinline)) void rename_event(const Ctx &c, const char *from, const char *to, int err) {
    Event e(c, Kind::kRename);
    e.f(from).f(to);
    if (err != 0) e.failure(err);
    e.emit();
}

// Takes the sandbox root off the front of every result it added.
void strip_results(const Ctx &c, size_t first, size_t count, char **v) {
    if (v == nullptr) return;
    for (size_t i = first; i < first + count; ++i) {
        char *s = v[i];
        if (s != nullptr && strncmp(s, c.root, c.rootlen) == 0 && s[c.rootlen] == '/')
            memmove(s, s + c.rootlen, strlen(s + c.rootlen) + 1);
    }
}

template <typename G, typename Real>
int do_glob(Real real, const char *pattern, int flags, int (*errfunc)(const char *, int), G *pglob) {
    Ctx c;
    Path p;
    translate(c, pattern, p);
    if (p.state == Path::kPass) {
        errno = c.saved_errno;
        return real(pattern, flags, errfunc, pglob);
    }
    if (p.state == Path::kTooLong) return with_errno(GLOB_NOMATCH, ENAMETOOLONG);
    const size_t before = (flags & GLOB_APPEND) ? pglob->gl_pathc : 0;
    errno = c.saved_errno;
    const int r = real(p.use, flags, errfunc, pglob);
    const int e = errno;
    if (pglob->gl_pathc > before) {
        const size_t offs = (flags & GLOB_DOOFFS) ? pglob->gl_offs : 0;
        strip_results(c, offs + before, pglob->gl_pathc - before, pglob->gl_pathv);
    }
    return with_errno(r, e);
}

// A node is a regular file in the sandbox; its mode and number go to the events.
int do_mknodat(const Ctx &c, int dirfd, const char *path, mode_t mode, dev_t dev, bool at) {
    Path p;
    translate_at(c, at ? dirfd : AT_FDCWD, path, p);
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    if (p.state == Path::kPass) {
        errno = c.saved_errno;
        return at ? REAL(mknodat)(dirfd, path, mode, dev) : REAL(mknod)(path, mode, dev);
    }
    const int faulted = fault(c, "mknod", p.gw);
    const int fd = faulted ? -1 : REAL(openat)(at ? dirfd : AT_FDCWD, p.use, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int e = faulted ? faulted : errno;
    const int result = fd >= 0 ? 0 : -1;
    if (fd >= 0) REAL(close)(fd);
    Event ev(c, Kind::kMknod);
    ev.f(p.gw).hex(mode).hex(static_cast<unsigned long>(dev)).num(result);
    if (result != 0) ev.failure(e);
    ev.emit();
    return with_errno(result, result == 0 ? c.saved_errno : e);
}

// An open's fault: the one of its direction first, then any open's.
int open_fault(const Ctx &c, const char *gw, int flags) {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0;
    if (const int e = fault(c, writes ? "open-write" : "open-read", gw)) return e;
    return fault(c, "open", gw);
}

}  // namespace

bool open_needs_mode(int flags) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
    return (flags & O_CREAT) != 0;
}

int open_at(bool large, int dirfd, const char *path, int flags, mode_t mode) {
    Ctx c;
    Path p;
    translate_at(c, dirfd, path, p);
    if (p.state == Path::kPass) {
        errno = c.saved_errno;
        const int fd = real_openat(large, dirfd, path, flags, mode);
        if (fd >= 0) {
            const int e = errno;
            fd_forget(fd);  // a number reused after a close we did not see
            errno = e;
        }
        return fd;
    }
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    if (const int e = open_fault(c, p.gw, flags)) {
        open_event(c, p.gw, flags, e);
        return with_errno(-1, e);
    }
    int use_flags = flags;
    if (const int e = led_open(c, p.gw, &use_flags)) {
        open_event(c, p.gw, flags, e);
        return with_errno(-1, e);
    }
    errno = c.saved_errno;
    const int fd = real_openat(large, dirfd, p.use, use_flags, mode);
    const int e = errno;
    if (fd >= 0) {
        fd_remember(fd, p.gw);
        open_event(c, p.gw, flags);
    }
    return with_errno(fd, e);
}

FILE *open_stream(bool large, const char *path, const char *mode) {
    Ctx c;
    Path p;
    translate(c, path, p);
    auto real = [large](const char *use, const char *m) { return large ? REAL(fopen64)(use, m) : REAL(fopen)(use, m); };
    if (p.state == Path::kPass) {
        errno = c.saved_errno;
        FILE *fp = real(path, mode);
        if (fp != nullptr) {
            const int e = errno;
            char stale[192];
            (void)stream_lookup(fp, stale, true);  // a stream closed behind our back
            errno = e;
        }
        return fp;
    }
    if (p.state == Path::kTooLong) return with_errno(static_cast<FILE *>(nullptr), ENAMETOOLONG);
    const int flags = mode ? flags_of_mode(mode) : 0;
    if (const int e = open_fault(c, p.gw, flags)) {
        open_event(c, p.gw, flags, e);
        return with_errno(static_cast<FILE *>(nullptr), e);
    }
    if (int e = 0; led_stream_open(c, p.gw, mode, &e)) {
        open_event(c, p.gw, flags, e);
        return with_errno(static_cast<FILE *>(nullptr), e);
    }
    errno = c.saved_errno;
    FILE *fp = real(p.use, mode);
    const int e = errno;
    if (fp != nullptr) {
        if ((flags & O_ACCMODE) != O_RDONLY) stream_remember(fp, p.gw);
        open_event(c, p.gw, flags);
    }
    return with_errno(fp, e);
}

DIR *open_dir(const char *path) {
    Ctx c;
    Path p;
    translate(c, path, p);
    if (p.state == Path::kTooLong) return with_errno(static_cast<DIR *>(nullptr), ENAMETOOLONG);
    errno = c.saved_errno;
    return REAL(opendir)(p.use);
}

int glob_paths(const char *pattern, int flags, int (*errfunc)(const char *, int), glob_t *g) {
    return do_glob(REAL(glob), pattern, flags, errfunc, g);
}

int glob_paths(Glob64Fn real, const char *pattern, int flags, int (*errfunc)(const char *, int), glob64_t *g) {
    if (real == nullptr) return with_errno(GLOB_NOSYS, ENOSYS);
    return do_glob(real, pattern, flags, errfunc, g);
}

int make_node(int dirfd, const char *path, mode_t mode, dev_t dev, bool at) {
    Ctx c;
    return do_mknodat(c, dirfd, path, mode, dev, at);
}

// The pre-2.33 names pass a pointer to the device number.
int make_node_old(int ver, int dirfd, const char *path, mode_t mode, dev_t *dev, bool at) {
    Ctx c;
    if (!c.on || (!at && !is_gateway(c, path))) {
        auto real_at = REAL(__xmknodat);
        auto real = REAL(__xmknod);
        if (at ? real_at == nullptr : real == nullptr) return with_errno(-1, ENOSYS);
        errno = c.saved_errno;
        return at ? real_at(ver, dirfd, path, mode, dev) : real(ver, path, mode, dev);
    }
    return do_mknodat(c, at ? dirfd : AT_FDCWD, path, mode, dev ? *dev : 0, at);
}

int rename_at(int olddir, const char *from, int newdir, const char *to, bool at, unsigned flags) {
    Ctx c;
    Path a, b;
    translate_at(c, olddir, from, a);
    translate_at(c, newdir, to, b);
    if (a.state == Path::kTooLong || b.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    if (a.state == Path::kPass && b.state == Path::kPass) {
        errno = c.saved_errno;
        return flags != 0 ? REAL(renameat2)(olddir, from, newdir, to, flags)
               : at       ? REAL(renameat)(olddir, from, newdir, to)
                          : REAL(rename)(from, to);
    }
    const char *gw_from = a.gw ? a.gw : from;
    const char *gw_to = b.gw ? b.gw : to;
    if (b.gw != nullptr) {
        if (const int e = fault(c, "rename", b.gw)) {
            rename_event(c, gw_from, gw_to, e);
            return with_errno(-1, e);
        }
    }
    errno = c.saved_errno;
    const int r = flags != 0 ? REAL(renameat2)(olddir, a.use, newdir, b.use, flags)
                  : at       ? REAL(renameat)(olddir, a.use, newdir, b.use)
                             : REAL(rename)(a.use, b.use);
    const int e = errno;
    rename_event(c, gw_from, gw_to, r != 0 ? e : 0);
    return with_errno(r, e);
}

int unlink_at(int dirfd, const char *path, int flags, Unlink how) {
    Ctx c;
    Path p;
    translate_at(c, dirfd, path, p);
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    if (p.state != Path::kPass) {
        if (const int e = fault(c, "unlink", p.gw)) {
            Event ev(c, Kind::kUnlink);
            ev.f(p.gw).failure(e);
            ev.emit();
            return with_errno(-1, e);
        }
    }
    errno = c.saved_errno;
    int r;
    switch (how) {
    case Unlink::kUnlink: r = REAL(unlink)(p.use); break;
    case Unlink::kRemove: r = REAL(remove)(p.use); break;
    default: r = REAL(unlinkat)(dirfd, p.use, flags); break;
    }
    if (p.state == Path::kPass) return r;
    const int e = errno;
    Event ev(c, Kind::kUnlink);
    ev.f(p.gw);
    if (r != 0) ev.failure(e);
    ev.emit();
    return with_errno(r, e);
}

ssize_t write_fd(int fd, const void *buf, size_t n) {
    Ctx c;
    FdInfo info;
    if (!c.on || !fd_lookup(fd, &info) || info.kind != kFile) {
        errno = c.saved_errno;
        return REAL(write)(fd, buf, n);
    }
    if (const int e = fault(c, "write", info.gw)) {
        write_event(c, info.gw, buf, n, e);
        return with_errno(static_cast<ssize_t>(-1), e);
    }
    ssize_t stored = 0;
    if (int e = 0; led_write(c, info.gw, buf, n, &stored, &e)) {
        write_event(c, info.gw, buf, stored >= 0 ? static_cast<size_t>(stored) : n, stored >= 0 ? 0 : e);
        return with_errno(stored, stored >= 0 ? c.saved_errno : e);
    }
    // A short write takes only the first bytes, as a disk near full or a signal may.
    if (const size_t most = short_write(c, info.gw); most > 0 && n > most) n = most;
    errno = c.saved_errno;
    const ssize_t r = REAL(write)(fd, buf, n);
    const int e = errno;
    write_event(c, info.gw, buf, r >= 0 ? static_cast<size_t>(r) : n, r >= 0 ? 0 : e);
    return with_errno(r, e);
}

int sync_fd(int fd, bool data_only) {
    Ctx c;
    FdInfo info;
    const bool ours = c.on && fd_lookup(fd, &info) && info.kind == kFile;
    if (ours) {
        if (const int e = fault(c, "fsync", info.gw)) {
            failed_event(c, Kind::kFsync, info.gw, e);
            return with_errno(-1, e);
        }
    }
    errno = c.saved_errno;
    const int r = data_only ? REAL(fdatasync)(fd) : REAL(fsync)(fd);
    const int e = errno;
    if (r != 0 && ours) failed_event(c, Kind::kFsync, info.gw, e);
    return with_errno(r, r != 0 ? e : c.saved_errno);
}

int close_fd(int fd) {
    Ctx c;
    FdInfo info;
    const bool known = fd_lookup(fd, &info);
    fd_forget(fd);
    errno = c.saved_errno;
    const int r = REAL(close)(fd);
    const int err = errno;
    const bool ours = c.on && known && info.kind == kFile;
    if (r == 0 && ours) {
        if (const int e = fault(c, "close", info.gw)) {
            failed_event(c, Kind::kClose, info.gw, e);
            return with_errno(-1, e);
        }
        errno = c.saved_errno;
    } else if (r != 0 && ours) {
        failed_event(c, Kind::kClose, info.gw, err);
        errno = err;
    }
    return r;
}

int dup_fd(int fd, int to, int flags, int how) {
    Ctx c;
    const int r = how == 1 ? REAL(dup)(fd) : how == 2 ? REAL(dup2)(fd, to) : REAL(dup3)(fd, to, flags);
    const int e = errno;
    if (r >= 0 && !(how == 2 && fd == to)) fd_copy(fd, r);
    return with_errno(r, r >= 0 ? c.saved_errno : e);
}

int fcntl_fd(int (*real)(int, int, ...), int fd, int cmd, unsigned long arg) {
    Ctx c;
    if (real == nullptr) return with_errno(-1, ENOSYS);
    errno = c.saved_errno;
    const int r = real(fd, cmd, arg);
    if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) {
        const int e = errno;
        fd_copy(fd, r);
        errno = e;
    }
    return r;
}

// Writes through streams on gateway paths: recorded, and failed on request.
size_t stream_write(const void *ptr, size_t size, size_t n, FILE *fp) {
    Ctx c;
    char gw[192];
    if (!c.on || !stream_lookup(fp, gw)) {
        errno = c.saved_errno;
        return REAL(fwrite)(ptr, size, n, fp);
    }
    if (const int e = fault(c, "write", gw)) {
        write_event(c, gw, ptr, size * n, e);
        return with_errno(static_cast<size_t>(0), e);
    }
    errno = c.saved_errno;
    const size_t r = REAL(fwrite)(ptr, size, n, fp);
    const int e = errno;
    write_event(c, gw, ptr, r < n ? size * n : r * size, r < n ? e : 0);
    return with_errno(r, e);
}

int stream_puts(const char *s, FILE *fp) {
    Ctx c;
    char gw[192];
    if (!c.on || !stream_lookup(fp, gw)) {
        errno = c.saved_errno;
        return REAL(fputs)(s, fp);
    }
    if (const int e = fault(c, "write", gw)) {
        write_event(c, gw, s, strlen(s), e);
        return with_errno(EOF, e);
    }
    errno = c.saved_errno;
    const int r = REAL(fputs)(s, fp);
    const int e = errno;
    write_event(c, gw, s, strlen(s), r >= 0 ? 0 : e);
    return with_errno(r, e);
}

int stream_printf(FILE *fp, int flag, const char *fmt, va_list ap) {
    Ctx c;
    char gw[192];
    if (!c.on || !stream_lookup(fp, gw)) {
        errno = c.saved_errno;
        return flag < 0 ? REAL(vfprintf)(fp, fmt, ap) : REAL(__vfprintf_chk)(fp, flag, fmt, ap);
    }
    char *text = nullptr;
    errno = c.saved_errno;
    const int n = vasprintf(&text, fmt, ap);
    if (n < 0) return with_errno(-1, ENOMEM);
    if (const int e = fault(c, "write", gw)) {
        write_event(c, gw, text, static_cast<size_t>(n), e);
        free(text);
        return with_errno(-1, e);
    }
    const size_t w = REAL(fwrite)(text, 1, static_cast<size_t>(n), fp);
    const int e = errno;
    write_event(c, gw, text, w, w < static_cast<size_t>(n) ? e : 0);
    free(text);
    return with_errno(w == static_cast<size_t>(n) ? n : -1, e);
}

int stream_close(FILE *fp) {
    Ctx c;
    char gw[192];
    const bool known = stream_lookup(fp, gw, true);
    errno = c.saved_errno;
    const int r = REAL(fclose)(fp);
    if (r == 0 && c.on && known) {
        if (const int e = fault(c, "close", gw)) {
            failed_event(c, Kind::kClose, gw, e);
            return with_errno(EOF, e);
        }
        errno = c.saved_errno;
    }
    return r;
}

}  // namespace shim
