// The interposition layer: the C library's entry points (and those of
// libvekt and libkelda), each handing the call to a model in one line.
// The calls that carry a time come in sim/interpose/time_calls.cpp.
#include <fcntl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "kelda.h"
#include "shim.h"
#include "vekt.h"

using namespace shim;

// The variable arguments of a call that has one, of type T, after `last`.
#define DORN_ONE_VARARG(T, var, last) \
    va_list ap_;                      \
    va_start(ap_, last);              \
    T var = va_arg(ap_, T);           \
    va_end(ap_)

// The mode argument is there only when the flags create a file.
#define DORN_OPEN_MODE(var)                                  \
    mode_t var = 0;                                          \
    if (open_needs_mode(flags)) {                            \
        DORN_ONE_VARARG(int, m_, flags);                     \
        var = static_cast<mode_t>(m_);                       \
    }

// Formatted calls: the va_list form does the work.
#define DORN_VA_FORWARD(ret, call, last) \
    va_list ap;                          \
    va_start(ap, last);                  \
    ret r_ = call;                       \
    va_end(ap);                          \
    return r_
#define DORN_VA_FORWARD_VOID(call, last) \
    va_list ap;                          \
    va_start(ap, last);                  \
    call;                                \
    va_end(ap)

extern "C" {

// ---------------------------------------------------------------- opens

int open(const char *path, int flags, ...) { DORN_OPEN_MODE(mode) return open_at(false, AT_FDCWD, path, flags, mode); }
int open64(const char *path, int flags, ...) { DORN_OPEN_MODE(mode) return open_at(true, AT_FDCWD, path, flags, mode); }
int openat(int dirfd, const char *path, int flags, ...) { DORN_OPEN_MODE(mode) return open_at(false, dirfd, path, flags, mode); }
int openat64(int dirfd, const char *path, int flags, ...) { DORN_OPEN_MODE(mode) return open_at(true, dirfd, path, flags, mode); }
int __open_2(const char *path, int flags) { return open_at(false, AT_FDCWD, path, flags, 0); }
int __open64_2(const char *path, int flags) { return open_at(true, AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char *path, int flags) { return open_at(false, dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char *path, int flags) { return open_at(true, dirfd, path, flags, 0); }
int creat(const char *path, mode_t mode) { return open_at(false, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int creat64(const char *path, mode_t mode) { return open_at(true, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
FILE *fopen(const char *path, const char *mode) { return open_stream(false, path, mode); }
FILE *fopen64(const char *path, const char *mode) { return open_stream(true, path, mode); }
DIR *opendir(const char *path) { return open_dir(path); }

// ---------------------------------------------------------------- calls on one path

#define DORN_PATH(call) return path_call(path, [&](const char *use) { return call; })
#define DORN_PATH_AT(call) return path_call_at(dirfd, path, [&](const char *use) { return call; })
// Pre-2.33 names, still exported by some targets; looked up only when used.
#define DORN_OLD(fn, call)                                          \
    if (REAL(fn) == nullptr) return with_errno(-1, ENOSYS);         \
    call

int access(const char *path, int mode) __THROW { DORN_PATH(REAL(access)(use, mode)); }
int euidaccess(const char *path, int mode) __THROW { DORN_PATH(REAL(euidaccess)(use, mode)); }
int eaccess(const char *path, int mode) __THROW { DORN_PATH(REAL(eaccess)(use, mode)); }
int faccessat(int dirfd, const char *path, int mode, int flags) __THROW { DORN_PATH_AT(REAL(faccessat)(dirfd, use, mode, flags)); }
int stat(const char *path, struct stat *st) __THROW { DORN_PATH(REAL(stat)(use, st)); }
int lstat(const char *path, struct stat *st) __THROW { DORN_PATH(REAL(lstat)(use, st)); }
int fstatat(int dirfd, const char *path, struct stat *st, int flags) __THROW { DORN_PATH_AT(REAL(fstatat)(dirfd, use, st, flags)); }
int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *st) __THROW {
    DORN_PATH_AT(REAL(statx)(dirfd, use, flags, mask, st));
}
int __xstat(int ver, const char *path, struct stat *st) { DORN_OLD(__xstat, DORN_PATH(REAL(__xstat)(ver, use, st))); }
int __lxstat(int ver, const char *path, struct stat *st) { DORN_OLD(__lxstat, DORN_PATH(REAL(__lxstat)(ver, use, st))); }
int __xstat64(int ver, const char *path, struct stat64 *st) { DORN_OLD(__xstat64, DORN_PATH(REAL(__xstat64)(ver, use, st))); }
int __lxstat64(int ver, const char *path, struct stat64 *st) { DORN_OLD(__lxstat64, DORN_PATH(REAL(__lxstat64)(ver, use, st))); }
int __fxstatat(int ver, int dirfd, const char *path, struct stat *st, int flags) {
    DORN_OLD(__fxstatat, DORN_PATH_AT(REAL(__fxstatat)(ver, dirfd, use, st, flags)));
}
int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st, int flags) {
    DORN_OLD(__fxstatat64, DORN_PATH_AT(REAL(__fxstatat64)(ver, dirfd, use, st, flags)));
}
int mkdir(const char *path, mode_t mode) __THROW { DORN_PATH(REAL(mkdir)(use, mode)); }
int rmdir(const char *path) __THROW { DORN_PATH(REAL(rmdir)(use)); }

int glob(const char *pattern, int flags, int (*errfunc)(const char *, int), glob_t *g) __THROW {
    return glob_paths(pattern, flags, errfunc, g);
}

int mknod(const char *path, mode_t mode, dev_t dev) __THROW { return make_node(AT_FDCWD, path, mode, dev, false); }
int mknodat(int dirfd, const char *path, mode_t mode, dev_t dev) __THROW { return make_node(dirfd, path, mode, dev, true); }
int __xmknod(int ver, const char *path, mode_t mode, dev_t *dev) { return make_node_old(ver, AT_FDCWD, path, mode, dev, false); }
int __xmknodat(int ver, int dirfd, const char *path, mode_t mode, dev_t *dev) {
    return make_node_old(ver, dirfd, path, mode, dev, true);
}

int rename(const char *from, const char *to) __THROW { return rename_at(AT_FDCWD, from, AT_FDCWD, to, false); }
int renameat(int olddir, const char *from, int newdir, const char *to) __THROW { return rename_at(olddir, from, newdir, to, true); }
int renameat2(int olddir, const char *from, int newdir, const char *to, unsigned int flags) __THROW {
    return rename_at(olddir, from, newdir, to, true, flags);
}
int unlink(const char *path) __THROW { return unlink_at(AT_FDCWD, path, 0, Unlink::kUnlink); }
int remove(const char *path) __THROW { return unlink_at(AT_FDCWD, path, 0, Unlink::kRemove); }
int unlinkat(int dirfd, const char *path, int flags) __THROW { return unlink_at(dirfd, path, flags, Unlink::kAt); }

// ---------------------------------------------------------------- descriptors and streams

ssize_t write(int fd, const void *buf, size_t n) { return write_fd(fd, buf, n); }
int fsync(int fd) { return sync_fd(fd, false); }
int fdatasync(int fd) { return sync_fd(fd, true); }
int close(int fd) { return close_fd(fd); }
int dup(int fd) __THROW { return dup_fd(fd, -1, 0, 1); }
int dup2(int fd, int to) __THROW { return dup_fd(fd, to, 0, 2); }
int dup3(int fd, int to, int flags) __THROW { return dup_fd(fd, to, flags, 3); }
int fcntl(int fd, int cmd, ...) { DORN_ONE_VARARG(unsigned long, arg, cmd); return fcntl_fd(REAL(fcntl), fd, cmd, arg); }

size_t fwrite(const void *ptr, size_t size, size_t n, FILE *fp) { return stream_write(ptr, size, n, fp); }
int fputs(const char *s, FILE *fp) { return stream_puts(s, fp); }
int vfprintf(FILE *fp, const char *fmt, va_list ap) { return stream_printf(fp, -1, fmt, ap); }
int fprintf(FILE *fp, const char *fmt, ...) { DORN_VA_FORWARD(int, stream_printf(fp, -1, fmt, ap), fmt); }
int __vfprintf_chk(FILE *fp, int flag, const char *fmt, va_list ap) { return stream_printf(fp, flag, fmt, ap); }
int __fprintf_chk(FILE *fp, int flag, const char *fmt, ...) { DORN_VA_FORWARD(int, stream_printf(fp, flag, fmt, ap), fmt); }
int fclose(FILE *fp) { return stream_close(fp); }

// ---------------------------------------------------------------- commands

int system(const char *command) { return run_system(command); }
int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *fa, const posix_spawnattr_t *attr,
                char *const argv[], char *const envp[]) {
    return spawn(REAL(posix_spawn), pid, path, fa, attr, argv, envp);
}
int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *fa, const posix_spawnattr_t *attr,
                 char *const argv[], char *const envp[]) {
    return spawn(REAL(posix_spawnp), pid, file, fa, attr, argv, envp);
}
pid_t waitpid(pid_t pid, int *status, int options) {
    pid_t found = 0;
    return reap_fake(pid, &found, status) ? found : REAL(waitpid)(pid, status, options);
}
pid_t wait(int *status) { return waitpid(-1, status, 0); }

// ---------------------------------------------------------------- the system log and sleeps

void syslog(int pri, const char *fmt, ...) { DORN_VA_FORWARD_VOID(capture_syslog(pri, -1, fmt, ap), fmt); }
void vsyslog(int pri, const char *fmt, va_list ap) { capture_syslog(pri, -1, fmt, ap); }
void __syslog_chk(int pri, int flag, const char *fmt, ...) {
    DORN_VA_FORWARD_VOID(capture_syslog(pri, flag < 0 ? 0 : flag, fmt, ap), fmt);
}
void __vsyslog_chk(int pri, int flag, const char *fmt, va_list ap) { capture_syslog(pri, flag < 0 ? 0 : flag, fmt, ap); }

int usleep(useconds_t us) { return pause_us(us); }
unsigned int sleep(unsigned int secs) { return pause_s(secs); }

// ---------------------------------------------------------------- libvekt and libkelda

int vekt_insmod(const char *name, const char *options) { return vekt_load(name, options); }
int vekt_rmmod(const char *name, int flags) { return vekt_unload(name, flags); }
int vekt_getInterfaceList(VektIfList *list, int, int) { return vekt_list(list); }
int vekt_deleteInterfaceList(VektIfList *list) { return vekt_list_free(list); }
void log_dorn_init_msg(const char *file, const char *function, int line) { kelda_mark("init", file, function, line); }
void log_dorn_done_msg(const char *file, const char *function, int line) { kelda_mark("done", file, function, line); }

}  // extern "C"
