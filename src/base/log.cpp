// The library's logger (log.h): one message composed once for the system log
// and the console, and the initialisation timing. Its threshold and
// destinations are the exported globals below; dorn_syslogset sets them.
#include "log.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include "kelda.h"
#include "api.h"
#include "gateway_facts.h"

// In initialised data, so they hold their values from load on.
extern "C" {
uint16_t unsystem_dornLogLevel = 5;
uint16_t unsystem_dornLogType = 1;
}

namespace dorn {
namespace {

constexpr const char kReset[] = "\033[0m";
constexpr const char *kDebugMarker = dorn::facts::kDebugMarker;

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

// Room before the message for the console head: colour, "<", the time
// stamp, "> [", tag, "] ".
constexpr size_t kHeadRoom = 64;
constexpr size_t kResetLen = sizeof kReset - 1;

// The console line is head, message and reset in one write, so lines of
// threads logging at once never interleave. The message sits at `buf + kHeadRoom`
// and has room for the reset after it.
void console(const Style &s, char *buf, size_t len) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    char stamp[32] = "";
    struct tm tmv {};
    time_t secs = tv.tv_sec;
    if (localtime_r(&secs, &tmv) != nullptr) (void)strftime(stamp, sizeof stamp, "%d-%m-%Y %T", &tmv);
    char head[kHeadRoom];
    int h = snprintf(head, sizeof head, "%s<%s> [%s] ", s.colour, stamp, s.tag);
    if (h < 0) h = 0;
    const size_t hl = static_cast<size_t>(h) < sizeof head ? static_cast<size_t>(h) : sizeof head - 1;
    char *line = buf + kHeadRoom - hl;
    memcpy(line, head, hl);
    memcpy(buf + kHeadRoom + len, kReset, kResetLen);
    flockfile(stdout);
    (void)fflush(stdout);  // what the program printed before comes first
    (void)fwrite(line, 1, hl + len + kResetLen, stdout);
    (void)fflush(stdout);
    funlockfile(stdout);
}

// The length of the UTF-8 sequence at `s` (at most `n` bytes) and its code
// point; 0 when the bytes there are no valid sequence.
size_t utf8_at(const unsigned char *s, size_t n, unsigned &cp) {
    const unsigned c = s[0];
    size_t len;
    unsigned min;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2, cp = c & 0x1f, min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3, cp = c & 0x0f, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

// Characters that steer a terminal or reorder what a reader sees: the C1
// controls, the bidirectional embeddings, overrides and isolates, and the
// line and paragraph separators.
bool steering(unsigned cp) {
    return (cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069) ||
           cp == 0x2028 || cp == 0x2029;
}

// A message as printf would expand it, for the conversions the library's
// formats use (log_format_ok). The text filling %s and %c comes from
// callers, files and the kernel: a control there (C0, DEL, C1 as a raw byte
// or encoded, a bidirectional or separator character) becomes '?', so it can
// neither start a forged line nor drive a console; valid UTF-8 otherwise
// stays. The format's own bytes are kept. Stores at most `cap` - 1 bytes,
// terminated, and returns the length of the whole message.
class Composer {
public:
    Composer(char *buf, size_t cap) : buf_(buf), cap_(cap) {}

    // The message of `func` at `line`: the prefix every message begins with,
    // as "system_dorn{%s, %d}:" would expand it, then `fmt` expanded.
    size_t run(const char *func, unsigned line, const char *fmt, va_list ap) {
        for (const char *p = "system_dorn{"; *p != '\0'; ++p) byte(*p);
        outside(reinterpret_cast<const unsigned char *>(func), strlen(func));
        byte(',');
        byte(' ');
        decimal(line);
        byte('}');
        byte(':');
        va_list args;
        va_copy(args, ap);
        for (const char *p = fmt; *p != '\0'; ++p) {
            if (*p != '%') {
                byte(*p);
                continue;
            }
            size_t precision = SIZE_MAX;
            if (*++p == '.') {
                precision = 0;
                while (*++p >= '0' && *p <= '9') precision = precision * 10 + static_cast<size_t>(*p - '0');
            }
            switch (*p) {
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) s = "(null)";
                outside(reinterpret_cast<const unsigned char *>(s), strnlen(s, precision));
                break;
            }
            case 'c': {
                const auto c = static_cast<unsigned char>(va_arg(args, int));
                outside(&c, 1);
                break;
            }
            case 'd': {
                const int v = va_arg(args, int);
                if (v < 0) byte('-');
                decimal(v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v));
                break;
            }
            case 'u': decimal(va_arg(args, unsigned)); break;
            case '%': byte('%'); break;
            default: --p; break;  // not reached: the macros check every format
            }
        }
        va_end(args);
        if (cap_ > 0) buf_[len_ < cap_ ? len_ : cap_ - 1] = '\0';
        return len_;
    }

private:
    void byte(char c) {
        if (len_ + 1 < cap_) buf_[len_] = c;
        ++len_;
    }
    void decimal(unsigned v) {
        char digits[12];
        size_t n = 0;
        do digits[n++] = static_cast<char>('0' + v % 10); while ((v /= 10) != 0);
        while (n > 0) byte(digits[--n]);
    }
    void outside(const unsigned char *s, size_t n) {
        for (size_t i = 0; i < n;) {
            const unsigned char c = s[i];
            if (c < 0x80) {
                byte(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
                ++i;
                continue;
            }
            unsigned cp = 0;
            const size_t len = utf8_at(s + i, n - i, cp);
            if (len == 0) {
                // Not UTF-8: a raw C1 byte is a control; other bytes (Latin-1 text) pass.
                byte(c <= 0x9f ? '?' : static_cast<char>(c));
                ++i;
            } else if (steering(cp)) {
                byte('?');
                i += len;
            } else {
                for (size_t k = 0; k < len; ++k) byte(static_cast<char>(s[i + k]));
                i += len;
            }
        }
    }

    char *buf_;
    size_t cap_;
    size_t len_ = 0;
};

bool marker_exists() { return access(kDebugMarker, F_OK) == 0; }

}  // namespace

namespace {

// The message's composition and output, apart from log() so a message the
// settings hold back costs no buffer on the caller's stack.
__attribute__((noinline)) void emit(unsigned level, const char *func, unsigned line, const char *fmt, va_list ap) {
    const int err = errno;
    // The library's messages fit the stack; a longer one (a caller's long
    // path) gets the heap. Either way with room for the console's head and reset.
    constexpr size_t kExtra = kHeadRoom + kResetLen;
    char stack[512];
    char *buf = stack;
    size_t len = Composer(stack + kHeadRoom, sizeof stack - kExtra).run(func, line, fmt, ap);
    if (len >= sizeof stack - kExtra) {
        char *big = static_cast<char *>(malloc(len + 1 + kExtra));
        if (big != nullptr) {
            (void)Composer(big + kHeadRoom, len + 1).run(func, line, fmt, ap);
            buf = big;
        } else {
            len = sizeof stack - kExtra - 1;
        }
    }
    if ((unsystem_dornLogType & DORN_LOGTYPE_SYSLOG) != 0) syslog(static_cast<int>(level), "%s", buf + kHeadRoom);
    if ((unsystem_dornLogType & DORN_LOGTYPE_CONSOLE) != 0) console(style_of(level), buf, len);
    if (buf != stack) free(buf);
    errno = err;
}

}  // namespace

void log(unsigned site, const char *func, const char *fmt, ...) {
    const unsigned level = site & 7, line = site >> 3;
    if (unsystem_dornLogLevel < level) return;
    if ((unsystem_dornLogType & (DORN_LOGTYPE_SYSLOG | DORN_LOGTYPE_CONSOLE)) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    emit(level, func, line, fmt, ap);
    va_end(ap);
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
