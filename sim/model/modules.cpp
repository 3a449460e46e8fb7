// Kernel modules: the files under /lib/modules, the sandbox /proc/modules,
// and the libvekt loader that keeps them coherent.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "gateway_facts.h"
#include "../interpose/shim.h"

namespace shim {

namespace {

// Offset of the line of `base` in the sandbox /proc/modules, -1 if none.
long module_line(const char *text, const char *base) {
    const size_t n = strlen(base);
    for (const char *p = text; p != nullptr && *p != '\0';) {
        if (strncmp(p, base, n) == 0 && (p[n] == ' ' || p[n] == '\n' || p[n] == '\0')) return p - text;
        p = strchr(p, '\n');
        if (p != nullptr) ++p;
    }
    return -1;
}

bool modules_path(const Ctx &c, const PathBuf &path) { return join(path.data(), kPath, c.root, dorn::facts::kProcModules); }

bool wildcard(const char *s) { return strpbrk(s, "*?[\\") != nullptr; }

// fnmatch(pattern, name, FNM_PERIOD) for a pattern of '*', '?', '\\' and
// plain characters, in a few words of stack (fnmatch takes 2 to 4 KiB);
// fnmatch itself for one with a bracket expression.
bool name_matches(const char *pattern, const char *name) {
    if (strchr(pattern, '[') != nullptr) return fnmatch(pattern, name, FNM_PERIOD) == 0;
    // A leading dot is matched only by a dot.
    if (name[0] == '.' && pattern[0] != '.' && !(pattern[0] == '\\' && pattern[1] == '.')) return false;
    const char *p = pattern, *n = name, *star_p = nullptr, *star_n = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            star_p = ++p;
            star_n = n;
            continue;
        }
        const char want = *p == '\\' ? p[1] : *p;
        if (want != '\0' && (*p == '?' || want == *n)) {
            p += *p == '\\' ? 2 : 1;
            ++n;
            continue;
        }
        if (star_p == nullptr) return false;
        p = star_p;
        n = ++star_n;
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

// Whether host directory `dir` (`len` bytes of the buffer) holds what the
// components from `part` on name, as glob() matches them: a component with
// a wildcard against the entries of its directory (a leading dot only when
// named), any other as it is. `last` ends the components (each is ended by
// a NUL). One frame per wildcard, a few words each: glob() itself takes
// several KiB of stack.
bool match_from(char *dir, size_t len, const char *part, const char *last) {
    for (; part < last && *part == '\0'; ++part) {}
    while (part < last && !wildcard(part)) {
        const size_t n = strlen(part);
        if (len + 1 + n >= kPath) return false;
        dir[len] = '/';
        memcpy(dir + len + 1, part, n + 1);
        len += 1 + n;
        for (part += n; part < last && *part == '\0'; ++part) {}
    }
    if (part >= last) {
        // 64-bit: a 32-bit program under qemu on a 64-bit host meets wide inode numbers.
        struct stat64 st;
        return REAL(lstat64)(dir, &st) == 0 || errno == EOVERFLOW;
    }
    DIR *d = REAL(opendir)(dir);
    if (d == nullptr) return false;
    const char *next = part + strlen(part);
    bool found = false;
    // readdir64: the 32-bit readdir fails on a 64-bit host under qemu.
    for (const struct dirent64 *e; !found && (e = readdir64(d)) != nullptr;) {
        if (!name_matches(part, e->d_name)) continue;
        const size_t n = strlen(e->d_name);
        if (len + 1 + n >= kPath) continue;
        dir[len] = '/';
        memcpy(dir + len + 1, e->d_name, n + 1);
        found = match_from(dir, len + 1 + n, next, last);
        dir[len] = '\0';
    }
    REAL(closedir)(d);
    return found;
}

// Whether the sandbox has a file that gateway path pattern `a` `b` names.
bool any_file(const Ctx &c, const char *a, const char *b = "") {
    PathBuf pattern, host;
    char *p = pattern.data();
    if (!join(p, kPath, a, b) || c.rootlen + strlen(p) >= kPath) return false;
    const char *last = p + strlen(p);
    for (char *q = p; (q = strchr(q, '/')) != nullptr;) *q++ = '\0';
    memcpy(host.data(), c.root, c.rootlen + 1);
    return match_from(host.data(), c.rootlen, p, last);
}

}  // namespace

void module_base(const char *name, char *out, size_t n) {
    const char *slash = strrchr(name, '/');
    const char *b = slash ? slash + 1 : name;
    size_t len = strlen(b);
    if (len >= 3 && strcmp(b + len - 3, ".ko") == 0) len -= 3;
    if (len >= n) len = n - 1;
    memcpy(out, b, len);
    out[len] = '\0';
}

bool module_file(const Ctx &c, const char *base) {
    char name[256 + 8];
    if (!join(name, sizeof name, "*/", base, ".ko")) return false;
    return any_file(c, dorn::facts::kModuleDir, name);
}

bool module_loaded(const Ctx &c, const char *base) {
    PathBuf path;
    if (!modules_path(c, path)) return false;
    char *text = slurp(path.data(), nullptr);
    const bool found = text != nullptr && module_line(text, base) >= 0;
    free(text);
    return found;
}

bool module_add(const Ctx &c, const char *base) {
    PathBuf path;
    if (!modules_path(c, path)) return false;
    PathBuf line;  // lines of up to 511 bytes
    if (!join(line.data(), 512, base, " 16384 0 - Live 0x00000000\n")) return false;
    return put_file(path.data(), line.data(), strlen(line.data()), true);
}

bool module_remove(const Ctx &c, const char *base) {
    PathBuf path;
    if (!modules_path(c, path)) return false;
    size_t len = 0;
    char *text = slurp(path.data(), &len);
    if (text == nullptr) return false;
    const long at = module_line(text, base);
    if (at < 0) {
        free(text);
        return false;
    }
    const char *end = strchr(text + at, '\n');
    const size_t cut_end = end ? static_cast<size_t>(end - text) + 1 : len;
    memmove(text + at, text + cut_end, len - cut_end + 1);
    const bool ok = put_file(path.data(), text, len - (cut_end - static_cast<size_t>(at)), false);
    free(text);
    return ok;
}

// "insmod /lib/modules/*/X.ko": 1 when there is no such file or X is loaded.
int emulate_insmod(const Ctx &c, const char *path) {
    char base[256];
    module_base(path, base, sizeof base);
    if (!starts_with(path, dorn::facts::kModuleDir)) return 1;
    if (!any_file(c, path) || module_loaded(c, base)) return 1;
    return module_add(c, base) ? 0 : 1;
}

namespace {

// Out of line: an event's buffers are not to sit under the model's frames.
__attribute__((noinline)) void module_event(const Ctx &c, Kind kind, const char *name, const char *options,
                                            long flags, long result) {
    Event e(c, kind);
    e.f(name);
    if (kind == Kind::kInsmod) e.f(options ? options : "");
    else e.num(flags);
    e.num(result).emit();
}

}  // namespace

int vekt_load(const char *name, const char *options) {
    Ctx c;
    if (!c.on) return with_errno(-ENOSYS, c.saved_errno);
    const char *n = name ? name : "";
    long result = 0;
    if (!setting_long(c, "vekt.insmod.", n, &result)) {
        char base[256];
        module_base(n, base, sizeof base);
        if (!module_file(c, base))
            result = -ENOENT;
        else if (module_loaded(c, base))
            result = 0;  // already loaded counts as loaded, as with our libvekt
        else
            result = module_add(c, base) ? 0 : -EIO;
    }
    module_event(c, Kind::kInsmod, n, options, 0, result);
    return with_errno(static_cast<int>(result), c.saved_errno);
}

int vekt_unload(const char *name, int flags) {
    Ctx c;
    if (!c.on) return with_errno(-ENOSYS, c.saved_errno);
    const char *n = name ? name : "";
    long result = 0;
    if (!setting_long(c, "vekt.rmmod.", n, &result)) {
        char base[256];
        module_base(n, base, sizeof base);
        result = module_remove(c, base) ? 0 : -ENOENT;
    }
    module_event(c, Kind::kRmmod, n, nullptr, flags, result);
    return with_errno(static_cast<int>(result), c.saved_errno);
}

}  // namespace shim
