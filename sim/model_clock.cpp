// Sleeps (recorded, and returning at once unless sleep.real=1) and the
// scripted clock (values handed out one per gettimeofday call, counted in
// the sandbox so that every process of it shares them).
#include <pthread.h>
#include <unistd.h>

#include "shim.h"

namespace shim {

// Replaces waiting and the time of day with recorded or scripted values. The pause functions call
// the real sleep when the model is off; otherwise they log the length in microseconds first and
// sleep only if real_sleeps agrees. scripted_clock picks the next time from the "clock" setting,
// using a counter file as its position in the list.
void record_sleep(const Ctx &c, long long us) { Event(c, Kind::kSleep).num(static_cast<long>(us)).emit(); }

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
    // Widened before multiplying: 5000 seconds is 5000000000 microseconds, more than 32 bits can
    // hold.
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
        // "12.5" gives u = 5 after one digit, and the padding loop below scales it to 500000. A
        // seventh digit is ignored.
        for (const char *d = dot + 1; *d >= '0' && *d <= '9' && digits < 6; ++d, ++digits) u = u * 10 + (*d - '0');
        for (; digits < 6; ++digits) u *= 10;
        *usec = u;
    }
}

}  // namespace

bool scripted_clock(const Ctx &c, long long *sec, long long *usec) {
    char v[4096];
    if (!setting(c, "clock", v, sizeof v)) return false;
    char counter[kPath];
    if (!join(counter, sizeof counter, c.root, "/.sim/clock_used")) return false;
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&lock);
    long used = 0;
    if (char *t = slurp(counter, nullptr)) {
        used = strtol(t, nullptr, 10);
        free(t);
    }
    char *tok[kMaxTok * 4];
    int n = 0;
    char *save = nullptr;
    for (char *p = strtok_r(v, " \t", &save); p != nullptr && n < kMaxTok * 4; p = strtok_r(nullptr, " \t", &save))
        tok[n++] = p;
    bool ok = false;
    // With three times and a counter of 2, the third is handed out and 3 is stored. The next call
    // returns false and leaves sec, usec and the counter alone.
    if (used < n) {
        parse_time(tok[used], sec, usec);
        char t[32];
        const int len = snprintf(t, sizeof t, "%ld\n", used + 1);
        (void)put_file(counter, t, static_cast<size_t>(len), false);
        ok = true;
    }
    pthread_mutex_unlock(&lock);
    return ok;
}

}  // namespace shim
