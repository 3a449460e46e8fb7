// The system log: every line captured with its priority and expanded text.
#include <syslog.h>

#include "../interpose/shim.h"

namespace shim {

namespace {

// Out of line: the event's buffers are not to sit under vsnprintf's frames.
__attribute__((noinline)) void syslog_event(const Ctx &c, int pri, const char *text) {
    Event(c, Kind::kSyslog).num(pri).f(text).emit();
}

}  // namespace

void capture_syslog(int pri, int flag, const char *fmt, va_list ap) {
    Ctx c;
    if (!c.on) {
        errno = c.saved_errno;
        if (flag < 0)
            REAL(vsyslog)(pri, fmt, ap);
        else
            REAL(__vsyslog_chk)(pri, flag, fmt, ap);
        return;
    }
    char stack[256];  // longer texts go to the heap
    va_list copy;
    va_copy(copy, ap);
    errno = c.saved_errno;  // for %m
    const int n = vsnprintf(stack, sizeof stack, fmt, copy);
    va_end(copy);
    if (n < 0) {
        errno = c.saved_errno;
        return;
    }
    char *text = stack;
    if (static_cast<size_t>(n) >= sizeof stack) {
        text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (text != nullptr) {
            errno = c.saved_errno;
            (void)vsnprintf(text, static_cast<size_t>(n) + 1, fmt, ap);
        } else {
            text = stack;
        }
    }
    syslog_event(c, pri, text);
    if (text != stack) free(text);
    errno = c.saved_errno;
}

}  // namespace shim
