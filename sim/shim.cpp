// The simulated gateway's interposer. Every wrapper hands the call to the
// real C library unless DORNSIM_ROOT names a sandbox; then gateway paths are
// redirected into it, the two devices are answered by fake drivers, commands
// are emulated, and what happened is appended to <root>/.sim/events.
//
// Rules kept throughout: real functions are found lazily with
// dlsym(RTLD_NEXT) (so a sanitizer's interceptors stay in front of us),
// helpers call only real functions (a path is translated once), errno is
// restored on the way out, and a thread-local depth counter makes every
// call made from inside the shim pass straight through.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "drivers.h"
#include "kelda.h"
#include "vekt.h"

#if defined(_FORTIFY_SOURCE) || defined(_FILE_OFFSET_BITS) || defined(_TIME_BITS)
#error "the shim must be built without _FORTIFY_SOURCE, _FILE_OFFSET_BITS and _TIME_BITS"
#endif

// ABI variants that the headers no longer (or only conditionally) declare.
extern "C" {
// glibc's entry points for open calls compiled with _FORTIFY_SOURCE. They carry no mode, so the
// wrappers pass 0.
int __open_2(const char *, int);
int __open64_2(const char *, int);
int __openat_2(int, const char *, int);
int __openat64_2(int, const char *, int);
// The stat family of older glibc, where the first argument is the version of the struct layout.
int __xstat(int, const char *, struct stat *);
int __lxstat(int, const char *, struct stat *);
int __fxstatat(int, int, const char *, struct stat *, int);
int __xstat64(int, const char *, struct stat64 *);
int __lxstat64(int, const char *, struct stat64 *);
int __fxstatat64(int, int, const char *, struct stat64 *, int);
int __xmknod(int, const char *, mode_t, dev_t *);
int __xmknodat(int, int, const char *, mode_t, dev_t *);
// The fortified printf-like forms have an extra flag in front of the format.
void __syslog_chk(int, int, const char *, ...) __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int, int, const char *, va_list) __attribute__((format(printf, 3, 0)));
int __fprintf_chk(FILE *, int, const char *, ...) __attribute__((format(printf, 3, 4)));
int __vfprintf_chk(FILE *, int, const char *, va_list) __attribute__((format(printf, 3, 0)));
#if !defined(__LP64__)
// A 32-bit program built with 64-bit time_t calls these names in place of the usual ones. The
// structs are passed as void pointers because their 64-bit layout cannot be named in a build
// without _TIME_BITS.
int __stat64_time64(const char *, void *);
int __lstat64_time64(const char *, void *);
int __fstatat64_time64(int, const char *, void *, int);
int __glob64_time64(const char *, int, int (*)(const char *, int), void *);
int __ioctl_time64(int, unsigned long, ...);
int __fcntl_time64(int, int, ...);
int __nanosleep64(const void *, void *);
int __clock_nanosleep_time64(clockid_t, int, const void *, void *);
int __gettimeofday64(void *, void *);
pid_t __wait4_time64(pid_t, int *, int, void *);
#endif
}

namespace {

// ---------------------------------------------------------------- real functions

template <typename F>
F *lookup(void *&slot, const char *name) {
    // The acquire load pairs with the release store below. Two threads may both do the lookup on
    // first use; they find the same address, so it does not matter whose store comes last.
    void *p = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (p == nullptr) {
        // RTLD_NEXT starts searching after this library, so the wrapper does not find itself.
        p = dlsym(RTLD_NEXT, name);
        // Names kept only for old binaries (__xstat on x86-64) have no default version.
        static const char *const versions[] = {"GLIBC_2.2.5", "GLIBC_2.0", "GLIBC_2.2", "GLIBC_2.4", "GLIBC_2.17"};
        // Tried in order until one version answers. If none does, null is stored, the caller gets
        // null and the next call searches again.
        for (const char *v : versions)
            if (p == nullptr) p = dlvsym(RTLD_NEXT, name, v);
        __atomic_store_n(&slot, p, __ATOMIC_RELEASE);
    }
    return reinterpret_cast<F *>(p);
}

// The lambda gives each place of use its own static slot, and decltype takes the type from the
// declaration, so `fn` must be declared in a header or in the block above. The result may be null
// for names the target's C library lacks.
#define REAL(fn)                                            \
    ([]() {                                                 \
        static void *slot_ = nullptr;                       \
        return lookup<decltype(fn)>(slot_, #fn);            \
    }())

// ---------------------------------------------------------------- context

__thread int t_depth __attribute__((tls_model("initial-exec")));

constexpr size_t kPath = 4096;

// One wrapper call. `on` is true only for an outermost call while a sandbox
// is named; the constructor touches nothing that could set errno.
struct Ctx {
    bool on = false;
    // errno as it was when the wrapper was entered. Wrappers put it back before the real call, so
    // the shim's own work leaves no trace in it.
    int saved_errno;
    size_t rootlen = 0;
    char root[kPath];

    // errno is captured in the initializer list, before the body runs.
    Ctx() : saved_errno(errno) {
        root[0] = '\0';
        // The depth is raised before any early return, so the destructor's decrement matches on
        // each path. A nested call leaves with `on` false and passes straight through.
        if (t_depth++ != 0) return;
        const char *r = getenv("DORNSIM_ROOT");
        // A relative root would change its meaning with the working directory, so it leaves the
        // sandbox off.
        if (r == nullptr || r[0] != '/') return;
        size_t n = strlen(r);
        while (n > 1 && r[n - 1] == '/') --n;
        // Keeps 64 bytes free for the short names appended to the root, such as "/.sim/settings".
        // A root of 4032 characters or more leaves the sandbox off.
        if (n >= sizeof root - 64) return;
        memcpy(root, r, n);
        root[n] = '\0';
        rootlen = n;
        on = true;
    }
    ~Ctx() { --t_depth; }
    Ctx(const Ctx &) = delete;
    Ctx &operator=(const Ctx &) = delete;
};

// The value is worked out before errno is set, so whatever computing it did to errno is
// overwritten. Written as the return expression, it makes errno the last thing the wrapper
// changes.
template <typename T>
T with_errno(T value, int e) {
    errno = e;
    return value;
}

// ---------------------------------------------------------------- small helpers

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Bounded concatenation; false when it does not fit.
bool join(char *out, size_t n, const char *a, const char *b, const char *c = "") {
    const size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    // The 1 is for the closing NUL. When the pieces do not fit, `out` is left as it was.
    if (la + lb + lc + 1 > n) return false;
    memcpy(out, a, la);
    memcpy(out + la, b, lb);
    memcpy(out + la + lb, c, lc);
    out[la + lb + lc] = '\0';
    return true;
}

// Growable text, on the stack while small.
class Buf {
public:
    // The text is NUL-terminated from the start, so c_str() works on an empty Buf.
    Buf() { stack_[0] = '\0'; }
    ~Buf() {
        // Only a buffer that has moved to the heap is freed.
        if (p_ != stack_) free(p_);
    }
    // Copying is ruled out because p_ may point into the object's own stack_, and a copied heap
    // pointer would be freed twice.
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;

    void add(const char *s, size_t n) {
        // When memory runs out the new piece is dropped; the text gathered so far stays valid and
        // terminated.
        if (!reserve(n)) return;
        memcpy(p_ + len_, s, n);
        len_ += n;
        p_[len_] = '\0';
    }
    void add(const char *s) { add(s, strlen(s)); }
    void addc(char c) { add(&c, 1); }
    void addf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[64];
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the full text would have had, which can exceed the buffer.
        // The piece is then cut to the 63 characters that are really there.
        if (n > 0) add(tmp, static_cast<size_t>(n) < sizeof tmp ? static_cast<size_t>(n) : sizeof tmp - 1);
    }
    const char *c_str() const { return p_; }
    size_t size() const { return len_; }
    void clear() {
        len_ = 0;
        p_[0] = '\0';
    }

private:
    bool reserve(size_t n) {
        // The extra byte is the NUL. With 1000 characters held and 2000 to add, 3001 bytes are
        // needed, so the capacity goes from 1024 over 2048 to 4096.
        if (len_ + n + 1 <= cap_) return true;
        size_t cap = cap_ * 2;
        while (cap < len_ + n + 1) cap *= 2;
        char *q = static_cast<char *>(malloc(cap));
        if (q == nullptr) return false;
        // The old text is copied with its NUL before its block is released.
        memcpy(q, p_, len_ + 1);
        if (p_ != stack_) free(p_);
        p_ = q;
        cap_ = cap;
        return true;
    }
    char stack_[1024];
    char *p_ = stack_;
    size_t len_ = 0;
    size_t cap_ = sizeof stack_;
};

// Reads a whole small file through the real functions. Caller frees.
char *slurp(const char *host, size_t *len_out) {
    // Null means the file could not be opened or memory ran out. A read error ends the loop and
    // returns what was read up to then.
    const int fd = REAL(open)(host, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t cap = 4096, len = 0;
    // One byte more than `cap` is allocated throughout, so the NUL at the end fits even when the
    // data fills the buffer.
    char *p = static_cast<char *>(malloc(cap + 1));
    while (p != nullptr) {
        // A full buffer is doubled before the next read, since a read of zero bytes would look
        // like the end of the file. A file of exactly 4096 bytes therefore grows the buffer once
        // before its end is seen.
        if (len == cap) {
            char *q = static_cast<char *>(realloc(p, cap * 2 + 1));
            if (q == nullptr) {
                // A failed realloc leaves the old block allocated, so it has to be freed here. The
                // break still reaches the close below.
                free(p);
                p = nullptr;
                break;
            }
            p = q;
            cap *= 2;
        }
        const ssize_t r = REAL(read)(fd, p + len, cap - len);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        len += static_cast<size_t>(r);
    }
    REAL(close)(fd);
    if (p != nullptr) p[len] = '\0';
    if (len_out != nullptr) *len_out = len;
    return p;
}

// Continues after short writes and interruptions. It uses the real write, so the shim's own output
// neither shows up as an event nor meets a scripted fault.
bool write_whole(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = REAL(write)(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool put_file(const char *host, const char *data, size_t n, bool append) {
    // O_APPEND puts each write at the current end of the file, also when several processes add to
    // it; without `append` the old content is discarded.
    const int fd = REAL(open)(host, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return false;
    const bool ok = write_whole(fd, data, n);
    return REAL(close)(fd) == 0 && ok;
}

// Takes a host path that already has the sandbox root in front.
bool host_exists(const char *host) { return REAL(access)(host, F_OK) == 0; }

// ---------------------------------------------------------------- events

void field(Buf &b, const char *s, size_t n) {
    // Each field brings its own leading tab. Tabs, line ends and backslashes inside it are
    // escaped, so the reader can split the file into lines and the lines at tabs without looking
    // at the content.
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

// One line: kind, pid, the fields, and the data in hex as the last field.
class Event {
public:
    // Starts the line, for example with "open", a tab and the pid. The context is held by
    // reference, so an Event must not outlive its Ctx; it is built and emitted within one
    // statement.
    Event(const Ctx &c, const char *kind) : c_(c) {
        b_.add(kind);
        b_.addf("\t%ld", static_cast<long>(getpid()));
    }
    Event &f(const char *s) {
        // A null string is recorded as an empty field, which keeps the positions of the fields
        // after it.
        field(b_, s ? s : "", s ? strlen(s) : 0);
        return *this;
    }
    Event &f(const char *s, size_t n) {
        field(b_, s, n);
        return *this;
    }
    Event &num(long v) {
        char t[32];
        snprintf(t, sizeof t, "%ld", v);
        return f(t);
    }
    Event &hex(unsigned long v) {
        char t[32];
        snprintf(t, sizeof t, "0x%lx", v);
        return f(t);
    }
    // Eight digits with leading zeros, the same form in which fake_ioctl builds its settings key,
    // so a request can be copied from an event into a setting.
    Event &hex32(uint32_t v) {
        char t[32];
        snprintf(t, sizeof t, "0x%08x", v);
        return f(t);
    }
    // Ends the chain: adds the data, closes the line and appends it to the events file. If the
    // file cannot be opened the event is lost and the wrapped call goes on as usual.
    void emit(const void *data = nullptr, size_t n = 0) {
        static const char digits[] = "0123456789abcdef";
        // The tab is written even without data, because the reader takes the last part of the line
        // as the data.
        b_.addc('\t');
        const unsigned char *d = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) {
            // High half first: the byte 0x4f becomes "4f".
            const char two[2] = {digits[d[i] >> 4], digits[d[i] & 15]};
            b_.add(two, 2);
        }
        b_.addc('\n');
        char path[kPath];
        if (!join(path, sizeof path, c_.root, "/.sim/events")) return;
        // The finished line goes out as one append, so that lines of several processes do not mix.
        int fd = REAL(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        // The .sim directory may not exist yet; it is created and the open tried once more.
        if (fd < 0) {
            char dir[kPath];
            if (join(dir, sizeof dir, c_.root, "/.sim")) (void)REAL(mkdir)(dir, 0755);
            fd = REAL(open)(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return;
        }
        (void)write_whole(fd, b_.c_str(), b_.size());
        REAL(close)(fd);
    }

private:
    const Ctx &c_;
    Buf b_;
};

// ---------------------------------------------------------------- settings

pthread_mutex_t g_settings_lock = PTHREAD_MUTEX_INITIALIZER;
char *g_settings = nullptr;  // the file as read, NUL-terminated
// What the cached text was read from: the sandbox and the identity, size and times of its settings
// file. g_settings_lock guards it together with g_settings.
struct {
    char root[kPath];
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtim, ctim;
    bool valid;
} g_settings_id;

// With the lock held: makes g_settings current for this sandbox.
void settings_refresh(const Ctx &c) {
    char path[kPath];
    if (!join(path, sizeof path, c.root, "/.sim/settings")) return;
    struct stat st;
    // Without a settings file the cached text has to go too, or settings that were removed would
    // stay in force.
    if (REAL(stat)(path, &st) != 0) {
        free(g_settings);
        g_settings = nullptr;
        g_settings_id.valid = false;
        return;
    }
    // The file is read again as soon as one of these differs. A replacement by rename shows in the
    // inode, an edit in place in the size or the times.
    if (g_settings_id.valid && strcmp(g_settings_id.root, c.root) == 0 && st.st_dev == g_settings_id.dev &&
        st.st_ino == g_settings_id.ino && st.st_size == g_settings_id.size &&
        st.st_mtim.tv_sec == g_settings_id.mtim.tv_sec && st.st_mtim.tv_nsec == g_settings_id.mtim.tv_nsec &&
        st.st_ctim.tv_sec == g_settings_id.ctim.tv_sec && st.st_ctim.tv_nsec == g_settings_id.ctim.tv_nsec)
        return;
    free(g_settings);
    // The stat was taken before this read. If the file changes in between, the stored identity is
    // the older one, so the next call sees a difference and reads again.
    g_settings = slurp(path, nullptr);
    memcpy(g_settings_id.root, c.root, c.rootlen + 1);
    g_settings_id.dev = st.st_dev;
    g_settings_id.ino = st.st_ino;
    g_settings_id.size = st.st_size;
    g_settings_id.mtim = st.st_mtim;
    g_settings_id.ctim = st.st_ctim;
    // If the read failed the entry stays invalid and the next call tries again.
    g_settings_id.valid = g_settings != nullptr;
}

// Calls fn(key, keylen, value, valuelen) for every line until it returns true.
template <typename Fn>
void settings_each(const Ctx &c, Fn fn) {
    // The lock is held while fn runs, because key and value point into g_settings. So fn must not
    // ask for a setting itself, as the lock is not recursive, and must not keep the pointers.
    pthread_mutex_lock(&g_settings_lock);
    settings_refresh(c);
    for (const char *p = g_settings; p != nullptr && *p != '\0';) {
        const char *end = strchr(p, '\n');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        // The search stops at the end of this line, so a line without "=" is skipped and cannot
        // borrow one from the next line. The first "=" splits; later ones belong to the value.
        const char *eq = static_cast<const char *>(memchr(p, '=', len));
        // In "clock=5" the line has 7 characters and "=" is at 5, which leaves 7 - 5 - 1 = 1 for
        // the value.
        if (eq != nullptr && fn(p, static_cast<size_t>(eq - p), eq + 1, len - static_cast<size_t>(eq - p) - 1))
            break;
        // The last line may lack its newline; then p moves to the closing NUL and the loop ends.
        p = end ? end + 1 : p + len;
    }
    pthread_mutex_unlock(&g_settings_lock);
}

// Copies the value of `key` into `out`; false when the key is not set.
bool setting(const Ctx &c, const char *key, char *out, size_t n) {
    // The first line with the key wins. When there is none, `out` is not written, and ofl_answer
    // relies on that to keep its default text.
    bool found = false;
    const size_t klen = strlen(key);
    settings_each(c, [&](const char *k, size_t kl, const char *v, size_t vl) {
        if (kl != klen || memcmp(k, key, kl) != 0) return false;
        // A value that is too long is cut to fit, with room for the NUL.
        const size_t m = vl < n - 1 ? vl : n - 1;
        memcpy(out, v, m);
        out[m] = '\0';
        found = true;
        return true;
    });
    return found;
}

struct ErrName {
    const char *name;
    int value;
};
constexpr ErrName kErrNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EIO", EIO},       {"ENXIO", ENXIO},   {"EBADF", EBADF},
    {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EBUSY", EBUSY},   {"EEXIST", EEXIST}, {"EXDEV", EXDEV},
    {"ENODEV", ENODEV}, {"EINVAL", EINVAL}, {"ENOSPC", ENOSPC}, {"EROFS", EROFS},   {"EDQUOT", EDQUOT},
    {"ENOTTY", ENOTTY}, {"EAGAIN", EAGAIN}, {"EINTR", EINTR},   {"ENOSYS", ENOSYS},
};

// An errno given as a number or by name; 0 when unparsable.
int parse_errno(const char *v) {
    // Names are compared exactly, in upper case; whatever matches none is tried as a number.
    for (const ErrName &e : kErrNames)
        if (strcmp(v, e.name) == 0) return e.value;
    char *end = nullptr;
    // Base 0 accepts decimal and 0x forms, so "28" and "0x1c" mean the same. Numbers outside 1 to
    // 4095 give 0.
    const long n = strtol(v, &end, 0);
    return (end != v && n > 0 && n < 4096) ? static_cast<int>(n) : 0;
}

// The errno of fault.KIND.PATH, or 0.
int fault(const Ctx &c, const char *kind, const char *gw) {
    // The key takes four pieces and join takes three, so the path is added in a second step,
    // giving for example "fault.open./proc/modules".
    char key[kPath], value[64];
    if (!join(key, sizeof key, "fault.", kind, ".") || !join(key + strlen(key), sizeof key - strlen(key), gw, ""))
        return 0;
    if (!setting(c, key, value, sizeof value)) return 0;
    // An unparsable value gives 0, which callers read as no fault.
    return parse_errno(value);
}

bool setting_long(const Ctx &c, const char *key, long *out) {
    // Base 0 again, so 0x forms work. `out` is written only on success, so a caller may preset its
    // default.
    char v[64];
    if (!setting(c, key, v, sizeof v)) return false;
    char *end = nullptr;
    const long n = strtol(v, &end, 0);
    if (end == v) return false;
    *out = n;
    return true;
}

// ---------------------------------------------------------------- paths

const char *const kPrefixes[] = {
    "/proc/modules", "/proc/cpuinfo", "/proc/driver/", "/sys/class/leds/", "/sys/class/net/",
    "/dev/qel_ofl",  "/dev/kvoevent", "/lib/modules/", "/opt/osmira/",     "/tmp/interfaces.txt",
};

bool is_gateway(const Ctx &c, const char *path) {
    if (path == nullptr || path[0] != '/') return false;
    // A path that already starts with the root is left alone, or the root would be put in front
    // twice. The next character is checked so that with the root /tmp/sb the path /tmp/sbx does
    // not count as inside.
    if (strncmp(path, c.root, c.rootlen) == 0 && (path[c.rootlen] == '/' || path[c.rootlen] == '\0')) return false;
    // An entry that ends without a slash also matches longer names that begin with it.
    for (const char *p : kPrefixes) {
        const size_t n = strlen(p);
        if (strncmp(path, p, n) == 0) return true;
        // The prefix's own directory, named without its slash.
        if (p[n - 1] == '/' && strncmp(path, p, n - 1) == 0 && path[n - 1] == '\0') return true;
    }
    return false;
}

// A path argument after translation.
struct Path {
    // kPass leaves the call as it is. kRedirect hands `host` to the real function. kInside is a
    // relative path that already lands in the sandbox: the call stays unchanged, but `gw` is known
    // for faults and events. kTooLong makes the wrapper fail.
    enum State { kPass, kRedirect, kInside, kTooLong } state = kPass;
    const char *use = nullptr;  // what to hand to the real function
    const char *gw = nullptr;   // the gateway path, when there is one
    // `use` and `gw` may point into these buffers or at the caller's string, so a Path is filled
    // in place, not copied, and lives no longer than the call.
    char host[kPath];
    char gwbuf[kPath];
};

bool needs_normalizing(const char *path) {
    // Looks at what follows each slash: another slash, or a segment that is exactly "." or "..".
    // Names such as ".sim" or "..x" do not count. Most paths need no work and keep the caller's
    // pointer.
    for (const char *q = path; (q = strchr(q, '/')) != nullptr; ++q) {
        if (q[1] == '/') return true;
        if (q[1] == '.' && (q[2] == '/' || q[2] == '\0')) return true;
        if (q[1] == '.' && q[2] == '.' && (q[3] == '/' || q[3] == '\0')) return true;
    }
    return false;
}

// "." and ".." resolved by name (the sandbox holds no symbolic links), so a
// path cannot climb out of a prefix into the rest of the host.
void normalize(const char *path, char *out, size_t n) {
    // `out` serves as a stack of segments and `len` marks its top. "/tmp/../proc//modules" goes
    // through "/tmp", the empty path and "/proc" to "/proc/modules". A trailing slash is dropped.
    size_t len = 0;
    out[0] = '\0';
    for (const char *q = path; *q != '\0';) {
        while (*q == '/') ++q;
        const char *end = strchr(q, '/');
        const size_t seg = end ? static_cast<size_t>(end - q) : strlen(q);
        if (seg == 0) break;
        // ".." takes off the last segment and then its slash; at the top there is nothing to take
        // off and it has no effect.
        if (seg == 2 && q[0] == '.' && q[1] == '.') {
            while (len > 0 && out[len - 1] != '/') --len;
            if (len > 0) --len;
        } else if (!(seg == 1 && q[0] == '.')) {
            if (len + 1 + seg + 1 > n) break;
            out[len++] = '/';
            memcpy(out + len, q, seg);
            len += seg;
        }
        out[len] = '\0';
        q += seg;
    }
    // If the segments cancel out, the path is the root directory, not an empty string.
    if (len == 0) {
        out[0] = '/';
        out[1] = '\0';
    }
}

void translate(const Ctx &c, const char *path, Path &p) {
    // Set before normalizing, so a path that turns out to lie outside the gateway reaches the real
    // function as the caller wrote it.
    p.use = path;
    p.state = Path::kPass;
    // Relative paths are not resolved against the working directory; they pass as they are.
    if (!c.on || path == nullptr || path[0] != '/') return;
    if (needs_normalizing(path)) {
        normalize(path, p.gwbuf, sizeof p.gwbuf);
        path = p.gwbuf;
    }
    if (!is_gateway(c, path)) return;
    // With the root /tmp/sb, "/proc/modules" becomes "/tmp/sb/proc/modules".
    if (!join(p.host, sizeof p.host, c.root, path)) {
        p.state = Path::kTooLong;
        return;
    }
    p.state = Path::kRedirect;
    p.use = p.host;
    p.gw = path;
}

// For the *at() calls: a relative path under a descriptor of a directory.
void translate_at(const Ctx &c, int dirfd, const char *path, Path &p) {
    // Absolute paths, null and AT_FDCWD are settled by translate alone, since the descriptor plays
    // no part in them.
    translate(c, path, p);
    if (!c.on || path == nullptr || path[0] == '/' || dirfd == AT_FDCWD) return;
    char link[64], dir[kPath];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    // The link in /proc/self/fd names the directory behind the descriptor. readlink adds no NUL,
    // hence the byte kept free and the line that sets it. If the link cannot be read, the call
    // passes.
    const ssize_t n = readlink(link, dir, sizeof dir - 1);
    if (n <= 0) return;
    dir[n] = '\0';
    char joined[kPath], full[kPath];
    if (!join(joined, sizeof joined, dir, "/", path)) return;
    normalize(joined, full, sizeof full);
    // With the root /tmp/sb, a descriptor of /tmp/sb/proc and the path "modules", `gw` becomes
    // "/proc/modules" while `use` stays "modules".
    if (strncmp(full, c.root, c.rootlen) == 0 && full[c.rootlen] == '/') {
        // Already inside the sandbox: the call stays as it is.
        memcpy(p.gwbuf, full + c.rootlen, strlen(full + c.rootlen) + 1);
        p.gw = p.gwbuf;
        p.state = Path::kInside;
        return;
    }
    // The descriptor may also be of a host directory, for example /proc, from which "modules"
    // would reach the host's file. The full path is then redirected; being absolute, it makes the
    // real call ignore the descriptor.
    if (!is_gateway(c, full)) return;
    // `full` is local to this function, so `gw` has to point at a copy inside the Path.
    memcpy(p.gwbuf, full, strlen(full) + 1);
    if (!join(p.host, sizeof p.host, c.root, p.gwbuf)) {
        p.state = Path::kTooLong;
        return;
    }
    p.gw = p.gwbuf;
    p.use = p.host;
    p.state = Path::kRedirect;
}

// ---------------------------------------------------------------- descriptors

enum FdKind : char { kNone = 0, kFile, kOfl, kKvo };

// What the shim knows of an open descriptor. Device and inode say which file it was opened on, so
// a reused number can be told from the original. `gw` is the gateway path that faults and events
// are keyed by.
struct FdInfo {
    FdKind kind;
    dev_t dev;
    ino_t ino;
    char gw[192];
};

constexpr int kMaxFd = 4096;
// Static storage starts zeroed and kNone is 0, so at first no descriptor is known. g_fd_lock
// guards the table.
FdInfo g_fds[kMaxFd];
pthread_mutex_t g_fd_lock = PTHREAD_MUTEX_INITIALIZER;

void fd_forget(int fd) {
    if (fd < 0 || fd >= kMaxFd) return;
    pthread_mutex_lock(&g_fd_lock);
    g_fds[fd].kind = kNone;
    pthread_mutex_unlock(&g_fd_lock);
}

void fd_remember(int fd, const char *gw) {
    if (fd < 0 || fd >= kMaxFd) return;
    struct stat st;
    // If the file cannot be identified or its path does not fit, the number is forgotten, so that
    // an earlier entry under it does not stay in force.
    if (fstat(fd, &st) != 0 || strlen(gw) >= sizeof g_fds[0].gw) {
        fd_forget(fd);
        return;
    }
    // The kind decides what happens later: ioctl on the two devices is answered by the fake
    // drivers, while write, fsync and close apply faults to plain files only.
    FdKind kind = kFile;
    if (strcmp(gw, DORN_OFL_DEVICE) == 0) kind = kOfl;
    if (strcmp(gw, DORN_KVO_DEVICE) == 0) kind = kKvo;
    pthread_mutex_lock(&g_fd_lock);
    g_fds[fd].kind = kind;
    g_fds[fd].dev = st.st_dev;
    g_fds[fd].ino = st.st_ino;
    memcpy(g_fds[fd].gw, gw, strlen(gw) + 1);
    pthread_mutex_unlock(&g_fd_lock);
}

// After a dup both numbers refer to the same file, so the entry with its device and inode holds
// for both. Copying from an unknown descriptor clears whatever was stored under the target.
void fd_copy(int from, int to) {
    if (to < 0 || to >= kMaxFd) return;
    pthread_mutex_lock(&g_fd_lock);
    if (from >= 0 && from < kMaxFd)
        g_fds[to] = g_fds[from];
    else
        g_fds[to].kind = kNone;
    pthread_mutex_unlock(&g_fd_lock);
}

// The descriptor's entry, checked against the file it now refers to (a
// descriptor closed behind our back, e.g. by fclose, may have been reused).
bool fd_lookup(int fd, FdInfo *out) {
    if (fd < 0 || fd >= kMaxFd) return false;
    pthread_mutex_lock(&g_fd_lock);
    *out = g_fds[fd];
    pthread_mutex_unlock(&g_fd_lock);
    if (out->kind == kNone) return false;
    struct stat st;
    // A different file under this number means the old descriptor was closed unseen; the entry is
    // dropped and the call treated as unknown. fstat may change errno, which callers put right.
    if (fstat(fd, &st) != 0 || st.st_dev != out->dev || st.st_ino != out->ino) {
        fd_forget(fd);
        return false;
    }
    return true;
}

// Streams opened for writing on gateway paths.
struct StreamInfo {
    // A null `fp` marks a free slot.
    FILE *fp;
    char gw[192];
};
constexpr int kMaxStreams = 64;
StreamInfo g_streams[kMaxStreams];
pthread_mutex_t g_stream_lock = PTHREAD_MUTEX_INITIALIZER;

void stream_remember(FILE *fp, const char *gw) {
    // A path of 192 characters or more, or a table with 64 streams in it, leaves the stream
    // untracked: it works as usual, but its writes are neither recorded nor failed.
    if (strlen(gw) >= sizeof g_streams[0].gw) return;
    pthread_mutex_lock(&g_stream_lock);
    for (StreamInfo &s : g_streams) {
        if (s.fp == nullptr || s.fp == fp) {
            s.fp = fp;
            memcpy(s.gw, gw, strlen(gw) + 1);
            break;
        }
    }
    pthread_mutex_unlock(&g_stream_lock);
}

// Copies the path to `gw`, which needs room for 192 bytes and is not written when the stream is
// unknown. With `forget` the slot is freed under the same lock, so no other thread can take the
// entry in between.
bool stream_lookup(FILE *fp, char *gw, bool forget = false) {
    bool found = false;
    // Free slots hold null, so a null stream would otherwise match one of them.
    if (fp == nullptr) return false;
    pthread_mutex_lock(&g_stream_lock);
    for (StreamInfo &s : g_streams) {
        if (s.fp == fp) {
            memcpy(gw, s.gw, strlen(s.gw) + 1);
            if (forget) s.fp = nullptr;
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&g_stream_lock);
    return found;
}

// ---------------------------------------------------------------- opens

bool open_needs_mode(int flags) {
#ifdef O_TMPFILE
    // O_TMPFILE is made of several bits, one of them shared with O_DIRECTORY, so the whole group
    // is compared; testing for a common bit would take a plain directory open for one that has a
    // mode.
    if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
    return (flags & O_CREAT) != 0;
}

// The common path of the open family: translate, apply a scripted fault, do the real open, then
// remember the descriptor and record the event. `real` selects the plain or the 64-bit openat.
template <typename Real>
int do_openat(Real real, int dirfd, const char *path, int flags, mode_t mode) {
    Ctx c;
    Path p;
    translate_at(c, dirfd, path, p);
    if (p.state == Path::kPass) {
        errno = c.saved_errno;
        const int fd = real(dirfd, path, flags, mode);
        if (fd >= 0) {
            const int e = errno;
            fd_forget(fd);  // a number reused after a close we did not see
            errno = e;
        }
        return fd;
    }
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    // A scripted failure is recorded too, although nothing was opened. An open that really fails
    // leaves no event.
    if (const int e = fault(c, "open", p.gw)) {
        Event(c, "open").f(p.gw).hex(static_cast<unsigned>(flags)).emit();
        return with_errno(-1, e);
    }
    errno = c.saved_errno;
    // For a relative path inside the sandbox `use` is still relative and needs `dirfd`; a
    // redirected path is absolute and ignores it.
    const int fd = real(dirfd, p.use, flags, mode);
    // Kept here because remembering the descriptor and writing the event can both change errno.
    const int e = errno;
    if (fd >= 0) {
        fd_remember(fd, p.gw);
        Event(c, "open").f(p.gw).hex(static_cast<unsigned>(flags)).emit();
    }
    return with_errno(fd, e);
}

// open has no real function of its own here: it runs as openat with AT_FDCWD, so one signature
// serves both.
int real_openat(int dirfd, const char *path, int flags, mode_t mode) { return REAL(openat)(dirfd, path, flags, mode); }
int real_openat64(int dirfd, const char *path, int flags, mode_t mode) {
    return REAL(openat64)(dirfd, path, flags, mode);
}

// Translates an fopen mode to open flags, for the event and to find out whether the stream can
// write. "r+" gives O_RDWR, "w+" gives O_RDWR with O_CREAT and O_TRUNC.
int flags_of_mode(const char *mode) {
    int flags = 0;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: break;
    }
    // A comma starts glibc's ",ccs=" part, whose letters are not flags.
    for (const char *m = mode + 1; *m != '\0' && *m != ','; ++m) {
        // The access mode is a number, not a set of bits, so the old one is cleared before O_RDWR
        // goes in.
        if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*m == 'e') flags |= O_CLOEXEC;
        if (*m == 'x') flags |= O_EXCL;
    }
    return flags;
}

// Follows the same steps as do_openat, but remembers the FILE pointer in place of a descriptor.
template <typename Real>
FILE *do_fopen(Real real, const char *path, const char *mode) {
    Ctx c;
    Path p;
    translate(c, path, p);
    if (p.state == Path::kPass) {
        errno = c.saved_errno;
        FILE *fp = real(path, mode);
        if (fp != nullptr) {
            const int e = errno;
            char stale[192];
            (void)stream_lookup(fp, stale, true);  // a stream closed behind our back
            errno = e;
        }
        return fp;
    }
    if (p.state == Path::kTooLong) return with_errno(static_cast<FILE *>(nullptr), ENAMETOOLONG);
    const int flags = mode ? flags_of_mode(mode) : 0;
    if (const int e = fault(c, "open", p.gw)) {
        Event(c, "open").f(p.gw).hex(static_cast<unsigned>(flags)).emit();
        return with_errno(static_cast<FILE *>(nullptr), e);
    }
    errno = c.saved_errno;
    FILE *fp = real(p.use, mode);
    const int e = errno;
    if (fp != nullptr) {
        // Only streams that can write go into the table, so a scripted close fault acts on those
        // and not on a stream opened for reading.
        if ((flags & O_ACCMODE) != O_RDONLY) stream_remember(fp, p.gw);
        Event(c, "open").f(p.gw).hex(static_cast<unsigned>(flags)).emit();
    }
    return with_errno(fp, e);
}

// A call that takes one path and otherwise passes through.
#define PATH_CALL(real_expr_with_use)                                                  \
    Ctx c;                                                                             \
    Path p;                                                                            \
    translate(c, path, p);                                                             \
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);                \
    const char *use = p.use;                                                           \
    errno = c.saved_errno;                                                             \
    return real_expr_with_use;

// The same for calls with a directory descriptor. Both macros form the whole function body and
// rely on parameters called `path` and `dirfd`; the expression passed in uses `use` where the path
// goes. These calls leave no event.
#define PATH_CALL_AT(real_expr_with_use)                                               \
    Ctx c;                                                                             \
    Path p;                                                                            \
    translate_at(c, dirfd, path, p);                                                   \
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);                \
    const char *use = p.use;                                                           \
    errno = c.saved_errno;                                                             \
    return real_expr_with_use;

// ---------------------------------------------------------------- glob

// Takes the sandbox root off the front of every result it added.
void strip_results(const Ctx &c, size_t first, size_t count, char **v) {
    // The caller asked for gateway paths and must not see the sandbox: with the root /tmp/sb,
    // "/tmp/sb/proc/modules" becomes "/proc/modules".
    if (v == nullptr) return;
    for (size_t i = first; i < first + count; ++i) {
        char *s = v[i];
        // The text is moved within its block and the pointer kept, because globfree later frees
        // that same pointer. Source and target overlap, hence memmove; the added 1 takes the NUL
        // along.
        if (s != nullptr && strncmp(s, c.root, c.rootlen) == 0 && s[c.rootlen] == '/')
            memmove(s, s + c.rootlen, strlen(s + c.rootlen) + 1);
    }
}

// G is glob_t or glob64_t. Only the pattern is translated; the names found are turned back into
// gateway paths afterwards.
template <typename G, typename Real>
int do_glob(Real real, const char *pattern, int flags, int (*errfunc)(const char *, int), G *pglob) {
    Ctx c;
    Path p;
    translate(c, pattern, p);
    if (p.state == Path::kPass) {
        errno = c.saved_errno;
        return real(pattern, flags, errfunc, pglob);
    }
    if (p.state == Path::kTooLong) return with_errno(GLOB_NOMATCH, ENAMETOOLONG);
    // With GLOB_APPEND the vector already holds earlier results. Their count has to be read before
    // the real call raises it.
    const size_t before = (flags & GLOB_APPEND) ? pglob->gl_pathc : 0;
    errno = c.saved_errno;
    const int r = real(p.use, flags, errfunc, pglob);
    const int e = errno;
    if (pglob->gl_pathc > before) {
        // GLOB_DOOFFS reserves empty slots at the front that gl_pathc does not count. With 2
        // slots, 3 earlier results and a count of 5 now, the new ones are at 5 and 6.
        const size_t offs = (flags & GLOB_DOOFFS) ? pglob->gl_offs : 0;
        strip_results(c, offs + before, pglob->gl_pathc - before, pglob->gl_pathv);
    }
    return with_errno(r, e);
}

// ---------------------------------------------------------------- modules in the sandbox

bool module_file(const Ctx &c, const char *base) {
    // The star stands for the kernel version, so a module is found under whichever version
    // directory the sandbox has.
    char pattern[kPath];
    if (!join(pattern, sizeof pattern, c.root, "/lib/modules/*/", base) ||
        !join(pattern + strlen(pattern), sizeof pattern - strlen(pattern), ".ko", ""))
        return false;
    glob_t g;
    // Zeroed first, so that globfree has a valid structure to work on even when glob found
    // nothing.
    memset(&g, 0, sizeof g);
    const int r = REAL(glob)(pattern, 0, nullptr, &g);
    const bool found = r == 0 && g.gl_pathc > 0;
    REAL(globfree)(&g);
    return found;
}

// Offset of the line of `base` in the sandbox /proc/modules, -1 if none.
long module_line(const char *text, const char *base) {
    const size_t n = strlen(base);
    for (const char *p = text; p != nullptr && *p != '\0';) {
        // The name must be the whole first word of its line: "abc" does not match a line that
        // starts with "abcd".
        if (strncmp(p, base, n) == 0 && (p[n] == ' ' || p[n] == '\n' || p[n] == '\0')) return p - text;
        p = strchr(p, '\n');
        if (p != nullptr) ++p;
    }
    return -1;
}

bool module_loaded(const Ctx &c, const char *base) {
    char path[kPath];
    if (!join(path, sizeof path, c.root, "/proc/modules")) return false;
    // A missing file counts as no modules loaded; free accepts the null that slurp then returns.
    char *text = slurp(path, nullptr);
    const bool found = text != nullptr && module_line(text, base) >= 0;
    free(text);
    return found;
}

// Does not look for an existing line, so callers check module_loaded first. The fields after the
// name are fixed filler in the layout of /proc/modules.
bool module_add(const Ctx &c, const char *base) {
    char path[kPath], line[512];
    if (!join(path, sizeof path, c.root, "/proc/modules")) return false;
    const int n = snprintf(line, sizeof line, "%s 16384 0 - Live 0x00000000\n", base);
    // A name that does not fit is refused, since a cut line would list a different module.
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) return false;
    return put_file(path, line, static_cast<size_t>(n), true);
}

// Cuts the module's line out of the text and writes the file anew. False when the file is missing,
// the module is not listed or the write fails.
bool module_remove(const Ctx &c, const char *base) {
    char path[kPath];
    if (!join(path, sizeof path, c.root, "/proc/modules")) return false;
    size_t len = 0;
    char *text = slurp(path, &len);
    if (text == nullptr) return false;
    const long at = module_line(text, base);
    if (at < 0) {
        free(text);
        return false;
    }
    const char *end = strchr(text + at, '\n');
    const size_t cut_end = end ? static_cast<size_t>(end - text) + 1 : len;
    // Closes the gap, NUL included. In "a 1\nb 2\n", 8 characters long, removing "a" has `at` 0
    // and `cut_end` 4: 5 bytes move down and 8 - 4 = 4 are written.
    memmove(text + at, text + cut_end, len - cut_end + 1);
    const bool ok = put_file(path, text, len - (cut_end - static_cast<size_t>(at)), false);
    free(text);
    return ok;
}

// "name", "name.ko" or a path ending in one of them -> "name".
void module_base(const char *name, char *out, size_t n) {
    // The path goes first, then one ".ko" at the end: "/lib/modules/5.4.0/x.ko" gives "x". A name
    // too long for `out` is cut.
    const char *slash = strrchr(name, '/');
    const char *b = slash ? slash + 1 : name;
    size_t len = strlen(b);
    if (len >= 3 && strcmp(b + len - 3, ".ko") == 0) len -= 3;
    if (len >= n) len = n - 1;
    memcpy(out, b, len);
    out[len] = '\0';
}

// ---------------------------------------------------------------- commands

constexpr int kMaxTok = 32;

// Splits in place at blanks, tabs and newlines; the tokens point into `s`, which must outlive
// them. Quotes have no meaning. A token's NUL is written when the next round skips the blanks
// after it, so at the limit of 32 the last token keeps the rest of the text.
int tokenize(char *s, char **tok) {
    int n = 0;
    for (char *p = s; *p != '\0' && n < kMaxTok;) {
        while (*p == ' ' || *p == '\t' || *p == '\n') *p++ = '\0';
        if (*p == '\0') break;
        tok[n++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') ++p;
    }
    return n;
}

int emulate_ip_rename(const Ctx &c, const char *new_name, const char *old_name) {
    char from[kPath], to[kPath];
    // A slash would lead out of the directory of interfaces.
    if (strchr(new_name, '/') || strchr(old_name, '/')) return 1;
    if (!join(from, sizeof from, c.root, "/sys/class/net/", old_name) ||
        !join(to, sizeof to, c.root, "/sys/class/net/", new_name))
        return 1;
    // The target must not exist, as ip would refuse it too; a plain rename could silently replace
    // an empty directory.
    if (!host_exists(from) || host_exists(to)) return 1;
    return REAL(rename)(from, to) == 0 ? 0 : 1;
}

int emulate_echo(const Ctx &c, char **tok, int n) {
    int redir = -1;
    // The redirection must be a word of its own, as in "echo 1 > FILE"; the last one found counts.
    for (int i = 1; i < n; ++i)
        if (strcmp(tok[i], ">") == 0 || strcmp(tok[i], ">>") == 0) redir = i;
    // Without a redirection, or with nothing after it, echo succeeds and changes nothing.
    if (redir < 0 || redir + 1 >= n) return 0;
    Buf text;
    // The words are joined again by single blanks, whatever stood between them, and a newline
    // follows as from a real echo.
    for (int i = 1; i < redir; ++i) {
        if (i > 1) text.addc(' ');
        text.add(tok[i]);
    }
    text.addc('\n');
    Path p;
    translate(c, tok[redir + 1], p);
    // A target outside the gateway is reported as success but not written, so an emulated command
    // leaves the host's files alone.
    if (p.state != Path::kRedirect) return p.state == Path::kPass ? 0 : 1;
    char dir[kPath];
    memcpy(dir, p.host, strlen(p.host) + 1);
    char *slash = strrchr(dir, '/');
    if (slash != nullptr) *slash = '\0';
    struct stat st;
    if (REAL(stat)(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
    return put_file(p.host, text.c_str(), text.size(), strcmp(tok[redir], ">>") == 0) ? 0 : 1;
}

int emulate_insmod(const Ctx &c, const char *path) {
    char base[256];
    module_base(path, base, sizeof base);
    // The path has to be absolute and under /lib/modules, as it is put behind the root without
    // translation.
    if (!starts_with(path, "/lib/modules/")) return 1;
    char pattern[kPath];
    if (!join(pattern, sizeof pattern, c.root, path)) return 1;
    glob_t g;
    memset(&g, 0, sizeof g);
    // Going through glob lets the path contain a wildcard, such as a star for the kernel version,
    // which a shell would have expanded.
    const bool present = REAL(glob)(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    REAL(globfree)(&g);
    // A module that is already loaded is an error here, as with the real command; vekt_insmod
    // reports success in that case.
    if (!present || module_loaded(c, base)) return 1;
    return module_add(c, base) ? 0 : 1;
}

// The effect of one command on the sandbox; its exit status.
int emulate(const Ctx &c, const char *text, int depth = 0) {
    // tokenize writes into its input, so it works on a copy; `text` is needed unchanged further
    // down.
    Buf copy;
    copy.add(text);
    char *tok[kMaxTok];
    const int n = tokenize(const_cast<char *>(copy.c_str()), tok);
    if (n == 0) return 0;
    // The directory does not matter: "/sbin/insmod" and "insmod" are the same command.
    const char *cmd = strrchr(tok[0], '/') ? strrchr(tok[0], '/') + 1 : tok[0];
    // Two word orders are understood: "ip link set name NEW OLD" and "ip link set OLD name NEW".
    if (strcmp(cmd, "ip") == 0 && n == 6 && strcmp(tok[1], "link") == 0 && strcmp(tok[2], "set") == 0) {
        if (strcmp(tok[3], "name") == 0) return emulate_ip_rename(c, tok[4], tok[5]);
        if (strcmp(tok[4], "name") == 0) return emulate_ip_rename(c, tok[5], tok[3]);
    }
    if (strcmp(cmd, "insmod") == 0 && n >= 2) return emulate_insmod(c, tok[1]);
    if (strcmp(cmd, "rmmod") == 0 && n >= 2) {
        char base[256];
        module_base(tok[1], base, sizeof base);
        return module_remove(c, base) ? 0 : 1;
    }
    if (strcmp(cmd, "echo") == 0) return emulate_echo(c, tok, n);
    // One level of "sh -c" is followed; a nested one falls through to the end. The script is split
    // at blanks like any other command, without shell syntax other than echo's redirection.
    if (strcmp(cmd, "sh") == 0 && n >= 3 && strcmp(tok[1], "-c") == 0 && depth == 0) {
        // The script is everything after "-c" in the original text.
        const char *script = strstr(text, "-c");
        return emulate(c, script + 2, depth + 1);
    }
    // A command that is not emulated succeeds without effect, so a test only has to script the
    // ones it wants to fail.
    return 0;
}

// cmd.status.PREFIX with the longest matching prefix.
bool scripted_status(const Ctx &c, const char *text, int *status) {
    size_t best = 0;
    bool found = false;
    settings_each(c, [&](const char *k, size_t kl, const char *v, size_t vl) {
        static const char kKey[] = "cmd.status.";
        const size_t pl = sizeof kKey - 1;
        if (kl < pl || memcmp(k, kKey, pl) != 0) return false;
        const size_t n = kl - pl;
        // `found` lets an empty prefix match when nothing else has. With "ip" and "ip link" both
        // set, "ip link show" takes the status of "ip link". For equal prefixes the earlier line
        // stays.
        if (strncmp(text, k + pl, n) != 0 || (found && n <= best)) return false;
        // The value is not NUL-terminated, as the next line follows it in the buffer, so it is
        // copied out before strtol reads it.
        char num[32];
        const size_t m = vl < sizeof num - 1 ? vl : sizeof num - 1;
        memcpy(num, v, m);
        num[m] = '\0';
        *status = static_cast<int>(strtol(num, nullptr, 0));
        best = n;
        found = true;
        // Returning false keeps the search going: a longer prefix may come later in the file.
        return false;
    });
    return found;
}

int run_command(const Ctx &c, const char *text, const char *how, const char *script) {
    int status = 0;
    // A scripted status replaces the emulation altogether, so such a command changes nothing in
    // the sandbox.
    if (!scripted_status(c, text, &status)) status = emulate(c, script);
    Event(c, "command").f(text).f(how).num(status).emit();
    return status;
}

// Children that were never started: pid and exit status, until waited for.
struct FakeChild {
    // A pid of 0 marks a free slot. `status` is already in the form waitpid reports.
    pid_t pid;
    int status;
};
constexpr int kMaxChildren = 64;
FakeChild g_children[kMaxChildren];
int g_next_child = 0;
pthread_mutex_t g_child_lock = PTHREAD_MUTEX_INITIALIZER;

// Above any pid the kernel hands out (pid_max is at most 2^22).
constexpr pid_t kFakePidBase = 0x10000000;

pid_t child_add(int status) {
    pthread_mutex_lock(&g_child_lock);
    pid_t pid = -1;
    // The slot stays taken until a wait collects it. With 64 children uncollected there is no room
    // and the answer is -1.
    for (FakeChild &ch : g_children) {
        if (ch.pid == 0) {
            // The mask keeps the counter within 24 bits, so the pids run from 0x10000000 to
            // 0x10ffffff.
            ch.pid = kFakePidBase + (g_next_child++ & 0xffffff);
            ch.status = status;
            pid = ch.pid;
            break;
        }
    }
    pthread_mutex_unlock(&g_child_lock);
    return pid;
}

// A fake child matching `pid` (-1 or 0: any); removed when found.
bool child_take(pid_t pid, pid_t *found, int *status) {
    bool ok = false;
    pthread_mutex_lock(&g_child_lock);
    for (FakeChild &ch : g_children) {
        // A slot is taken and freed under one lock, so two waiting threads cannot collect the same
        // child.
        if (ch.pid != 0 && (ch.pid == pid || pid == -1 || pid == 0)) {
            *found = ch.pid;
            *status = ch.status;
            ch.pid = 0;
            ok = true;
            break;
        }
    }
    pthread_mutex_unlock(&g_child_lock);
    return ok;
}

bool child_pending(pid_t pid) {
    // Pids below the fake range are turned away before the lock, apart from -1 and 0, which may
    // mean a fake child. Waits for real children go on to the real function.
    if (pid < kFakePidBase && pid != -1 && pid != 0) return false;
    bool any = false;
    pthread_mutex_lock(&g_child_lock);
    for (const FakeChild &ch : g_children)
        if (ch.pid != 0 && (ch.pid == pid || pid <= 0)) any = true;
    pthread_mutex_unlock(&g_child_lock);
    return any;
}

// In a sandbox no process is started. The command is emulated before the call returns, and its
// status waits in the table of fake children. File actions, attributes and environment are used
// only by the real call.
template <typename Real>
int do_spawn(Real real, pid_t *pid, const char *path, const posix_spawn_file_actions_t *fa,
             const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
    Ctx c;
    if (!c.on) {
        errno = c.saved_errno;
        return real(pid, path, fa, attr, argv, envp);
    }
    Buf text;
    // The arguments are joined by single blanks, so a prefix in cmd.status is matched against the
    // command as one would type it.
    for (int i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
        if (i > 0) text.addc(' ');
        text.add(argv[i]);
    }
    if (argv == nullptr || argv[0] == nullptr) text.add(path ? path : "");
    const int status = run_command(c, text.c_str(), "spawn", text.c_str());
    // waitpid puts the exit code in the second byte: status 1 is stored as 256, from which
    // WEXITSTATUS gives 1 again.
    const pid_t child = child_add((status & 0xff) << 8);
    // posix_spawn returns the error number itself, so EAGAIN is the return value and errno keeps
    // the caller's value.
    if (child < 0) return with_errno(EAGAIN, c.saved_errno);
    if (pid != nullptr) *pid = child;
    return with_errno(0, c.saved_errno);
}

// ---------------------------------------------------------------- fake drivers

uint32_t record_size(uint32_t request) {
    // Two requests have sizes of their own. For the others, bits 16 to 28 of the request number
    // hold the size: 0x00100000 stands for 16 bytes.
    if (request == OFL_CMD_EXIT) return OFL_EXIT_BUF_SIZE;
    if (request == KVO_CMD_GET_COUNTERS) return sizeof(KVOCounters_t);
    return (request >> 16) & 0x1fffu;
}

// The driver's answer; fills the record for the read requests.
int ofl_answer(const Ctx &c, uint32_t request, void *arg, int *err) {
    if (request == OFL_CMD_GET_MAX_ENTRIES) {
        // The setting overwrites this text when it is there; otherwise the default remains.
        char v[128] = "4096 2048 512 1024";
        (void)setting(c, "ofl.max", v, sizeof v);
        long m[4] = {4096, 2048, 512, 1024};
        char *p = v;
        // Numbers that are missing at the end keep their default: "8192" alone gives 8192 2048 512
        // 1024.
        for (long &x : m) {
            char *end = nullptr;
            const long n = strtol(p, &end, 0);
            if (end == p) break;
            x = n;
            p = end;
        }
        if (arg == nullptr) return (*err = EFAULT), -1;
        OFLMaxEntries_t *r = static_cast<OFLMaxEntries_t *>(arg);
        r->nMaxLanEntries = static_cast<int32_t>(m[0]);
        r->nMaxWanEntries = static_cast<int32_t>(m[1]);
        r->nMaxMcastEntries = static_cast<int32_t>(m[2]);
        r->nMaxBrEntries = static_cast<int32_t>(m[3]);
        return 0;
    }
    if (request == OFL_CMD_GET_PORTID) {
        if (arg == nullptr) return (*err = EFAULT), -1;
        OFLPortId_t *r = static_cast<OFLPortId_t *>(arg);
        // The name may fill its field without a NUL, so the copy is one byte longer and terminated
        // here.
        char name[sizeof r->caIntfName + 1];
        memcpy(name, r->caIntfName, sizeof r->caIntfName);
        name[sizeof r->caIntfName] = '\0';
        long id = 0;
        char key[64];
        // An interface without a scripted id is unknown to the driver; the record is then left as
        // it came.
        if (!join(key, sizeof key, "ofl.portid.", name) || !setting_long(c, key, &id)) return (*err = ENODEV), -1;
        r->nPortId = static_cast<int32_t>(id);
        return 0;
    }
    switch (request) {
    case OFL_CMD_INIT:
    case OFL_CMD_EXIT:
    case OFL_CMD_ENABLE:
    case OFL_CMD_ADD_LAN_IF:
    case OFL_CMD_ADD_WAN_IF:
    case OFL_CMD_DEL_LAN_IF:
    case OFL_CMD_DEL_WAN_IF:
    case OFL_CMD_ADD_VLAN_RANGE:
    case OFL_CMD_SET_BRIDGE_ACCEL:
        // The driver copies the record in; without one it faults, as a kernel would.
        if (arg == nullptr && record_size(request) > 0) return (*err = EFAULT), -1;
        return 0;
    // ENOTTY is what a kernel driver answers to a request it does not know.
    default: return (*err = ENOTTY), -1;
    }
}

// Requests the fake drivers know; only their records are read.
bool known_request(FdKind kind, uint32_t req) {
    // Decides whether fake_ioctl may copy the record for the event. The list has to keep step with
    // ofl_answer: a request added only there would be answered, but logged without its data.
    if (kind != kOfl) return req == KVO_CMD_GET_COUNTERS;
    switch (req) {
    case OFL_CMD_INIT: case OFL_CMD_EXIT: case OFL_CMD_ENABLE: case OFL_CMD_ADD_LAN_IF:
    case OFL_CMD_ADD_WAN_IF: case OFL_CMD_DEL_LAN_IF: case OFL_CMD_DEL_WAN_IF:
    case OFL_CMD_ADD_VLAN_RANGE: case OFL_CMD_SET_BRIDGE_ACCEL: case OFL_CMD_GET_MAX_ENTRIES:
    case OFL_CMD_GET_PORTID: return true;
    default: return false;
    }
}

int kvo_answer(const Ctx &c, uint32_t request, void *arg, int *err) {
    if (request != KVO_CMD_GET_COUNTERS) return (*err = ENOTTY), -1;
    // Checked before the record is touched, so a null pointer gives an error as from a kernel and
    // not a crash.
    if (arg == nullptr) return (*err = EFAULT), -1;
    KVOCounters_t *r = static_cast<KVOCounters_t *>(arg);
    char v[1024];
    const bool scripted = setting(c, "kvo.counters", v, sizeof v);
    char *p = v;
    for (size_t i = 0; i < 18; ++i) {
        // Counter i lies at offset 8 + 8 * i, and its default is 0x1000 plus that offset: 0x1008
        // for the first, 0x1010 for the second. A value read from the wrong place therefore shows
        // where it came from.
        uint64_t x = 0x1000u + 8u + 8u * i;
        if (scripted) {
            char *end = nullptr;
            const unsigned long long n = strtoull(p, &end, 0);
            // When the text runs out strtoull consumes nothing, here and in the rounds that
            // follow, so the remaining counters keep their defaults.
            if (end != p) x = n;
            p = end;
        }
        r->aullCounters[i] = x;
    }
    return 0;
}

// With a descriptor of a fake device; `info` is its entry.
int fake_ioctl(const Ctx &c, const FdInfo &info, unsigned long request, void *arg) {
    // Cut to 32 bits, so a request number that was sign-extended on its way through a long still
    // compares equal.
    const uint32_t req = static_cast<uint32_t>(request);
    // An unknown request's size field says nothing about the caller's buffer.
    const size_t size = arg && known_request(info.kind, req) ? record_size(req) : 0;
    // The record as the library sent it, before the driver writes into it.
    char stack[4096];
    // Records up to 4096 bytes stay on the stack. If the heap block for a larger one cannot be
    // had, the event goes out without data and the request is still answered.
    char *copy = size <= sizeof stack ? stack : static_cast<char *>(malloc(size));
    const size_t copied = copy ? size : 0;
    if (copied > 0) memcpy(copy, arg, copied);
    int err = 0;
    long scripted = 0;
    char key[64];
    snprintf(key, sizeof key, "ioctl.result.0x%08x", req);
    int result;
    // A scripted result takes the place of the driver's own. When it is not negative, the read
    // requests still fill the record, because a caller that sees success will use it.
    if (setting_long(c, key, &scripted)) {
        result = static_cast<int>(scripted);
        if (result < 0) err = EINVAL;
        else if (info.kind == kOfl && (req == OFL_CMD_GET_MAX_ENTRIES || req == OFL_CMD_GET_PORTID)) {
            int ignored = 0;
            (void)ofl_answer(c, req, arg, &ignored);
        } else if (info.kind == kKvo && req == KVO_CMD_GET_COUNTERS) {
            int ignored = 0;
            (void)kvo_answer(c, req, arg, &ignored);
        }
    } else {
        result = info.kind == kOfl ? ofl_answer(c, req, arg, &err) : kvo_answer(c, req, arg, &err);
    }
    // As with a real ioctl, a failure is -1 and the reason is in errno, whatever negative number
    // was scripted.
    if (result < 0) result = -1;
    // The data is the copy from before the answer, the number is the result after it.
    Event(c, "ioctl").f(info.kind == kOfl ? "qel_ofl" : "kvoevent").hex32(req).num(result).emit(copy, copied);
    if (copy != stack) free(copy);
    return with_errno(result, result < 0 ? err : c.saved_errno);
}

// ---------------------------------------------------------------- sleeps and the clock

void record_sleep(const Ctx &c, long long us) { Event(c, "sleep").num(static_cast<long>(us)).emit(); }

bool real_sleeps(const Ctx &c) {
    // The value has to be exactly "1"; without the setting sleeps return at once.
    char v[8];
    return setting(c, "sleep.real", v, sizeof v) && strcmp(v, "1") == 0;
}

// The next scripted clock value; false when there is none left.
bool scripted_clock(const Ctx &c, long long *sec, long long *usec) {
    char v[4096];
    if (!setting(c, "clock", v, sizeof v)) return false;
    // The number of values used so far is kept in a file, so the processes of one sandbox work
    // through the same list.
    char counter[kPath];
    if (!join(counter, sizeof counter, c.root, "/.sim/clock_used")) return false;
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // Held from reading the counter to writing it back, so two threads of this process do not get
    // the same value.
    pthread_mutex_lock(&lock);
    long used = 0;
    // Without the file nothing has been used yet; set_setting deletes it when the clock is set
    // anew.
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
    // Once the list is used up the answer is false and the caller asks the real clock.
    if (used < n) {
        const char *s = tok[used];
        *sec = strtoll(s, nullptr, 10);
        *usec = 0;
        if (const char *dot = strchr(s, '.')) {
            long long u = 0;
            int digits = 0;
            // The digits are padded to six, so the fraction is in microseconds: "12.5" gives 5 and
            // then 500000. Digits after the sixth are ignored.
            for (const char *d = dot + 1; *d >= '0' && *d <= '9' && digits < 6; ++d, ++digits) u = u * 10 + (*d - '0');
            for (; digits < 6; ++digits) u *= 10;
            *usec = u;
        }
        char t[32];
        const int len = snprintf(t, sizeof t, "%ld\n", used + 1);
        (void)put_file(counter, t, static_cast<size_t>(len), false);
        ok = true;
    }
    pthread_mutex_unlock(&lock);
    return ok;
}

// ---------------------------------------------------------------- syslog

void do_vsyslog(int pri, int flag, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
// Formats the message and records it as an event; in a sandbox nothing reaches the real system
// log. A negative `flag` stands for the plain vsyslog, other values are passed to the fortified
// form.
void do_vsyslog(int pri, int flag, const char *fmt, va_list ap) {
    Ctx c;
    if (!c.on) {
        errno = c.saved_errno;
        if (flag < 0)
            REAL(vsyslog)(pri, fmt, ap);
        else
            REAL(__vsyslog_chk)(pri, flag, fmt, ap);
        return;
    }
    char stack[2048];
    va_list copy;
    // The first pass uses up a copy, because `ap` may be needed for a second one.
    va_copy(copy, ap);
    errno = c.saved_errno;  // for %m
    const int n = vsnprintf(stack, sizeof stack, fmt, copy);
    va_end(copy);
    if (n < 0) {
        errno = c.saved_errno;
        return;
    }
    char *text = stack;
    // A message of 2048 characters or more is formatted again in a block of the right size. If
    // that cannot be had, the cut text is recorded.
    if (static_cast<size_t>(n) >= sizeof stack) {
        text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (text != nullptr) {
            errno = c.saved_errno;
            (void)vsnprintf(text, static_cast<size_t>(n) + 1, fmt, ap);
        } else {
            text = stack;
        }
    }
    Event(c, "syslog").num(pri).f(text).emit();
    if (text != stack) free(text);
    errno = c.saved_errno;
}

// ---------------------------------------------------------------- libvekt list

struct IfEntrySpec {
    char name[64], type[64], flag[64];
};

// The block is zeroed, so its texts are empty and its link is null until build_list sets them.
char *entry_new() { return static_cast<char *>(calloc(1, VEKT_IF_ENTRY_SIZE)); }

// Links point at the link field of the next entry, not at its start; going back to the entry means
// subtracting VEKT_IF_LINK_OFFSET.
char **link_of(char *entry) { return reinterpret_cast<char **>(entry + VEKT_IF_LINK_OFFSET); }

void copy_text(char *dst, size_t room, const char *src) {
    // Text that is too long is cut, so the field is NUL-terminated in any case.
    const size_t n = strnlen(src, room - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The head and one entry per "NAME TYPE FLAG" of `entries`, circularly linked.
char *build_list(const char *entries) {
    char *head = entry_new();
    if (head == nullptr) return nullptr;
    // The head starts out linked to itself, which is an empty list. Each round hangs a new entry
    // on the tail and links it back to the head, so the ring is closed after each step and stays
    // valid if memory runs out halfway.
    char **tail = link_of(head);
    *tail = reinterpret_cast<char *>(tail);
    Buf copy;
    copy.add(entries);
    char *save = nullptr;
    for (char *item = strtok_r(const_cast<char *>(copy.c_str()), ";", &save); item != nullptr;
         item = strtok_r(nullptr, ";", &save)) {
        char *tok[kMaxTok];
        const int n = tokenize(item, tok);
        // An entry of nothing but blanks is skipped.
        if (n == 0) continue;
        char *e = entry_new();
        if (e == nullptr) break;
        copy_text(e + VEKT_IF_NAME_OFFSET, VEKT_IF_TYPE_OFFSET - VEKT_IF_NAME_OFFSET, tok[0]);
        // The room of a field is the distance to the next one. Words that are missing leave their
        // field empty.
        copy_text(e + VEKT_IF_TYPE_OFFSET, VEKT_IF_FLAG_OFFSET - VEKT_IF_TYPE_OFFSET, n > 1 ? tok[1] : "");
        copy_text(e + VEKT_IF_FLAG_OFFSET, VEKT_IF_LINK_OFFSET - VEKT_IF_FLAG_OFFSET, n > 2 ? tok[2] : "");
        *tail = reinterpret_cast<char *>(link_of(e));
        tail = link_of(e);
        *tail = reinterpret_cast<char *>(link_of(head));
    }
    return head;
}

void free_list(char *head) {
    char *link = *link_of(head);
    // The walk ends when it is back at the head's link field. That address is the end mark, so the
    // head is freed last.
    while (link != reinterpret_cast<char *>(link_of(head))) {
        char *entry = link - VEKT_IF_LINK_OFFSET;
        // The next link is read before the entry that holds it is freed.
        link = *reinterpret_cast<char **>(link);
        free(entry);
    }
    free(head);
}

}  // namespace

// ==================================================================== the C library

extern "C" {

// The mode argument is there only when the flags create a file.
#define DORN_OPEN_WRAPPER(name, params, real, dirfd)                 \
    int name(params, int flags, ...) {                                \
        mode_t mode = 0;                                              \
        if (open_needs_mode(flags)) {                                 \
            va_list ap;                                               \
            va_start(ap, flags);                                      \
            mode = static_cast<mode_t>(va_arg(ap, int));              \
            va_end(ap);                                               \
        }                                                             \
        return do_openat(real, dirfd, path, flags, mode);             \
    }
// A comma written directly in a macro argument would split it in two, so it goes in by name and
// appears after the arguments are separated.
#define DORN_COMMA ,
DORN_OPEN_WRAPPER(open, const char *path, real_openat, AT_FDCWD)
DORN_OPEN_WRAPPER(open64, const char *path, real_openat64, AT_FDCWD)
DORN_OPEN_WRAPPER(openat, int dirfd DORN_COMMA const char *path, real_openat, dirfd)
DORN_OPEN_WRAPPER(openat64, int dirfd DORN_COMMA const char *path, real_openat64, dirfd)
#undef DORN_COMMA
#undef DORN_OPEN_WRAPPER

int __open_2(const char *path, int flags) { return do_openat(real_openat, AT_FDCWD, path, flags, 0); }
int __open64_2(const char *path, int flags) { return do_openat(real_openat64, AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char *path, int flags) { return do_openat(real_openat, dirfd, path, flags, 0); }
int __openat64_2(int dirfd, const char *path, int flags) { return do_openat(real_openat64, dirfd, path, flags, 0); }

// creat is an open with fixed flags and appears in the events as such.
int creat(const char *path, mode_t mode) {
    return do_openat(real_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
int creat64(const char *path, mode_t mode) {
    return do_openat(real_openat64, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE *fopen(const char *path, const char *mode) { return do_fopen(REAL(fopen), path, mode); }
FILE *fopen64(const char *path, const char *mode) { return do_fopen(REAL(fopen64), path, mode); }

// For these checks and the stat family below only the path changes; they leave no event and have
// no scripted faults.
int access(const char *path, int mode) __THROW { PATH_CALL(REAL(access)(use, mode)) }
int euidaccess(const char *path, int mode) __THROW { PATH_CALL(REAL(euidaccess)(use, mode)) }
int eaccess(const char *path, int mode) __THROW { PATH_CALL(REAL(eaccess)(use, mode)) }
int faccessat(int dirfd, const char *path, int mode, int flags) __THROW {
    PATH_CALL_AT(REAL(faccessat)(dirfd, use, mode, flags))
}

int stat(const char *path, struct stat *st) __THROW { PATH_CALL(REAL(stat)(use, st)) }
int lstat(const char *path, struct stat *st) __THROW { PATH_CALL(REAL(lstat)(use, st)) }
int stat64(const char *path, struct stat64 *st) __THROW { PATH_CALL(REAL(stat64)(use, st)) }
int lstat64(const char *path, struct stat64 *st) __THROW { PATH_CALL(REAL(lstat64)(use, st)) }
int fstatat(int dirfd, const char *path, struct stat *st, int flags) __THROW {
    PATH_CALL_AT(REAL(fstatat)(dirfd, use, st, flags))
}
int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) __THROW {
    PATH_CALL_AT(REAL(fstatat64)(dirfd, use, st, flags))
}
int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *st) __THROW {
    PATH_CALL_AT(REAL(statx)(dirfd, use, flags, mask, st))
}

// Pre-2.33 names, still exported by some targets; looked up only when used.
int __xstat(int ver, const char *path, struct stat *st) {
    // The target's C library may not have this name in any version. The check comes before the
    // call, which would otherwise go through a null pointer.
    if (REAL(__xstat) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL(REAL(__xstat)(ver, use, st))
}
int __lxstat(int ver, const char *path, struct stat *st) {
    if (REAL(__lxstat) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL(REAL(__lxstat)(ver, use, st))
}
int __xstat64(int ver, const char *path, struct stat64 *st) {
    if (REAL(__xstat64) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL(REAL(__xstat64)(ver, use, st))
}
int __lxstat64(int ver, const char *path, struct stat64 *st) {
    if (REAL(__lxstat64) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL(REAL(__lxstat64)(ver, use, st))
}
int __fxstatat(int ver, int dirfd, const char *path, struct stat *st, int flags) {
    if (REAL(__fxstatat) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL_AT(REAL(__fxstatat)(ver, dirfd, use, st, flags))
}
int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st, int flags) {
    if (REAL(__fxstatat64) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL_AT(REAL(__fxstatat64)(ver, dirfd, use, st, flags))
}

// Written out because the macro returns -1 on a path that is too long, while this call must return
// a null pointer.
DIR *opendir(const char *path) {
    Ctx c;
    Path p;
    translate(c, path, p);
    if (p.state == Path::kTooLong) return with_errno(static_cast<DIR *>(nullptr), ENAMETOOLONG);
    errno = c.saved_errno;
    return REAL(opendir)(p.use);
}

int mkdir(const char *path, mode_t mode) __THROW { PATH_CALL(REAL(mkdir)(use, mode)) }
int rmdir(const char *path) __THROW { PATH_CALL(REAL(rmdir)(use)) }

int glob(const char *pattern, int flags, int (*errfunc)(const char *, int), glob_t *pglob) __THROW {
    return do_glob(REAL(glob), pattern, flags, errfunc, pglob);
}
int glob64(const char *pattern, int flags, int (*errfunc)(const char *, int), glob64_t *pglob) __THROW {
    return do_glob(REAL(glob64), pattern, flags, errfunc, pglob);
}

// A node is a regular file in the sandbox; its mode and number go to the events.
static int do_mknodat(const Ctx &c, int dirfd, const char *path, mode_t mode, dev_t dev, bool at) {
    // The context comes from the wrapper. A Ctx made here as well would be a nested one and
    // therefore off, and the path would pass untranslated.
    Path p;
    translate_at(c, at ? dirfd : AT_FDCWD, path, p);
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    if (p.state == Path::kPass) {
        errno = c.saved_errno;
        return at ? REAL(mknodat)(dirfd, path, mode, dev) : REAL(mknod)(path, mode, dev);
    }
    // O_EXCL gives EEXIST for a name that is already there, as mknod does. Creating a plain file
    // needs no privileges, unlike a device node.
    const int fd = REAL(openat)(at ? dirfd : AT_FDCWD, p.use, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int e = errno;
    const int result = fd >= 0 ? 0 : -1;
    if (fd >= 0) REAL(close)(fd);
    // Recorded whether or not it worked; the result is the last field.
    Event(c, "mknod").f(p.gw).hex(mode).hex(static_cast<unsigned long>(dev)).num(result).emit();
    return with_errno(result, result == 0 ? c.saved_errno : e);
}

int mknod(const char *path, mode_t mode, dev_t dev) __THROW {
    Ctx c;
    return do_mknodat(c, AT_FDCWD, path, mode, dev, false);
}
int mknodat(int dirfd, const char *path, mode_t mode, dev_t dev) __THROW {
    Ctx c;
    return do_mknodat(c, dirfd, path, mode, dev, true);
}
int __xmknod(int ver, const char *path, mode_t mode, dev_t *dev) {
    Ctx c;
    // Calls that do not concern the sandbox go to the old entry point with its version argument,
    // which do_mknodat does not have.
    if (!c.on || !is_gateway(c, path)) {
        if (REAL(__xmknod) == nullptr) return with_errno(-1, ENOSYS);
        errno = c.saved_errno;
        return REAL(__xmknod)(ver, path, mode, dev);
    }
    // The old interface passes the device number by pointer; null is read as 0.
    return do_mknodat(c, AT_FDCWD, path, mode, dev ? *dev : 0, false);
}
int __xmknodat(int ver, int dirfd, const char *path, mode_t mode, dev_t *dev) {
    Ctx c;
    // With a sandbox on, a path outside the gateway still reaches the real mknodat, by way of
    // do_mknodat.
    if (!c.on) {
        if (REAL(__xmknodat) == nullptr) return with_errno(-1, ENOSYS);
        errno = c.saved_errno;
        return REAL(__xmknodat)(ver, dirfd, path, mode, dev);
    }
    return do_mknodat(c, dirfd, path, mode, dev ? *dev : 0, true);
}

// Each end is translated on its own, so a file can be moved between the host and the sandbox. `at`
// tells which real function the caller meant.
static int do_rename(int olddir, const char *from, int newdir, const char *to, bool at) {
    Ctx c;
    Path a, b;
    translate_at(c, olddir, from, a);
    translate_at(c, newdir, to, b);
    if (a.state == Path::kTooLong || b.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    if (a.state == Path::kPass && b.state == Path::kPass) {
        errno = c.saved_errno;
        return at ? REAL(renameat)(olddir, from, newdir, to) : REAL(rename)(from, to);
    }
    // An end outside the gateway appears in the event as the caller wrote it.
    const char *gw_from = a.gw ? a.gw : from;
    const char *gw_to = b.gw ? b.gw : to;
    // The fault is looked up by the target alone. It strikes before the real call, so the source
    // stays where it was.
    if (b.gw != nullptr) {
        if (const int e = fault(c, "rename", b.gw)) {
            Event(c, "rename").f(gw_from).f(gw_to).emit();
            return with_errno(-1, e);
        }
    }
    errno = c.saved_errno;
    const int r = at ? REAL(renameat)(olddir, a.use, newdir, b.use) : REAL(rename)(a.use, b.use);
    const int e = errno;
    // Written whether the rename worked or not; the event carries no result.
    Event(c, "rename").f(gw_from).f(gw_to).emit();
    return with_errno(r, e);
}

int rename(const char *from, const char *to) __THROW { return do_rename(AT_FDCWD, from, AT_FDCWD, to, false); }
int renameat(int olddir, const char *from, int newdir, const char *to) __THROW {
    return do_rename(olddir, from, newdir, to, true);
}

// `how` selects the real function: 0 for unlink, 1 for remove, otherwise unlinkat with its flags.
static int do_unlink(int dirfd, const char *path, int flags, int how) {
    Ctx c;
    Path p;
    translate_at(c, dirfd, path, p);
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    errno = c.saved_errno;
    int r;
    if (how == 0)
        r = REAL(unlink)(p.use);
    else if (how == 1)
        r = REAL(remove)(p.use);
    else
        r = REAL(unlinkat)(dirfd, p.use, flags);
    // A path outside the gateway leaves no event, and errno is as the real call left it.
    if (p.state == Path::kPass) return r;
    const int e = errno;
    Event(c, "unlink").f(p.gw).emit();
    return with_errno(r, e);
}

int unlink(const char *path) __THROW { return do_unlink(AT_FDCWD, path, 0, 0); }
int remove(const char *path) __THROW { return do_unlink(AT_FDCWD, path, 0, 1); }
int unlinkat(int dirfd, const char *path, int flags) __THROW { return do_unlink(dirfd, path, flags, 2); }

ssize_t write(int fd, const void *buf, size_t n) {
    Ctx c;
    FdInfo info;
    // Descriptors the shim does not know, and those of the two devices, are written directly and
    // leave no event.
    if (!c.on || !fd_lookup(fd, &info) || info.kind != kFile) {
        errno = c.saved_errno;
        return REAL(write)(fd, buf, n);
    }
    // Nothing is written and no event appears, so the events show only what reached the file.
    if (const int e = fault(c, "write", info.gw)) return with_errno(static_cast<ssize_t>(-1), e);
    errno = c.saved_errno;
    const ssize_t r = REAL(write)(fd, buf, n);
    const int e = errno;
    // After a short write only the bytes really stored are recorded.
    if (r >= 0) Event(c, "write").f(info.gw).emit(buf, static_cast<size_t>(r));
    return with_errno(r, e);
}

static int do_sync(int fd, bool data_only) {
    Ctx c;
    FdInfo info;
    if (c.on && fd_lookup(fd, &info) && info.kind == kFile) {
        // fdatasync shares the key fault.fsync. with fsync. On a scripted fault the real call is
        // left out.
        if (const int e = fault(c, "fsync", info.gw)) return with_errno(-1, e);
    }
    errno = c.saved_errno;
    return data_only ? REAL(fdatasync)(fd) : REAL(fsync)(fd);
}

int fsync(int fd) { return do_sync(fd, false); }
int fdatasync(int fd) { return do_sync(fd, true); }

int close(int fd) {
    Ctx c;
    FdInfo info;
    // The entry has to be read while the descriptor is open, as the lookup checks it with fstat.
    const bool known = fd_lookup(fd, &info);
    // Forgotten before the real close: afterwards another thread may get the same number from an
    // open, and its new entry would be wiped.
    fd_forget(fd);
    errno = c.saved_errno;
    const int r = REAL(close)(fd);
    // The fault is reported after the real close, so the descriptor is gone although the caller
    // sees -1.
    if (r == 0 && c.on && known && info.kind == kFile) {
        if (const int e = fault(c, "close", info.gw)) return with_errno(-1, e);
        errno = c.saved_errno;
    }
    return r;
}

int dup(int fd) __THROW {
    Ctx c;
    const int r = REAL(dup)(fd);
    const int e = errno;
    // Run for each new number, also when `fd` is unknown, because that clears an old entry under
    // `r`.
    if (r >= 0) fd_copy(fd, r);
    return with_errno(r, r >= 0 ? c.saved_errno : e);
}

int dup2(int fd, int to) __THROW {
    Ctx c;
    const int r = REAL(dup2)(fd, to);
    const int e = errno;
    // dup2 closes the old `to` without a call to close, so its entry is overwritten here. With
    // equal numbers nothing changed.
    if (r >= 0 && fd != to) fd_copy(fd, r);
    return with_errno(r, r >= 0 ? c.saved_errno : e);
}

int dup3(int fd, int to, int flags) __THROW {
    Ctx c;
    const int r = REAL(dup3)(fd, to, flags);
    const int e = errno;
    // No test for equal numbers is needed, since dup3 fails with EINVAL on them.
    if (r >= 0) fd_copy(fd, r);
    return with_errno(r, r >= 0 ? c.saved_errno : e);
}

// `arg` goes through as unsigned long, which holds an int as well as a pointer for the commands
// that take one. `real` may be null for the variants a target lacks.
static int do_fcntl(int (*real)(int, int, ...), int fd, int cmd, unsigned long arg) {
    Ctx c;
    if (real == nullptr) return with_errno(-1, ENOSYS);
    errno = c.saved_errno;
    const int r = real(fd, cmd, arg);
    // These two commands make a new descriptor, as dup does; the others leave the table alone.
    if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)) {
        const int e = errno;
        fd_copy(fd, r);
        errno = e;
    }
    return r;
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    return do_fcntl(REAL(fcntl), fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    return do_fcntl(REAL(fcntl64), fd, cmd, arg);
}

int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    Ctx c;
    FdInfo info;
    // Only descriptors of the two devices are answered here. Files in the sandbox and unknown
    // descriptors go to the real ioctl.
    if (c.on && fd_lookup(fd, &info) && info.kind != kFile) return fake_ioctl(c, info, request, arg);
    errno = c.saved_errno;
    return REAL(ioctl)(fd, request, arg);
}

// Writes through streams on gateway paths: recorded, and failed on request.
size_t fwrite(const void *ptr, size_t size, size_t n, FILE *fp) {
    Ctx c;
    char gw[192];
    if (!c.on || !stream_lookup(fp, gw)) {
        errno = c.saved_errno;
        return REAL(fwrite)(ptr, size, n, fp);
    }
    // Zero items written is how fwrite reports a failure; the stream itself is not touched.
    if (const int e = fault(c, "write", gw)) return with_errno(static_cast<size_t>(0), e);
    errno = c.saved_errno;
    const size_t r = REAL(fwrite)(ptr, size, n, fp);
    const int e = errno;
    // The result counts items, the event needs bytes: 3 items of 4 bytes give 12.
    Event(c, "write").f(gw).emit(ptr, r * size);
    return with_errno(r, e);
}

int fputs(const char *s, FILE *fp) {
    Ctx c;
    char gw[192];
    if (!c.on || !stream_lookup(fp, gw)) {
        errno = c.saved_errno;
        return REAL(fputs)(s, fp);
    }
    // Returns before the real call, so nothing enters the stream's buffer and there is no event.
    if (const int e = fault(c, "write", gw)) return with_errno(EOF, e);
    errno = c.saved_errno;
    const int r = REAL(fputs)(s, fp);
    const int e = errno;
    if (r >= 0) Event(c, "write").f(gw).emit(s, strlen(s));
    return with_errno(r, e);
}

static int do_vfprintf(FILE *fp, int flag, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
// Serves the four printf forms. For a tracked stream the text is formatted first and then written
// as one block, so that the event can hold the exact bytes. A negative `flag` again means the
// plain form.
static int do_vfprintf(FILE *fp, int flag, const char *fmt, va_list ap) {
    Ctx c;
    char gw[192];
    if (!c.on || !stream_lookup(fp, gw)) {
        errno = c.saved_errno;
        return flag < 0 ? REAL(vfprintf)(fp, fmt, ap) : REAL(__vfprintf_chk)(fp, flag, fmt, ap);
    }
    if (const int e = fault(c, "write", gw)) return with_errno(-1, e);
    char *text = nullptr;
    errno = c.saved_errno;
    const int n = vasprintf(&text, fmt, ap);
    if (n < 0) return with_errno(-1, ENOMEM);
    const size_t w = REAL(fwrite)(text, 1, static_cast<size_t>(n), fp);
    const int e = errno;
    Event(c, "write").f(gw).emit(text, w);
    free(text);
    // printf reports either the full count or an error, so a partial write becomes -1. The event
    // still shows the part that went in.
    return with_errno(w == static_cast<size_t>(n) ? n : -1, e);
}

int vfprintf(FILE *fp, const char *fmt, va_list ap) { return do_vfprintf(fp, -1, fmt, ap); }
int fprintf(FILE *fp, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = do_vfprintf(fp, -1, fmt, ap);
    va_end(ap);
    return r;
}
int __vfprintf_chk(FILE *fp, int flag, const char *fmt, va_list ap) { return do_vfprintf(fp, flag, fmt, ap); }
int __fprintf_chk(FILE *fp, int flag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int r = do_vfprintf(fp, flag, fmt, ap);
    va_end(ap);
    return r;
}

int fclose(FILE *fp) {
    Ctx c;
    char gw[192];
    // Looked up and forgotten in one step, before the real fclose: afterwards the same address may
    // belong to a new stream of another thread.
    const bool known = stream_lookup(fp, gw, true);
    errno = c.saved_errno;
    const int r = REAL(fclose)(fp);
    // As with close, the stream is really closed even when a scripted fault makes the caller see
    // EOF.
    if (r == 0 && c.on && known) {
        if (const int e = fault(c, "close", gw)) return with_errno(EOF, e);
        errno = c.saved_errno;
    }
    return r;
}

// ---------------------------------------------------------------- commands

int system(const char *command) {
    Ctx c;
    if (!c.on) {
        errno = c.saved_errno;
        return REAL(system)(command);
    }
    // A null command asks whether there is a shell; a non-zero answer means yes.
    if (command == nullptr) return with_errno(1, c.saved_errno);
    const int status = run_command(c, command, "system", command);
    // Put into the form of a wait status, as system returns it: exit code 3 becomes 768.
    return with_errno((status & 0xff) << 8, c.saved_errno);
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *fa, const posix_spawnattr_t *attr,
                char *const argv[], char *const envp[]) {
    return do_spawn(REAL(posix_spawn), pid, path, fa, attr, argv, envp);
}

int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *fa, const posix_spawnattr_t *attr,
                 char *const argv[], char *const envp[]) {
    return do_spawn(REAL(posix_spawnp), pid, file, fa, attr, argv, envp);
}

// A matching fake child is returned at once, whatever the options say, since it has already
// finished. For -1 and 0 fake children come before real ones.
pid_t waitpid(pid_t pid, int *status, int options) {
    Ctx c;
    pid_t found = 0;
    int st = 0;
    // Another thread may collect the child between the two calls; child_take then finds none and
    // the real function decides.
    if (child_pending(pid) && child_take(pid, &found, &st)) {
        if (status != nullptr) *status = st;
        return with_errno(found, c.saved_errno);
    }
    errno = c.saved_errno;
    return REAL(waitpid)(pid, status, options);
}

// Goes through the wrapper above, so a plain wait finds fake children as well.
pid_t wait(int *status) { return waitpid(-1, status, 0); }

pid_t wait4(pid_t pid, int *status, int options, struct rusage *usage) __THROW {
    Ctx c;
    pid_t found = 0;
    int st = 0;
    if (child_pending(pid) && child_take(pid, &found, &st)) {
        if (status != nullptr) *status = st;
        // No process ran, so there is no usage to report and the structure is zeroed.
        if (usage != nullptr) memset(usage, 0, sizeof *usage);
        return with_errno(found, c.saved_errno);
    }
    errno = c.saved_errno;
    return REAL(wait4)(pid, status, options, usage);
}

// ---------------------------------------------------------------- system log

void syslog(int pri, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    do_vsyslog(pri, -1, fmt, ap);
    va_end(ap);
}
void vsyslog(int pri, const char *fmt, va_list ap) { do_vsyslog(pri, -1, fmt, ap); }
void __syslog_chk(int pri, int flag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // A negative flag is raised to 0, because do_vsyslog takes a negative one for the plain
    // syslog.
    do_vsyslog(pri, flag < 0 ? 0 : flag, fmt, ap);
    va_end(ap);
}
void __vsyslog_chk(int pri, int flag, const char *fmt, va_list ap) { do_vsyslog(pri, flag < 0 ? 0 : flag, fmt, ap); }

// ---------------------------------------------------------------- sleeps and the clock

int usleep(useconds_t us) {
    Ctx c;
    if (!c.on) return REAL(usleep)(us);
    // Recorded before sleeping: the event tells the time asked for, also when a real sleep is
    // interrupted.
    record_sleep(c, us);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return REAL(usleep)(us);
    }
    return with_errno(0, c.saved_errno);
}

unsigned int sleep(unsigned int secs) {
    Ctx c;
    if (!c.on) return REAL(sleep)(secs);
    // Events give sleeps in microseconds, so 2 seconds are recorded as 2000000. The product is
    // formed in long long to avoid overflow.
    record_sleep(c, static_cast<long long>(secs) * 1000000);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return REAL(sleep)(secs);
    }
    // Zero means that no time was left over.
    return with_errno(0u, c.saved_errno);
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
    Ctx c;
    if (!c.on || req == nullptr) return REAL(nanosleep)(req, rem);
    // The real function may not be called at all, so the ranges it would reject are checked here.
    // A rejected sleep leaves no event.
    if (req->tv_nsec < 0 || req->tv_nsec >= 1000000000 || req->tv_sec < 0) return with_errno(-1, EINVAL);
    // 1 second and 500000000 nanoseconds are recorded as 1500000; a remainder below a microsecond
    // is dropped.
    record_sleep(c, static_cast<long long>(req->tv_sec) * 1000000 + req->tv_nsec / 1000);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return REAL(nanosleep)(req, rem);
    }
    if (rem != nullptr) *rem = timespec{0, 0};
    return with_errno(0, c.saved_errno);
}

int clock_nanosleep(clockid_t clk, int flags, const struct timespec *req, struct timespec *rem) {
    Ctx c;
    if (!c.on || req == nullptr) return REAL(clock_nanosleep)(clk, flags, req, rem);
    // This function returns the error number and leaves errno alone, unlike nanosleep.
    if (req->tv_nsec < 0 || req->tv_nsec >= 1000000000) return with_errno(EINVAL, c.saved_errno);
    long long us = static_cast<long long>(req->tv_sec) * 1000000 + req->tv_nsec / 1000;
    // An absolute deadline is recorded as the time still to go, measured on the clock the caller
    // named; a deadline that has passed counts as 0.
    if ((flags & TIMER_ABSTIME) != 0) {
        struct timespec now {};
        clock_gettime(clk, &now);
        us -= static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        if (us < 0) us = 0;
    }
    record_sleep(c, us);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return REAL(clock_nanosleep)(clk, flags, req, rem);
    }
    // The remaining time is defined for relative sleeps only, so for an absolute one `rem` is not
    // written.
    if (rem != nullptr && (flags & TIMER_ABSTIME) == 0) *rem = timespec{0, 0};
    return with_errno(0, c.saved_errno);
}

int gettimeofday(struct timeval *tv, void *tz) __THROW {
    Ctx c;
    long long sec = 0, usec = 0;
    // The null check stands before scripted_clock, because that call uses up a value from the
    // list.
    if (c.on && tv != nullptr && scripted_clock(c, &sec, &usec)) {
        tv->tv_sec = static_cast<time_t>(sec);
        tv->tv_usec = static_cast<suseconds_t>(usec);
        return with_errno(0, c.saved_errno);
    }
    errno = c.saved_errno;
    return REAL(gettimeofday)(tv, tz);
}

// ---------------------------------------------------------------- 64-bit time on 32-bit targets

#if !defined(__LP64__)
int __stat64_time64(const char *path, void *st) {
    if (REAL(__stat64_time64) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL(REAL(__stat64_time64)(use, st))
}
int __lstat64_time64(const char *path, void *st) {
    if (REAL(__lstat64_time64) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL(REAL(__lstat64_time64)(use, st))
}
int __fstatat64_time64(int dirfd, const char *path, void *st, int flags) {
    if (REAL(__fstatat64_time64) == nullptr) return with_errno(-1, ENOSYS);
    PATH_CALL_AT(REAL(__fstatat64_time64)(dirfd, use, st, flags))
}
int __glob64_time64(const char *pattern, int flags, int (*errfunc)(const char *, int), void *pglob) {
    // Without this function in the C library the answer is GLOB_NOSYS, glob's own code for not
    // implemented.
    if (REAL(__glob64_time64) == nullptr) return with_errno(GLOB_NOSYS, ENOSYS);
    // Same leading fields (count, vector, offset) as glob64_t.
    return do_glob(REAL(__glob64_time64), pattern, flags, errfunc, static_cast<glob64_t *>(pglob));
}
int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    Ctx c;
    FdInfo info;
    // The fake drivers answer before the real function is looked up, so they work even where the C
    // library lacks this name.
    if (c.on && fd_lookup(fd, &info) && info.kind != kFile) return fake_ioctl(c, info, request, arg);
    if (REAL(__ioctl_time64) == nullptr) return with_errno(-1, ENOSYS);
    errno = c.saved_errno;
    return REAL(__ioctl_time64)(fd, request, arg);
}
int __fcntl_time64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    const unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    return do_fcntl(REAL(__fcntl_time64), fd, cmd, arg);
}

struct Ts64 {
    int64_t sec;
    uint64_t nsec_word;  // 32-bit nanoseconds and padding, in either byte order
    // The cast to int32_t keeps the sign: 0xffffffff becomes -1 and is rejected by the range check
    // in __nanosleep64.
    long nsec() const { return static_cast<int32_t>(nsec_word & 0xffffffffu); }
};

int __nanosleep64(const void *req, void *rem) {
    Ctx c;
    if (!c.on || req == nullptr) return REAL(__nanosleep64)(req, rem);
    const Ts64 *t = static_cast<const Ts64 *>(req);
    if (t->nsec() < 0 || t->nsec() >= 1000000000 || t->sec < 0) return with_errno(-1, EINVAL);
    record_sleep(c, t->sec * 1000000 + t->nsec() / 1000);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return REAL(__nanosleep64)(req, rem);
    }
    // Clears the seconds and the whole second word, padding included.
    if (rem != nullptr) memset(rem, 0, sizeof(Ts64));
    return with_errno(0, c.saved_errno);
}

int __clock_nanosleep_time64(clockid_t clk, int flags, const void *req, void *rem) {
    Ctx c;
    if (!c.on || req == nullptr) return REAL(__clock_nanosleep_time64)(clk, flags, req, rem);
    const Ts64 *t = static_cast<const Ts64 *>(req);
    // Works like clock_nanosleep above, on the 64-bit layout: whole microseconds, with absolute
    // deadlines turned into the time still to go.
    long long us = t->sec * 1000000 + t->nsec() / 1000;
    if ((flags & TIMER_ABSTIME) != 0) {
        struct timespec now {};
        clock_gettime(clk, &now);
        us -= static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        if (us < 0) us = 0;
    }
    record_sleep(c, us);
    if (real_sleeps(c)) {
        errno = c.saved_errno;
        return REAL(__clock_nanosleep_time64)(clk, flags, req, rem);
    }
    if (rem != nullptr && (flags & TIMER_ABSTIME) == 0) memset(rem, 0, sizeof(Ts64));
    return with_errno(0, c.saved_errno);
}

int __gettimeofday64(void *tv, void *tz) {
    Ctx c;
    long long sec = 0, usec = 0;
    if (c.on && tv != nullptr && scripted_clock(c, &sec, &usec)) {
        // The caller's structure is two 64-bit words here, seconds and microseconds, whatever the
        // size of the native time_t.
        int64_t *t = static_cast<int64_t *>(tv);
        t[0] = sec;
        t[1] = usec;
        return with_errno(0, c.saved_errno);
    }
    errno = c.saved_errno;
    return REAL(__gettimeofday64)(tv, tz);
}

// A 32-bit readdir fails with EOVERFLOW when the host (a 64-bit kernel under
// qemu) hands out 64-bit directory offsets; a 32-bit kernel never does. So
// entries are read with readdir64 and narrowed, one buffer per stream.
namespace {
// The narrowed entry belongs to its directory stream and is overwritten by the next read of that
// stream, as readdir allows. A null `dir` marks a free slot.
struct DirBuf {
    DIR *dir;
    struct dirent ent;
};
constexpr int kMaxDirs = 32;
DirBuf g_dirs[kMaxDirs];
pthread_mutex_t g_dir_lock = PTHREAD_MUTEX_INITIALIZER;
// Used when 32 streams already have a buffer. It is shared by the further streams of one thread,
// so there a read of one overwrites the entry of another.
__thread struct dirent t_dir_spare;
}  // namespace

struct dirent *readdir(DIR *dir) {
    Ctx c;
    if (REAL(readdir64) == nullptr) return REAL(readdir)(dir);
    struct dirent64 *e = REAL(readdir64)(dir);
    // errno is left as readdir64 set it, since callers use it to tell the end of the directory
    // from an error.
    if (e == nullptr) return nullptr;
    struct dirent *out = nullptr;
    pthread_mutex_lock(&g_dir_lock);
    // The whole table is searched for this stream before a free slot is taken; otherwise a slot
    // freed further up would give the stream a second buffer.
    for (DirBuf &b : g_dirs)
        if (b.dir == dir) out = &b.ent;
    for (DirBuf &b : g_dirs) {
        if (out != nullptr) break;
        if (b.dir == nullptr) {
            b.dir = dir;
            out = &b.ent;
        }
    }
    pthread_mutex_unlock(&g_dir_lock);
    if (out == nullptr) out = &t_dir_spare;
    // The fields are copied one by one because inode and offset are narrower in this struct.
    out->d_ino = static_cast<ino_t>(e->d_ino);
    out->d_off = static_cast<off_t>(e->d_off);
    out->d_reclen = e->d_reclen;
    out->d_type = e->d_type;
    copy_text(out->d_name, sizeof out->d_name, e->d_name);
    return with_errno(out, c.saved_errno);
}

int closedir(DIR *dir) {
    // The slot is freed before the real close, after which the address may belong to a directory
    // opened by another thread.
    pthread_mutex_lock(&g_dir_lock);
    for (DirBuf &b : g_dirs)
        if (b.dir == dir) b.dir = nullptr;
    pthread_mutex_unlock(&g_dir_lock);
    return REAL(closedir)(dir);
}

pid_t __wait4_time64(pid_t pid, int *status, int options, void *usage) {
    Ctx c;
    pid_t found = 0;
    int st = 0;
    // A fake child has no resource usage, and `usage` is left unwritten in that case.
    if (child_pending(pid) && child_take(pid, &found, &st)) {
        if (status != nullptr) *status = st;
        return with_errno(found, c.saved_errno);
    }
    errno = c.saved_errno;
    return REAL(__wait4_time64)(pid, status, options, usage);
}
#endif

// ==================================================================== libvekt and libkelda

int vekt_insmod(const char *name, const char *options) {
    Ctx c;
    // Without a sandbox there is no library behind this function to pass the call to, so the
    // answer is -ENOSYS.
    if (!c.on) return with_errno(-ENOSYS, c.saved_errno);
    const char *n = name ? name : "";
    long result = 0;
    char key[512];
    // The key uses the name as it was passed, with or without ".ko". A scripted result decides
    // alone: the module is neither looked for nor added to /proc/modules.
    if (!join(key, sizeof key, "vekt.insmod.", n) || !setting_long(c, key, &result)) {
        char base[256];
        module_base(n, base, sizeof base);
        // The file has to exist even for a module that is already listed; this check comes first.
        if (!module_file(c, base))
            result = -ENOENT;
        else if (module_loaded(c, base))
            result = 0;  // already loaded counts as loaded, as with our libvekt
        else
            result = module_add(c, base) ? 0 : -EIO;
    }
    // Both the scripted and the emulated way end here, so a call in a sandbox leaves one event.
    Event(c, "insmod").f(n).f(options ? options : "").num(result).emit();
    return with_errno(static_cast<int>(result), c.saved_errno);
}

int vekt_rmmod(const char *name, int flags) {
    Ctx c;
    if (!c.on) return with_errno(-ENOSYS, c.saved_errno);
    const char *n = name ? name : "";
    long result = 0;
    char key[512];
    // As in vekt_insmod, a scripted result leaves the list of modules as it is.
    if (!join(key, sizeof key, "vekt.rmmod.", n) || !setting_long(c, key, &result)) {
        char base[256];
        module_base(n, base, sizeof base);
        // A module that is not listed gives -ENOENT. `flags` has no effect and is only recorded.
        result = module_remove(c, base) ? 0 : -ENOENT;
    }
    Event(c, "rmmod").f(n).num(flags).num(result).emit();
    return with_errno(static_cast<int>(result), c.saved_errno);
}

int vekt_getInterfaceList(VektIfList *list, int a, int b) {
    (void)a;
    (void)b;
    Ctx c;
    if (list == nullptr) return with_errno(-EINVAL, c.saved_errno);
    long result = 0;
    // Stays empty without a sandbox or without the setting; build_list then returns a head with no
    // entries.
    char entries[8192] = "";
    if (c.on) {
        if (!setting_long(c, "vekt.iflist.result", &result)) result = 0;
        // Read only when the call is to succeed; a scripted non-zero result leaves `*list` as the
        // caller had it.
        if (result == 0) (void)setting(c, "vekt.iflist", entries, sizeof entries);
    }
    if (result == 0) {
        char *head = build_list(entries);
        if (head == nullptr)
            result = -ENOMEM;
        else
            *list = reinterpret_cast<VektIfList>(head);
    }
    if (c.on) Event(c, "iflist").num(result).emit();
    return with_errno(static_cast<int>(result), c.saved_errno);
}

int vekt_deleteInterfaceList(VektIfList *list) {
    Ctx c;
    // Deleting a null list is allowed and shows as "null" in the event. Since the pointer is
    // cleared below, a second delete of the same list shows up that way too.
    const bool null = list == nullptr || *list == nullptr;
    if (!null) {
        // The list has to come from vekt_getInterfaceList above, since free_list relies on the
        // ring that build_list makes and frees each block.
        free_list(reinterpret_cast<char *>(*list));
        *list = nullptr;
    }
    if (c.on) Event(c, "iffree").f(null ? "null" : "list").emit();
    return with_errno(0, c.saved_errno);
}

// In a sandbox the mark becomes an event and goes no further. Otherwise it is handed to the next
// library that defines the function, and dropped when there is none.
static void kelda_mark(const char *what, const char *file, const char *function, int line) {
    Ctx c;
    if (!c.on) {
        using Mark = void(const char *, const char *, int);
        // Looked up on each call, as the name depends on `what`, while REAL caches one fixed name
        // per place of use.
        Mark *next = reinterpret_cast<Mark *>(
            dlsym(RTLD_NEXT, strcmp(what, "init") == 0 ? "log_dorn_init_msg" : "log_dorn_done_msg"));
        errno = c.saved_errno;
        if (next != nullptr) next(file, function, line);
        return;
    }
    Event(c, "kelda").f(what).f(file).f(function).num(line).emit();
    errno = c.saved_errno;
}

void log_dorn_init_msg(const char *file, const char *function, int line) { kelda_mark("init", file, function, line); }
void log_dorn_done_msg(const char *file, const char *function, int line) { kelda_mark("done", file, function, line); }

}  // extern "C"
