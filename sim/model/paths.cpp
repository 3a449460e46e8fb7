// Path translation: a gateway path becomes <root><path>, exactly once.
#include <fcntl.h>
#include <unistd.h>

#include "gateway_facts.h"
#include "../sim_facts.h"
#include "../interpose/shim.h"

namespace shim {

namespace {

bool needs_normalizing(const char *path) {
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
    size_t len = 0;
    out[0] = '\0';
    for (const char *q = path; *q != '\0';) {
        while (*q == '/') ++q;
        const char *end = strchr(q, '/');
        const size_t seg = end ? static_cast<size_t>(end - q) : strlen(q);
        if (seg == 0) break;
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
    if (len == 0) {
        out[0] = '/';
        out[1] = '\0';
    }
}

}  // namespace

bool is_gateway(const Ctx &c, const char *path) {
    if (path == nullptr || path[0] != '/') return false;
    if (strncmp(path, c.root, c.rootlen) == 0 && (path[c.rootlen] == '/' || path[c.rootlen] == '\0')) return false;
    for (const char *p : sim::facts::kPrefixes) {
        const size_t n = strlen(p);
        if (strncmp(path, p, n) == 0) return true;
        // The prefix's own directory, named without its slash.
        if (p[n - 1] == '/' && strncmp(path, p, n - 1) == 0 && path[n - 1] == '\0') return true;
    }
    return false;
}

Path::~Path() {
    if (gw_slot_ != 0) give_back(gw_slot_ - 1);
    if (host_slot_ != 0) give_back(host_slot_ - 1);
}

char *Path::need_host() {
    if (host == nullptr) {
        host = take_buffer(&host_slot_);
        ++host_slot_;
    }
    return host;
}

char *Path::need_gwbuf() {
    if (gwbuf == nullptr) {
        gwbuf = take_buffer(&gw_slot_);
        ++gw_slot_;
    }
    return gwbuf;
}

void translate(const Ctx &c, const char *path, Path &p) {
    p.use = path;
    p.state = Path::kPass;
    if (!c.on || path == nullptr || path[0] != '/') return;
    if (needs_normalizing(path)) {
        normalize(path, p.need_gwbuf(), kPath);
        path = p.gwbuf;
    }
    if (!is_gateway(c, path)) return;
    if (!join(p.need_host(), kPath, c.root, path)) {
        p.state = Path::kTooLong;
        return;
    }
    p.state = Path::kRedirect;
    p.use = p.host;
    p.gw = path;
}

void translate_at(const Ctx &c, int dirfd, const char *path, Path &p) {
    translate(c, path, p);
    if (!c.on || path == nullptr || path[0] == '/' || dirfd == AT_FDCWD) return;
    char link[16 + kNumText] = "/proc/self/fd/";
    decimal(link + strlen(link), dirfd);
    // The directory's name, then the joined path, then its normal form (in
    // the buffer the gateway path is kept in).
    PathBuf dir;
    const ssize_t n = readlink(link, dir.data(), kPath - 1);
    if (n <= 0) return;
    dir.data()[n] = '\0';
    {
        PathBuf joined;
        if (!join(joined.data(), kPath, dir.data(), "/", path)) return;
        normalize(joined.data(), dir.data(), kPath);
    }
    const char *full = dir.data();
    if (strncmp(full, c.root, c.rootlen) == 0 && full[c.rootlen] == '/') {
        // Already inside the sandbox: the call stays as it is.
        memcpy(p.need_gwbuf(), full + c.rootlen, strlen(full + c.rootlen) + 1);
        p.gw = p.gwbuf;
        p.state = Path::kInside;
        return;
    }
    if (!is_gateway(c, full)) return;
    memcpy(p.need_gwbuf(), full, strlen(full) + 1);
    if (!join(p.need_host(), kPath, c.root, p.gwbuf)) {
        p.state = Path::kTooLong;
        return;
    }
    p.gw = p.gwbuf;
    p.use = p.host;
    p.state = Path::kRedirect;
}

}  // namespace shim
