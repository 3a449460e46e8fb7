// The event log, <root>/.sim/events (its format: events.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../interpose/shim.h"

namespace shim {

namespace {

void escaped(Buf &b, const char *s, size_t n) {
    b.addc('\t');
    sim::text::field(s, n, [&b](const char *p, size_t m) { b.add(p, m); });
}

// One write per line, so that lines of several processes interleave whole.
void append(const Ctx &c, const Buf &line) {
    PathBuf path;
    if (!join(path.data(), kPath, c.root, "/.sim/events")) return;
    int fd = REAL(open)(path.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        {
            PathBuf dir;
            if (join(dir.data(), kPath, c.root, "/.sim")) (void)REAL(mkdir)(dir.data(), 0755);
        }
        fd = REAL(open)(path.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
    }
    (void)write_whole(fd, line.c_str(), line.size());
    REAL(close)(fd);
}

}  // namespace

Event::Event(const Ctx &c, Kind kind) : c_(c), kind_(kind) {
    b_.add(name());
    char t[kNumText];
    b_.addc('\t');
    b_.add(t, decimal(t, getpid()));
}

Event &Event::f(const char *s) {
    if (s == nullptr) s = "";
    const size_t n = strlen(s);
    escaped(b_, s, n);
    if (count_ < kMaxFields) {
        at_[count_++] = values_.size();
        values_.add(s, n);
        values_.addc('\0');
    }
    return *this;
}

Event &Event::num(long v) {
    char t[kNumText];
    decimal(t, v);
    return f(t);
}

Event &Event::hex(unsigned long v) {
    char t[2 + kNumText] = "0x";
    digits(t + 2, v, 16);
    return f(t);
}

Event &Event::hex32(uint32_t v) {
    char t[2 + kNumText] = "0x";
    digits(t + 2, v, 16, 8);
    return f(t);
}

Event &Event::failure(int e) {
    if (!sim::events::info(kind_).has_result) num(-1);
    if (const char *name = sim::text::errno_name(e)) return f(name);
    return num(e);
}

void Event::emit(const void *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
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
