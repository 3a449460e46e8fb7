// Logging, console lines and the initialisation timing.
#include "log.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include "kelda.h"
#include "api.h"

// In initialised data, so they hold their values from load on.
extern "C" {
uint16_t unsystem_dornLogLevel = 5;
uint16_t unsystem_dornLogType = 1;
}

namespace dorn {
namespace {

constexpr const char kReset[] = "\033[0m";
constexpr const char kDebugMarker[] = "/opt/osmira/etc/dorn_debug";

struct Style {
    const char *colour;
    const char *tag;
};

Style style_of(unsigned level) {
    switch (level) {
    case kCrit: return {"\033[31m", "CRITICAL"};
    case kErr: return {"\033[38;5;214m", "ERROR"};
    case kInfo: return {kReset, "INFO"};
    default: return {kReset, "DEBUG"};
    }
}

void console(const Style &s, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

void console(const Style &s, const char *fmt, va_list ap) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    char stamp[50] = "";
    struct tm tmv {};
    time_t secs = tv.tv_sec;
    if (localtime_r(&secs, &tmv) != nullptr) (void)strftime(stamp, sizeof stamp, "%d-%m-%Y %T", &tmv);
    char head[256];
    (void)snprintf(head, sizeof head, "%s<%s> [%s] ", s.colour, stamp, s.tag);
    (void)fputs(head, stdout);
    (void)vprintf(fmt, ap);
    (void)fputs(kReset, stdout);
    (void)fflush(stdout);
}

bool marker_exists() { return access(kDebugMarker, F_OK) == 0; }

}  // namespace

bool log_enabled(unsigned level) { return unsystem_dornLogLevel >= level; }

void log(unsigned level, const char *fmt, ...) {
    if (unsystem_dornLogLevel < level) return;
    va_list ap;
    if ((unsystem_dornLogType & DORN_LOGTYPE_SYSLOG) != 0) {
        va_start(ap, fmt);
        vsyslog(static_cast<int>(level), fmt, ap);
        va_end(ap);
    }
    if ((unsystem_dornLogType & DORN_LOGTYPE_CONSOLE) != 0) {
        va_start(ap, fmt);
        console(style_of(level), fmt, ap);
        va_end(ap);
    }
}

void InitTiming::start(int line, const char *fmt, ...) {
    start_sec_ = 0;
    start_usec_ = 0;
    if (!marker_exists()) return;
    log_dorn_init_msg(file_, func_, line);
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    start_sec_ = tv.tv_sec;
    start_usec_ = tv.tv_usec;
    va_list ap;
    va_start(ap, fmt);
    vsyslog(LOG_DEBUG, fmt, ap);
    va_end(ap);
}

void InitTiming::end(int line) {
    if (!marker_exists()) return;
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    // Both differences are taken as signed 32-bit values, as the field readers expect.
    const auto dusec = static_cast<int32_t>(tv.tv_usec - start_usec_);
    const auto dsec = static_cast<int32_t>(tv.tv_sec - start_sec_);
    const double secs = static_cast<double>(dusec) / 1000000.0 + static_cast<double>(dsec);
    syslog(LOG_DEBUG, "DORN_INIT: %s initialization completed in %f seconds\n", func_, secs);
    log_dorn_done_msg(file_, func_, line);
}

}  // namespace dorn

extern "C" int dorn_syslogset(uint16_t level, uint16_t type) {
    unsystem_dornLogLevel = level;
    unsystem_dornLogType = type;
    if (level >= 6) DORN_LOG(dorn::kInfo, "new loglevel = %d ; new logtype = %d \n", level, type);
    return 0;
}
