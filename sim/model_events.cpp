// The event log: <root>/.sim/events, one line per event, each appended with
// one write so that lines from several processes interleave whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shim.h"

namespace shim {

namespace {

// Assembles each event in two forms as its fields arrive: an escaped, tab-separated log line in
// b_, and unescaped copies in values_ for the trace. The constructor starts the line with kind and
// process id, and the number helpers format their value and go through f(), so call order is field
// order. emit() ends the line with the payload in hex, appends it to the log and then passes the
// event to trace().
void escaped(Buf &b, const char *s, size_t n) {
    b.addc('\t');
    for (size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case '\t': b.add("\\t", 2); break;
        case '\n': b.add("\\n", 2); break;
        case '\r': b.add("\\r", 2); break;
        case '\\': b.add("\\\\", 2); break;
        default: b.addc(s[i]);
        }
    }
}

// One write per line, so that lines of several processes interleave whole.
void append(const Ctx &c, const Buf &line) {
    char path[kPath];
    if (!join(path, sizeof path, c.root, "/.sim/events")) return;
    int fd = REAL(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // The usual cause is a missing .sim directory, so it is created and the open tried once more.
    // If that fails too, the line is dropped.
    if (fd < 0) {
        char dir[kPath];
        if (join(dir, sizeof dir, c.root, "/.sim")) (void)REAL(mkdir)(dir, 0755);
        fd = REAL(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
    }
    (void)write_whole(fd, line.c_str(), line.size());
    REAL(close)(fd);
}

}  // namespace

Event::Event(const Ctx &c, const char *kind) : c_(c), kind_(kind) {
    b_.add(kind);
    b_.addf("\t%ld", static_cast<long>(getpid()));
}

Event &Event::f(const char *s) {
    if (s == nullptr) s = "";
    const size_t n = strlen(s);
    escaped(b_, s, n);
    // Fields beyond kMaxFields still reach the log line but are not kept for the trace.
    if (count_ < kMaxFields) {
        at_[count_++] = values_.size();
        values_.add(s, n);
        values_.addc('\0');
    }
    return *this;
}

Event &Event::num(long v) {
    char t[32];
    snprintf(t, sizeof t, "%ld", v);
    return f(t);
}

Event &Event::hex(unsigned long v) {
    char t[32];
    snprintf(t, sizeof t, "0x%lx", v);
    return f(t);
}

Event &Event::hex32(uint32_t v) {
    char t[32];
    snprintf(t, sizeof t, "0x%08x", v);
    return f(t);
}

void Event::emit(const void *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    // Added even when there is no payload, so the last column of a line is always the data.
    b_.addc('\t');
    const unsigned char *d = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) {
        const char two[2] = {digits[d[i] >> 4], digits[d[i] & 15]};
        b_.add(two, 2);
    }
    b_.addc('\n');
    append(c_, b_);
    trace(*this, data, n);
}

}  // namespace shim
