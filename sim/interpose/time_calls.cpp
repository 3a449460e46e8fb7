// The entry points that carry a time (in a timespec, a timeval, a stat
// record, a glob record or a rusage), written once for both ABIs: the
// native names and, on 32-bit targets, the names that 64-bit time
// (_TIME_BITS=64) selects, whose records hold 64-bit seconds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>

#include "shim.h"

namespace {

using namespace shim;

// ---------------------------------------------------------------- the generic calls

inline long long sec_of(const timespec &t) { return t.tv_sec; }
inline long nsec_of(const timespec &t) { return t.tv_nsec; }

template <typename Real, typename Ts>
int sleep_for(Real real, const Ts *req, Ts *rem) {
    Ctx c;
    if (!c.on || req == nullptr) return real(req, rem);
    if (nsec_of(*req) < 0 || nsec_of(*req) >= 1000000000 || sec_of(*req) < 0) return with_errno(-1, EINVAL);
    record_sleep(c, sec_of(*req) * 1000000 + nsec_of(*req) / 1000);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return real(req, rem);
    }
    if (rem != nullptr) *rem = Ts{};
    return with_errno(0, c.saved_errno);
}

// Returns its error instead of setting errno, as clock_nanosleep does.
template <typename Real, typename Ts>
int clock_sleep_for(Real real, clockid_t clk, int flags, const Ts *req, Ts *rem) {
    Ctx c;
    if (!c.on || req == nullptr) return real(clk, flags, req, rem);
    if (nsec_of(*req) < 0 || nsec_of(*req) >= 1000000000) return with_errno(EINVAL, c.saved_errno);
    long long us = sec_of(*req) * 1000000 + nsec_of(*req) / 1000;
    if ((flags & TIMER_ABSTIME) != 0) {
        struct timespec now {};
        clock_gettime(clk, &now);
        us -= static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        if (us < 0) us = 0;
    }
    record_sleep(c, us);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return real(clk, flags, req, rem);
    }
    if (rem != nullptr && (flags & TIMER_ABSTIME) == 0) *rem = Ts{};
    return with_errno(0, c.saved_errno);
}

template <typename Real, typename Tv>
int time_of_day(Real real, Tv *tv, void *tz) {
    Ctx c;
    long long sec = 0, usec = 0;
    if (c.on && tv != nullptr && scripted_clock(c, &sec, &usec)) {
        tv->tv_sec = static_cast<decltype(tv->tv_sec)>(sec);
        tv->tv_usec = static_cast<decltype(tv->tv_usec)>(usec);
        return with_errno(0, c.saved_errno);
    }
    errno = c.saved_errno;
    return real(tv, tz);
}

inline void clear_usage(struct rusage *u) {
    if (u != nullptr) memset(u, 0, sizeof *u);
}
template <typename Opaque>
void clear_usage(Opaque *) {}  // a layout we do not know: left alone

template <typename Real, typename Ru>
pid_t wait_for(Real real, pid_t pid, int *status, int options, Ru *usage) {
    Ctx c;
    pid_t found = 0;
    if (reap_fake(pid, &found, status)) {
        clear_usage(usage);
        return with_errno(found, c.saved_errno);
    }
    errno = c.saved_errno;
    return real(pid, status, options, usage);
}

}  // namespace

// ---------------------------------------------------------------- one list, two ABIs

// The variable argument of ioctl and fcntl: one word after `last`.
#define DORN_ONE_VARARG(T, var, last) \
    va_list ap_;                      \
    va_start(ap_, last);              \
    T var = va_arg(ap_, T);           \
    va_end(ap_);

// Rows: the result, the native name, the 64-bit-time name, the parameters
// (in the types of the ABI: Timespec, Timeval, Stat64, Glob64, Rusage), the
// noexcept clause of the C library's declaration, what to read
// before the call, and the call itself, which reaches the C library's own
// definition of the name as `real`.
#define DORN_TIME_CALLS(X, NAME)                                                                                 \
    X(int, NAME(stat64, __stat64_time64), (const char *path, Stat64 *st), __THROW, ,                           \
      path_call(path, [&](const char *use) { return real(use, st); }))                                          \
    X(int, NAME(lstat64, __lstat64_time64), (const char *path, Stat64 *st), __THROW, ,                         \
      path_call(path, [&](const char *use) { return real(use, st); }))                                          \
    X(int, NAME(fstatat64, __fstatat64_time64), (int dirfd, const char *path, Stat64 *st, int flags), __THROW, , \
      path_call_at(dirfd, path, [&](const char *use) { return real(dirfd, use, st, flags); }))                  \
    X(int, NAME(glob64, __glob64_time64),                                                                       \
      (const char *pattern, int flags, int (*errfunc)(const char *, int), Glob64 *g), __THROW, ,                \
      glob_paths(reinterpret_cast<Glob64Fn>(real), pattern, flags, errfunc, reinterpret_cast<glob64_t *>(g)))    \
    X(int, NAME(ioctl, __ioctl_time64), (int fd, unsigned long request, ...), __THROW,                          \
      DORN_ONE_VARARG(void *, arg, request), ioctl_fd(real, fd, request, arg))                                  \
    X(int, NAME(fcntl64, __fcntl_time64), (int fd, int cmd, ...), ,                                             \
      DORN_ONE_VARARG(unsigned long, arg, cmd), fcntl_fd(real, fd, cmd, arg))                                   \
    X(int, NAME(nanosleep, __nanosleep64), (const Timespec *req, Timespec *rem), , , sleep_for(real, req, rem))  \
    X(int, NAME(clock_nanosleep, __clock_nanosleep_time64),                                                     \
      (clockid_t clk, int flags, const Timespec *req, Timespec *rem), , ,                                       \
      clock_sleep_for(real, clk, flags, req, rem))                                                              \
    X(int, NAME(gettimeofday, __gettimeofday64), (Timeval *tv, void *tz), __THROW, , time_of_day(real, tv, tz))  \
    X(pid_t, NAME(wait4, __wait4_time64), (pid_t pid, int *status, int options, Rusage *usage), __THROW, ,     \
      wait_for(real, pid, status, options, usage))

#define DORN_DEFINE(ret, name, params, throws, prologue, call) \
    ret name params throws {                                   \
        auto real = REAL(name);                                \
        prologue return call;                                  \
    }
#define DORN_NATIVE_NAME(native, time64) native
#define DORN_TIME64_NAME(native, time64) time64

namespace abi_native {
using Timespec = struct timespec;
using Timeval = struct timeval;
using Stat64 = struct stat64;
using Glob64 = glob64_t;
using Rusage = struct rusage;
extern "C" {
DORN_TIME_CALLS(DORN_DEFINE, DORN_NATIVE_NAME)
}
}  // namespace abi_native

#if !defined(__LP64__)
namespace abi_time64 {
// 64-bit seconds; the 32-bit nanoseconds and their padding share one word,
// whose low half holds the nanoseconds in either byte order.
struct Timespec {
    int64_t sec;
    uint64_t nsec_word;
};
inline long long sec_of(const Timespec &t) { return t.sec; }
inline long nsec_of(const Timespec &t) { return static_cast<int32_t>(t.nsec_word & 0xffffffffu); }
struct Timeval {
    int64_t tv_sec;
    int64_t tv_usec;
};
struct Stat64;  // passed through untouched
struct Glob64;  // leading fields as glob64_t: count, vector, offset
struct Rusage;
extern "C" {
DORN_TIME_CALLS(DORN_DEFINE, DORN_TIME64_NAME)
}
}  // namespace abi_time64

// A 32-bit readdir fails with EOVERFLOW when the host (a 64-bit kernel under
// qemu) hands out 64-bit directory offsets; a 32-bit kernel never does. So
// entries are read with readdir64 and narrowed.
extern "C" struct dirent *readdir(DIR *dir) {
    Ctx c;
    if (REAL(readdir64) == nullptr) return REAL(readdir)(dir);
    struct dirent64 *e = REAL(readdir64)(dir);
    if (e == nullptr) return nullptr;
    return with_errno(dir_narrow(dir, e), c.saved_errno);
}

extern "C" int closedir(DIR *dir) {
    dir_forget(dir);
    return REAL(closedir)(dir);
}
#endif
