// The shim's runtime: real functions, the per-call context, small helpers.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "shim.h"

namespace shim {

void *find_real(const char *name) {
    void *p = dlsym(RTLD_NEXT, name);
    // Names kept only for old binaries (__xstat on x86-64) have no default version.
    static const char *const versions[] = {"GLIBC_2.2.5", "GLIBC_2.0", "GLIBC_2.2", "GLIBC_2.4", "GLIBC_2.17"};
    for (const char *v : versions)
        if (p == nullptr) p = dlvsym(RTLD_NEXT, name, v);
    return p;
}

namespace {

__thread int t_depth __attribute__((tls_model("initial-exec")));

constexpr unsigned kBuffers = 16;

// What a thread keeps between its calls. On the heap: the static TLS of a
// preloaded library is carved out of every thread's stack, so only the
// pointer is there.
struct Thread {
    char root[kPath];  // the sandbox root last seen, without trailing slashes
    size_t rootlen;
    unsigned taken;  // bit i: bufs[i] is in use
    char *bufs[kBuffers];
    struct dirent dir_spare;
};
__thread Thread *t_thread __attribute__((tls_model("initial-exec")));

pthread_key_t g_thread_key;
pthread_once_t g_thread_once = PTHREAD_ONCE_INIT;

void thread_free(void *p) {
    Thread *t = static_cast<Thread *>(p);
    for (char *b : t->bufs) free(b);
    free(t);
    t_thread = nullptr;
}

[[noreturn]] void fatal(const char *why) {
    static const char kHead[] = "dornsim shim: ";
    (void)write_whole(2, kHead, sizeof kHead - 1);
    (void)write_whole(2, why, strlen(why));
    (void)write_whole(2, "\n", 1);
    abort();
}

Thread *thread_state() {
    if (t_thread != nullptr) return t_thread;
    const int e = errno;
    (void)pthread_once(&g_thread_once, [] { (void)pthread_key_create(&g_thread_key, thread_free); });
    Thread *t = static_cast<Thread *>(calloc(1, sizeof *t));
    if (t == nullptr) fatal("no memory for the thread's buffers");
    (void)pthread_setspecific(g_thread_key, t);
    t_thread = t;
    errno = e;
    return t;
}

}  // namespace

Ctx::Ctx() : saved_errno(errno) {
    if (t_depth++ != 0) return;
    const char *r = getenv("DORNSIM_ROOT");
    if (r == nullptr || r[0] != '/') return;
    size_t n = strlen(r);
    while (n > 1 && r[n - 1] == '/') --n;
    if (n >= kPath - 64) return;
    // Tests name a new sandbox now and then: the copy is renewed when it differs.
    Thread *t = thread_state();
    if (t->rootlen != n || memcmp(t->root, r, n) != 0) {
        memcpy(t->root, r, n);
        t->root[n] = '\0';
        t->rootlen = n;
    }
    root = t->root;
    rootlen = n;
    on = true;
}

Ctx::~Ctx() { --t_depth; }

char *take_buffer(unsigned *slot) {
    Thread *t = thread_state();
    for (unsigned i = 0; i < kBuffers; ++i) {
        if ((t->taken & (1u << i)) != 0) continue;
        if (t->bufs[i] == nullptr) {
            const int e = errno;
            t->bufs[i] = static_cast<char *>(malloc(kPath));
            errno = e;
            if (t->bufs[i] == nullptr) fatal("no memory for a path buffer");
        }
        t->taken |= 1u << i;
        *slot = i;
        t->bufs[i][0] = '\0';
        return t->bufs[i];
    }
    fatal("every path buffer of the thread is in use");
}

void give_back(unsigned slot) {
    if (t_thread != nullptr) t_thread->taken &= ~(1u << slot);
}

struct dirent *thread_dirent() { return &thread_state()->dir_spare; }

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

bool join(char *out, size_t n, const char *a, const char *b, const char *c) {
    const size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    if (la + lb + lc + 1 > n) return false;
    memcpy(out, a, la);
    memcpy(out + la, b, lb);
    memcpy(out + la + lb, c, lc);
    out[la + lb + lc] = '\0';
    return true;
}

void copy_text(char *dst, size_t room, const char *src) {
    const size_t n = strnlen(src, room - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

size_t digits(char *out, unsigned long long v, unsigned base, unsigned width) {
    char t[kNumText];
    size_t n = 0;
    do {
        t[n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v != 0 && n < sizeof t - 1);
    while (n < width && n < sizeof t - 1) t[n++] = '0';
    for (size_t i = 0; i < n; ++i) out[i] = t[n - 1 - i];
    out[n] = '\0';
    return n;
}

size_t decimal(char *out, long long v) {
    if (v >= 0) return digits(out, static_cast<unsigned long long>(v));
    out[0] = '-';
    return 1 + digits(out + 1, 0ull - static_cast<unsigned long long>(v));
}

Buf::~Buf() {
    if (p_ != stack_) free(p_);
}

void Buf::add(const char *s, size_t n) {
    if (!reserve(n)) return;
    memcpy(p_ + len_, s, n);
    len_ += n;
    p_[len_] = '\0';
}

// Formatted straight into the buffer; a text that does not fit is formatted again.
void Buf::addf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(p_ + len_, cap_ - len_, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < cap_ - len_) {
        len_ += static_cast<size_t>(n);
        return;
    }
    p_[len_] = '\0';
    if (n <= 0 || !reserve(static_cast<size_t>(n))) return;
    va_start(ap, fmt);
    (void)vsnprintf(p_ + len_, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    len_ += static_cast<size_t>(n);
}

bool Buf::reserve(size_t n) {
    if (len_ + n + 1 <= cap_) return true;
    size_t cap = cap_ * 2;
    while (cap < len_ + n + 1) cap *= 2;
    char *q = static_cast<char *>(malloc(cap));
    if (q == nullptr) return false;
    memcpy(q, p_, len_ + 1);
    if (p_ != stack_) free(p_);
    p_ = q;
    cap_ = cap;
    return true;
}

char *slurp(const char *host, size_t *len_out) {
    const int fd = REAL(open)(host, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t cap = 4096, len = 0;
    char *p = static_cast<char *>(malloc(cap + 1));
    while (p != nullptr) {
        if (len == cap) {
            char *q = static_cast<char *>(realloc(p, cap * 2 + 1));
            if (q == nullptr) {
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
    const int fd = REAL(open)(host, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return false;
    const bool ok = write_whole(fd, data, n);
    return REAL(close)(fd) == 0 && ok;
}

bool host_exists(const char *host) { return REAL(access)(host, F_OK) == 0; }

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

}  // namespace shim
