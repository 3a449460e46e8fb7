// Settings of the sandbox (<root>/.sim/settings, key=value lines), cached
// until the file changes, and the faults they inject.
#include <cctype>
#include <pthread.h>
#include <sys/stat.h>

#include "../interpose/shim.h"

namespace shim {

namespace {

pthread_mutex_t g_settings_lock = PTHREAD_MUTEX_INITIALIZER;
char *g_settings = nullptr;  // the file as read, NUL-terminated
struct {
    char root[kPath];
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtim, ctim;
    bool valid;
} g_settings_id;

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// With the lock held: makes g_settings current for this sandbox.
void settings_refresh(const Ctx &c) {
    PathBuf path;
    if (!join(path.data(), kPath, c.root, "/.sim/settings")) return;
    struct stat st;
    if (REAL(stat)(path.data(), &st) != 0) {
        free(g_settings);
        g_settings = nullptr;
        g_settings_id.valid = false;
        return;
    }
    if (g_settings_id.valid && strcmp(g_settings_id.root, c.root) == 0 && st.st_dev == g_settings_id.dev &&
        st.st_ino == g_settings_id.ino && st.st_size == g_settings_id.size && same_time(st.st_mtim, g_settings_id.mtim) &&
        same_time(st.st_ctim, g_settings_id.ctim))
        return;
    free(g_settings);
    g_settings = slurp(path.data(), nullptr);
    memcpy(g_settings_id.root, c.root, c.rootlen + 1);
    g_settings_id.dev = st.st_dev;
    g_settings_id.ino = st.st_ino;
    g_settings_id.size = st.st_size;
    g_settings_id.mtim = st.st_mtim;
    g_settings_id.ctim = st.st_ctim;
    g_settings_id.valid = g_settings != nullptr;
}

struct Lookup {
    const char *key;
    size_t klen;
    char *out;
    size_t n;
    bool found;
};

}  // namespace

namespace {

// A setting's value into `out` (`n` bytes), cut to fit and terminated.
void copy_value(char *out, size_t n, const char *v, size_t vl) {
    const size_t m = vl < n - 1 ? vl : n - 1;
    memcpy(out, v, m);
    out[m] = '\0';
}

}  // namespace

void settings_each(const Ctx &c, SettingFn fn, void *ctx) {
    pthread_mutex_lock(&g_settings_lock);
    settings_refresh(c);
    for (const char *p = g_settings; p != nullptr && *p != '\0';) {
        const char *end = strchr(p, '\n');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        const char *eq = static_cast<const char *>(memchr(p, '=', len));
        if (eq != nullptr &&
            fn(ctx, p, static_cast<size_t>(eq - p), eq + 1, len - static_cast<size_t>(eq - p) - 1))
            break;
        p = end ? end + 1 : p + len;
    }
    pthread_mutex_unlock(&g_settings_lock);
}

bool setting(const Ctx &c, const char *key, char *out, size_t n) {
    Lookup l{key, strlen(key), out, n, false};
    settings_each(
        c,
        [](void *ctx, const char *k, size_t kl, const char *v, size_t vl) {
            Lookup &want = *static_cast<Lookup *>(ctx);
            if (kl != want.klen || memcmp(k, want.key, kl) != 0) return false;
            copy_value(want.out, want.n, v, vl);
            want.found = true;
            return true;
        },
        &l);
    return l.found;
}

bool setting_long(const Ctx &c, const char *prefix, const char *name, long *out) {
    PathBuf key;  // keys of up to 511 bytes
    return join(key.data(), 512, prefix, name) && setting_long(c, key.data(), out);
}

bool setting_long(const Ctx &c, const char *key, long *out) {
    char v[64];
    if (!setting(c, key, v, sizeof v)) return false;
    char *end = nullptr;
    const long n = strtol(v, &end, 0);
    if (end == v) return false;
    *out = n;
    return true;
}

// The library names its temporary files "<P>.tmp.XXXXXX", six characters
// nobody can know beforehand: a fault set for "<P>.tmp" is a fault of each.
size_t temporary_stem(const char *gw) {
    const size_t n = strlen(gw);
    if (n < 11 || memcmp(gw + n - 11, ".tmp.", 5) != 0) return 0;
    for (size_t i = n - 6; i < n; ++i)
        if (!isalnum(static_cast<unsigned char>(gw[i]))) return 0;
    return n - 7;
}

namespace {

// The longest file name; a temporary name "<base>.tmp.XXXXXX" cuts a base
// that would pass it from its end.
constexpr size_t kNameMax = 255;

struct CutBase {
    char *key;  // "fault.write./dir/<cut base>"; the whole key found
    size_t klen;
    char *out;
    size_t n;
    bool found;
};

// A setting whose key is `key` followed by the rest of a file name (no '/'):
// the fault of a file whose temporary name carries its base cut short.
bool cut_base_setting(const Ctx &c, char *key, char *value, size_t n) {
    CutBase l{key, strlen(key), value, n, false};
    settings_each(
        c,
        [](void *ctx, const char *k, size_t kl, const char *v, size_t vl) {
            CutBase &want = *static_cast<CutBase *>(ctx);
            if (kl <= want.klen || memcmp(k, want.key, want.klen) != 0 ||
                memchr(k + want.klen, '/', kl - want.klen) != nullptr || kl >= kPath)
                return false;
            memcpy(want.key, k, kl);
            want.key[kl] = '\0';
            copy_value(want.out, want.n, v, vl);
            want.found = true;
            return true;
        },
        &l);
    return l.found;
}

// The setting "<prefix><gw>"; for a temporary file of the library's the one
// of its stem ("<P>.tmp"), else the one of the file it replaces (<P>), so a
// fault of a file fires on every step of its rewrite. `key` (kPath bytes)
// gets the key found.
bool path_setting(const Ctx &c, const char *prefix, const char *kind, const char *gw, char *key, char *value,
                  size_t n) {
    if (!join(key, kPath, prefix, kind, ".") || !join(key + strlen(key), kPath - strlen(key), gw, ""))
        return false;
    if (setting(c, key, value, n)) return true;
    const size_t klen = strlen(key), glen = strlen(gw);
    if (glen > 4 && strcmp(gw + glen - 4, ".tmp") == 0) {  // "<P>.tmp", beside a file in a private directory
        key[klen - 4] = '\0';
        return setting(c, key, value, n);
    }
    const size_t stem = temporary_stem(gw);
    if (stem == 0) return false;
    key[klen - (glen - stem)] = '\0';  // "<P>.tmp"
    if (setting(c, key, value, n)) return true;
    key[strlen(key) - 4] = '\0';  // <P>
    if (setting(c, key, value, n)) return true;
    const char *slash = strrchr(gw, '/');
    const size_t base = slash ? glen - static_cast<size_t>(slash + 1 - gw) : glen;
    return base == kNameMax && cut_base_setting(c, key, value, n);
}

// Out of line: the event's buffers are not to sit under the lookup's.
__attribute__((noinline)) void fault_event(const Ctx &c, const char *key) { Event(c, Kind::kFault).f(key).emit(); }

}  // namespace

int fault(const Ctx &c, const char *kind, const char *gw) {
    char value[64];
    PathBuf key;
    if (!path_setting(c, "fault.", kind, gw, key.data(), value, sizeof value)) return 0;
    const int e = sim::text::parse_errno(value);
    if (e != 0) fault_event(c, key.data());
    return e;
}

size_t short_write(const Ctx &c, const char *gw) {
    char value[64];
    PathBuf key;
    if (!path_setting(c, "short.", "write", gw, key.data(), value, sizeof value)) return 0;
    const long n = strtol(value, nullptr, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace shim
