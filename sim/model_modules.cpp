// Kernel modules: the files under /lib/modules, the sandbox /proc/modules,
// and the libvekt loader that keeps them coherent.
#include <glob.h>

#include "gateway_facts.h"
#include "shim.h"

namespace shim {

namespace {

// Offset of the line of `base` in the sandbox /proc/modules, -1 if none.
long module_line(const char *text, const char *base) {
    const size_t n = strlen(base);
    for (const char *p = text; p != nullptr && *p != '\0';) {
        // The character after the name must end it, or "usb" would match the line of "usbcore".
        if (strncmp(p, base, n) == 0 && (p[n] == ' ' || p[n] == '\n' || p[n] == '\0')) return p - text;
        p = strchr(p, '\n');
        if (p != nullptr) ++p;
    }
    return -1;
}

bool modules_path(const Ctx &c, char *path) { return join(path, kPath, c.root, dorn::facts::kProcModules); }

bool glob_any(const char *pattern) {
    glob_t g;
    memset(&g, 0, sizeof g);
    // g is zeroed above because globfree runs even when glob fails or finds nothing.
    const bool found = REAL(glob)(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    REAL(globfree)(&g);
    return found;
}

}  // namespace

// Reduces a path or file name to the bare module name: "a/b/foo.ko" and "foo" both give "foo". A
// name too long for out is cut to n - 1 characters, so n must be at least 1.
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
    char pattern[kPath];
    if (!join(pattern, sizeof pattern, c.root, dorn::facts::kModuleDir, "*/") ||
        !join(pattern + strlen(pattern), sizeof pattern - strlen(pattern), base, ".ko"))
        return false;
    return glob_any(pattern);
}

bool module_loaded(const Ctx &c, const char *base) {
    char path[kPath];
    if (!modules_path(c, path)) return false;
    char *text = slurp(path, nullptr);
    const bool found = text != nullptr && module_line(text, base) >= 0;
    free(text);
    return found;
}

bool module_add(const Ctx &c, const char *base) {
    char path[kPath], line[512];
    if (!modules_path(c, path)) return false;
    const int n = snprintf(line, sizeof line, "%s 16384 0 - Live 0x00000000\n", base);
    // A name that does not fit is refused, as a cut line would lack its newline and run into the
    // next one appended.
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) return false;
    return put_file(path, line, static_cast<size_t>(n), true);
}

bool module_remove(const Ctx &c, const char *base) {
    char path[kPath];
    if (!modules_path(c, path)) return false;
    size_t len = 0;
    char *text = slurp(path, &len);
    if (text == nullptr) return false;
    const long at = module_line(text, base);
    if (at < 0) {
        free(text);
        return false;
    }
    const char *end = strchr(text + at, '\n');
    // A last line without a newline is cut up to the end of the text.
    const size_t cut_end = end ? static_cast<size_t>(end - text) + 1 : len;
    // The extra byte carries the terminator along. In "a 1\nb 2\nc 3\n" (12 bytes), removing b has
    // at = 4 and cut_end = 8: 5 bytes move down and 12 - 4 = 8 are written back.
    memmove(text + at, text + cut_end, len - cut_end + 1);
    const bool ok = put_file(path, text, len - (cut_end - static_cast<size_t>(at)), false);
    free(text);
    return ok;
}

// "insmod /lib/modules/*/X.ko": 1 when there is no such file or X is loaded.
int emulate_insmod(const Ctx &c, const char *path) {
    char base[256];
    module_base(path, base, sizeof base);
    if (!starts_with(path, dorn::facts::kModuleDir)) return 1;
    char pattern[kPath];
    if (!join(pattern, sizeof pattern, c.root, path)) return 1;
    // The path may itself hold wildcards, so it is matched as a pattern under the sandbox root.
    if (!glob_any(pattern) || module_loaded(c, base)) return 1;
    return module_add(c, base) ? 0 : 1;
}

int vekt_load(const char *name, const char *options) {
    Ctx c;
    if (!c.on) return with_errno(-ENOSYS, c.saved_errno);
    const char *n = name ? name : "";
    long result = 0;
    // A scripted result is looked up by the name as given, before module_base trims it. When one
    // exists, the module files are neither checked nor changed, but the event is still recorded.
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
    Event(c, Kind::kInsmod).f(n).f(options ? options : "").num(result).emit();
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
        // Any failure of module_remove, whether the module is not listed or the file cannot be
        // read or written, is reported as -ENOENT.
        result = module_remove(c, base) ? 0 : -ENOENT;
    }
    Event(c, Kind::kRmmod).f(n).num(flags).num(result).emit();
    return with_errno(static_cast<int>(result), c.saved_errno);
}

}  // namespace shim
