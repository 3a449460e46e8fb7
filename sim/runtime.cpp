// The shim's runtime: real functions, the per-call context, small helpers.
#include <fcntl.h>
#include <unistd.h>

#include "shim.h"

namespace shim {

// Looks only in objects loaded after this one, so a wrapper defined here never finds itself. The
// loop calls dlvsym only while p is still null, so the first version that matches wins, and null
// comes back when none does.
void *find_real(const char *name) {
    void *p = dlsym(RTLD_NEXT, name);
    // Names kept only for old binaries (__xstat on x86-64) have no default version.
    static const char *const versions[] = {"GLIBC_2.2.5", "GLIBC_2.0", "GLIBC_2.2", "GLIBC_2.4", "GLIBC_2.17"};
    for (const char *v : versions)
        if (p == nullptr) p = dlvsym(RTLD_NEXT, name, v);
    return p;
}

namespace {
// Counts the Ctx objects alive on this thread. With the initial-exec model it is read at a fixed
// offset from the thread pointer, without a call into the loader.
__thread int t_depth __attribute__((tls_model("initial-exec")));
}

// Only the outermost Ctx on a thread can switch itself on, so libc calls made while one is alive
// are not handled again. The depth goes up before any return, which keeps the destructor's
// decrement balanced, and errno is saved before getenv or anything else can change it.
Ctx::Ctx() : saved_errno(errno) {
    root[0] = '\0';
    if (t_depth++ != 0) return;
    const char *r = getenv("DORNSIM_ROOT");
    if (r == nullptr || r[0] != '/') return;
    // Trailing slashes go, so "/tmp/x//" becomes "/tmp/x" and a gateway path can be appended
    // directly; a lone "/" stays.
    size_t n = strlen(r);
    while (n > 1 && r[n - 1] == '/') --n;
    if (n >= sizeof root - 64) return;
    memcpy(root, r, n);
    root[n] = '\0';
    rootlen = n;
    on = true;
}

Ctx::~Ctx() { --t_depth; }

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Checks the whole length first, so out is untouched on failure. Parts of 3, 4 and 0 characters
// need n to be at least 8, counting the terminator.
bool join(char *out, size_t n, const char *a, const char *b, const char *c) {
    const size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    if (la + lb + lc + 1 > n) return false;
    memcpy(out, a, la);
    memcpy(out + la, b, lb);
    memcpy(out + la + lb, c, lc);
    out[la + lb + lc] = '\0';
    return true;
}

// Cuts src to room - 1 bytes and always terminates; room must be at least 1, or the subtraction
// wraps.
void copy_text(char *dst, size_t room, const char *src) {
    const size_t n = strnlen(src, room - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

Buf::~Buf() {
    if (p_ != stack_) free(p_);
}

// Text that cannot get memory is dropped whole and the earlier content stays. s must not point
// into this buffer, because reserve may free it before the copy.
void Buf::add(const char *s, size_t n) {
    if (!reserve(n)) return;
    memcpy(p_ + len_, s, n);
    len_ += n;
    p_[len_] = '\0';
}

void Buf::addf(const char *fmt, ...) {
    char tmp[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    // n leaves out the terminator, so 255 characters still fit in tmp, while 256 take the second
    // pass straight into the buffer. That pass needs a fresh va_start because the first vsnprintf
    // used up ap.
    if (static_cast<size_t>(n) < sizeof tmp) {
        add(tmp, static_cast<size_t>(n));
        return;
    }
    if (!reserve(static_cast<size_t>(n))) return;
    va_start(ap, fmt);
    (void)vsnprintf(p_ + len_, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    len_ += static_cast<size_t>(n);
}

// Makes room for n more bytes and the terminator. With len_ 200, cap_ 256 and n 400 it needs 601,
// so cap doubles to 512, then 1024. The first buffer is stack_, which realloc cannot take, hence
// malloc and copy.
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

// The caller frees the result. Each allocation is one byte larger than cap, so the terminator fits
// even when the data fills cap exactly. If the open fails, len_out is left unset.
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

// A short write moves p on and tries the rest; a write of 0 counts as failure, so the loop cannot
// spin.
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
    // close comes first in the test so that it runs even after a failed write, and its own error
    // also makes the result false.
    return REAL(close)(fd) == 0 && ok;
}

bool host_exists(const char *host) { return REAL(access)(host, F_OK) == 0; }

// Splits s in place, and tok points into it, so s must outlive the tokens. In "ls  -l" both blanks
// become terminators and the tokens start at offsets 0 and 4. No null entry follows the last
// token; callers go by the count.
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
