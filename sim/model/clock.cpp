// Sleeps (recorded, and returning at once unless sleep.real=1) and the
// scripted clock (values handed out one per gettimeofday call, counted in
// the sandbox so that every process of it shares them).
#include <pthread.h>
#include <unistd.h>

#include "../interpose/shim.h"

namespace shim {

// Out of line: the event's buffers are not to sit under the settings' frames.
__attribute__((noinline)) void record_sleep(const Ctx &c, long long us) { Event(c, Kind::kSleep).num(static_cast<long>(us)).emit(); }

bool real_sleeps(const Ctx &c) {
    char v[8];
    return setting(c, "sleep.real", v, sizeof v) && strcmp(v, "1") == 0;
}

int pause_us(useconds_t us) {
    Ctx c;
    if (!c.on) return REAL(usleep)(us);
    record_sleep(c, us);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return REAL(usleep)(us);
    }
    return with_errno(0, c.saved_errno);
}

unsigned int pause_s(unsigned int secs) {
    Ctx c;
    if (!c.on) return REAL(sleep)(secs);
    record_sleep(c, static_cast<long long>(secs) * 1000000);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return REAL(sleep)(secs);
    }
    return with_errno(0u, c.saved_errno);
}

namespace {

// "SEC.USEC" with up to six digits after the dot.
void parse_time(const char *s, long long *sec, long long *usec) {
    *sec = strtoll(s, nullptr, 10);
    *usec = 0;
    if (const char *dot = strchr(s, '.')) {
        long long u = 0;
        int digits = 0;
        for (const char *d = dot + 1; *d >= '0' && *d <= '9' && digits < 6; ++d, ++digits) u = u * 10 + (*d - '0');
        for (; digits < 6; ++digits) u *= 10;
        *usec = u;
    }
}

}  // namespace

bool scripted_clock(const Ctx &c, long long *sec, long long *usec) {
    PathBuf value, counter;
    char *v = value.data();
    if (!setting(c, "clock", v, kPath)) return false;
    if (!join(counter.data(), kPath, c.root, "/.sim/clock_used")) return false;
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&lock);
    long used = 0;
    if (char *t = slurp(counter.data(), nullptr)) {
        used = strtol(t, nullptr, 10);
        free(t);
    }
    // The first kMaxTok * 4 values count.
    const char *next = nullptr;
    int n = 0;
    char *save = nullptr;
    for (char *p = strtok_r(v, " \t", &save); p != nullptr && n < kMaxTok * 4; p = strtok_r(nullptr, " \t", &save))
        if (n++ == used) next = p;
    bool ok = false;
    if (next != nullptr) {
        parse_time(next, sec, usec);
        char t[kNumText + 1];
        const size_t len = decimal(t, used + 1);
        t[len] = '\n';
        (void)put_file(counter.data(), t, len + 1, false);
        ok = true;
    }
    pthread_mutex_unlock(&lock);
    return ok;
}

}  // namespace shim
