// The library's one logging facility: every message goes through dorn::log.
#pragma once

#include <cstdarg>
#include <sys/time.h>
#include <syslog.h>

namespace dorn {

enum Level : unsigned { kCrit = LOG_CRIT, kErr = LOG_ERR, kInfo = LOG_INFO, kDebug = LOG_DEBUG };

// Emits "system_dorn{func, line}:" and the message when the threshold lets
// the level through: to syslog on type bit 0, to the console on type bit 1.
// `site` holds the level and the line (log_site), one argument less at each
// call site; the prefix is composed here, one copy in the library. errno is
// kept, so a caller may log and still leave the failed call's error. The
// format carries its own newline and uses only %s, %.Ns, %c, %d, %u and %%;
// the macros below refuse any other conversion at compile time.
void log(unsigned site, const char *func, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

constexpr unsigned log_site(unsigned level, unsigned line) { return line << 3 | level; }

// True when every conversion of `fmt` is one that dorn::log understands.
consteval bool log_format_ok(const char *fmt) {
    for (const char *p = fmt; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '.') {
            ++p;
            if (*p < '0' || *p > '9') return false;
            while (*p >= '0' && *p <= '9') ++p;
            if (*p != 's') return false;
            continue;
        }
        if (*p != 's' && *p != 'c' && *p != 'd' && *p != 'u' && *p != '%') return false;
    }
    return true;
}

// One timed initialisation, switched on by the debug marker file. The start
// line and the completion line bypass the threshold, the type bits and the prefix.
class InitTiming {
public:
    // `file` is the marker library's source-file name ("dorn_sys", "dorn_common").
    InitTiming(const char *file, const char *func) : file_(file), func_(func) {}
    void start(int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void end(int line);

private:
    const char *file_;
    const char *func_;
    // As gettimeofday hands them out (64-bit on 32-bit targets with 64-bit time_t).
    decltype(timeval::tv_sec) start_sec_ = 0;
    decltype(timeval::tv_usec) start_usec_ = 0;
};

}  // namespace dorn

#define DORN_PREFIX "system_dorn{%s, %d}:"

#define DORN_LOG_CHECKED(text) static_assert(::dorn::log_format_ok(DORN_PREFIX text), "a conversion dorn::log does not know")

// Logs with the calling function's own name and line.
#define DORN_LOG(level, text, ...)                                                           \
    do {                                                                                     \
        DORN_LOG_CHECKED(text);                                                              \
        ::dorn::log(::dorn::log_site((level), __LINE__), __func__, text __VA_OPT__(, ) __VA_ARGS__);  \
    } while (0)

// For shared helpers: name the exported operation on whose behalf they log.
#define DORN_LOG_AS(func, level, text, ...)                                                \
    do {                                                                                   \
        DORN_LOG_CHECKED(text);                                                            \
        ::dorn::log(::dorn::log_site((level), __LINE__), (func), text __VA_OPT__(, ) __VA_ARGS__);  \
    } while (0)
