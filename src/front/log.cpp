// Logging, console lines and the initialisation timing.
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

void console(const Style &s, const char *text) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    char stamp[50] = "";
    struct tm tmv {};
    time_t secs = tv.tv_sec;
    if (localtime_r(&secs, &tmv) != nullptr) (void)strftime(stamp, sizeof stamp, "%d-%m-%Y %T", &tmv);
    char head[256];
    (void)snprintf(head, sizeof head, "%s<%s> [%s] ", s.colour, stamp, s.tag);
    (void)fputs(head, stdout);
    (void)fputs(text, stdout);
    (void)fputs(kReset, stdout);
    (void)fflush(stdout);
}

// A message as vsnprintf would expand it, except that the text filling its
// %s and %c conversions comes from callers, files and the kernel: a control
// character there (a newline, an escape) is replaced by '?', so it can
// neither start a forged log line nor drive the console. The format's own
// characters are kept as they are. Writes at most `cap` bytes, terminated;
// returns the length of the whole message.
class Composer {
public:
    Composer(char *buf, size_t cap) : buf_(buf), cap_(cap) {}

    size_t run(const char *fmt, va_list ap, int err) {
        va_list args;
        va_copy(args, ap);
        for (const char *p = fmt; *p != '\0';) {
            if (*p != '%') {
                const char *lit = p;
                while (*p != '\0' && *p != '%') ++p;
                put(lit, static_cast<size_t>(p - lit), false);
                continue;
            }
            p = conversion(p, args, err);
        }
        va_end(args);
        if (cap_ > 0) buf_[len_ < cap_ ? len_ : cap_ - 1] = '\0';
        return len_;
    }

private:
    void put(const char *s, size_t n, bool outside) {
        for (size_t i = 0; i < n; ++i, ++len_) {
            if (len_ + 1 >= cap_) continue;  // counted, not stored
            const unsigned char c = static_cast<unsigned char>(s[i]);
            buf_[len_] = outside && (c < 0x20 || c == 0x7f) ? '?' : s[i];
        }
    }
    void pad(int n) {
        for (; n > 0; --n) put(" ", 1, false);
    }

    // Text of a %s or %c: padded to the width, cut to the precision, escaped.
    void text(const char *s, size_t n, bool left, int width) {
        const int fill = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;
        if (!left) pad(fill);
        put(s, n, true);
        if (left) pad(fill);
    }

    // One number through snprintf with the conversion as written (numbers hold no control characters).
    template <typename T>
    void number(const char *piece, T value) {
        char *at = len_ + 1 < cap_ ? buf_ + len_ : nullptr;
        const size_t room = at != nullptr ? cap_ - len_ : 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int n = snprintf(at, room, piece, value);
#pragma GCC diagnostic pop
        if (n > 0) len_ += static_cast<size_t>(n);
    }

    // Parses and expands the conversion at `p` (a '%'); returns what follows it.
    const char *conversion(const char *p, va_list &args, int err) {
        char piece[64];
        size_t k = 0;
        auto keep = [&](char c) {
            if (k + 1 < sizeof piece) piece[k++] = c;
        };
        auto keep_number = [&](int n) {
            char digits[16];
            (void)snprintf(digits, sizeof digits, "%d", n);
            for (const char *d = digits; *d != '\0'; ++d) keep(*d);
        };
        keep(*p++);
        bool left = false;
        for (; *p != '\0' && strchr("-+ #0'", *p) != nullptr; ++p) {
            left = left || *p == '-';
            keep(*p);
        }
        int width = 0;
        if (*p == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                left = true;
                width = -width;
                keep('-');
            }
            ++p;
            keep_number(width);
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) {
                width = width * 10 + (*p - '0');
                keep(*p);
            }
        }
        int precision = -1;
        if (*p == '.') {
            keep(*p++);
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
                if (precision >= 0) keep_number(precision);
                else if (k > 0 && piece[k - 1] == '.') --k;  // a negative precision is none
            } else {
                for (; *p >= '0' && *p <= '9'; ++p) {
                    precision = precision * 10 + (*p - '0');
                    keep(*p);
                }
            }
        }
        int longs = 0;  // h: -1, hh: -2, l: 1, ll: 2, j/z/t/L: their own
        char size = '\0';
        for (; *p != '\0' && strchr("hljztL", *p) != nullptr; ++p) {
            keep(*p);
            if (*p == 'h') --longs;
            else if (*p == 'l') ++longs;
            else size = *p;
        }
        const char conv = *p;
        if (conv == '\0') return p;
        keep(conv);
        piece[k < sizeof piece ? k : sizeof piece - 1] = '\0';
        ++p;
        switch (conv) {
        case 'd':
        case 'i':
            if (size == 'j') number(piece, va_arg(args, intmax_t));
            else if (size == 'z' || size == 't') number(piece, va_arg(args, ptrdiff_t));
            else if (longs >= 2) number(piece, va_arg(args, long long));
            else if (longs == 1) number(piece, va_arg(args, long));
            else number(piece, va_arg(args, int));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (size == 'j') number(piece, va_arg(args, uintmax_t));
            else if (size == 'z' || size == 't') number(piece, va_arg(args, size_t));
            else if (longs >= 2) number(piece, va_arg(args, unsigned long long));
            else if (longs == 1) number(piece, va_arg(args, unsigned long));
            else number(piece, va_arg(args, unsigned));
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            if (size == 'L') number(piece, va_arg(args, long double));
            else number(piece, va_arg(args, double));
            break;
        case 'p': number(piece, va_arg(args, void *)); break;
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            text(&c, 1, left, width);
            break;
        }
        case 's': {
            const char *s = va_arg(args, const char *);
            if (s == nullptr) s = "(null)";
            const size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : strlen(s);
            text(s, n, left, width);
            break;
        }
        case 'm': {
            const char *s = strerror(err);
            text(s, strlen(s), left, width);
            break;
        }
        case 'n': (void)va_arg(args, void *); break;  // stores nothing here
        case '%': put("%", 1, false); break;
        default: put(piece, strlen(piece), false); break;
        }
        return p;
    }

    char *buf_;
    size_t cap_;
    size_t len_ = 0;
};

bool marker_exists() { return access(kDebugMarker, F_OK) == 0; }

}  // namespace

void log(unsigned level, const char *fmt, ...) {
    if (unsystem_dornLogLevel < level) return;
    if ((unsystem_dornLogType & (DORN_LOGTYPE_SYSLOG | DORN_LOGTYPE_CONSOLE)) == 0) return;
    const int err = errno;
    // The library's messages fit the stack; a longer one (a caller's long path) gets the heap.
    char stack[1024];
    char *text = stack;
    va_list ap;
    va_start(ap, fmt);
    const size_t len = Composer(stack, sizeof stack).run(fmt, ap, err);
    if (len >= sizeof stack) {
        char *big = static_cast<char *>(malloc(len + 1));
        if (big != nullptr) {
            (void)Composer(big, len + 1).run(fmt, ap, err);
            text = big;
        }
    }
    va_end(ap);
    if ((unsystem_dornLogType & DORN_LOGTYPE_SYSLOG) != 0) syslog(static_cast<int>(level), "%s", text);
    if ((unsystem_dornLogType & DORN_LOGTYPE_CONSOLE) != 0) console(style_of(level), text);
    if (text != stack) free(text);
    errno = err;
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
