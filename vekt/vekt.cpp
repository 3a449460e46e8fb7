// libvekt: kernel modules through finit_module/delete_module, and the
// gateway's port list. Needs only the C library.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#pragma GCC visibility push(default)
#include "vekt.h"
#pragma GCC visibility pop

#ifndef VEKT_PORTS_FILE
#define VEKT_PORTS_FILE "/opt/osmira/etc/vekt_ports"
#endif

namespace {

constexpr const char kModulesDir[] = "/lib/modules/";
constexpr const char kNetDir[] = "/sys/class/net/";
// Kernel module names are limited to 55 characters; anything near this is a typo.
constexpr size_t kMaxBase = 255;
// A port list line: "NAME TYPE FLAG" with short words.
constexpr size_t kMaxLine = 512;
constexpr size_t kMaxField = 255;

// The base name of a module ("l2nat" from "l2nat" or "l2nat.ko"); refuses what
// could leave /lib/modules or act as a pattern.
int module_base(const char *name, char (&base)[kMaxBase + 1]) {
    if (name == nullptr) return -EINVAL;
    size_t len = strlen(name);
    if (len >= 3 && strcmp(name + len - 3, ".ko") == 0) len -= 3;
    if (len == 0 || len > kMaxBase) return -EINVAL;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c <= ' ' || c == 0x7f || strchr("/*?[\\", c) != nullptr) return -EINVAL;
    }
    memcpy(base, name, len);
    base[len] = '\0';
    return 0;
}

// Module names as the kernel has them: '-' and '_' are the same.
bool same_module(const char *a, size_t alen, const char *b) {
    for (size_t i = 0; i < alen; ++i, ++b) {
        const char x = a[i] == '-' ? '_' : a[i];
        const char y = *b == '-' ? '_' : *b;
        if (y == '\0' || x != y) return false;
    }
    return *b == '\0';
}

// The file modules.dep of kernel directory `dir` (ending in '/') gives for
// `base`, at any depth below it, opened; -ENOENT when it lists none. Lines are
// "PATH.ko: DEPS..."; a PATH is relative to `dir` unless absolute. Only the
// part before ':' matters, so the long dependency lists are skipped in pieces.
int open_listed(const char *dir, const char *base) {
    // Module paths are short; a longer one is not one of ours. No PATH_MAX
    // buffers: callers run on small thread stacks.
    char path[384];
    (void)snprintf(path, sizeof path, "%smodules.dep", dir);
    FILE *f = fopen(path, "re");
    if (f == nullptr) return -ENOENT;
    int fd = -ENOENT;
    char line[sizeof path + 2];
    bool start = true;  // the piece read begins a line
    while (fd < 0 && fgets(line, sizeof line, f) != nullptr) {
        const size_t len = strlen(line);
        const bool first = start;
        start = len > 0 && line[len - 1] == '\n';
        if (!first) continue;
        char *colon = strchr(line, ':');
        if (colon == nullptr) continue;  // no path within the buffer: not one of ours
        *colon = '\0';
        const size_t plen = static_cast<size_t>(colon - line);
        if (plen < 3 || strcmp(colon - 3, ".ko") != 0) continue;  // compressed: not for finit_module as is
        const char *slash = strrchr(line, '/');
        const char *file = slash != nullptr ? slash + 1 : line;
        if (!same_module(file, static_cast<size_t>(colon - 3 - file), base)) continue;
        if (line[0] == '/') {
            fd = open(line, O_RDONLY | O_CLOEXEC);
        } else if (snprintf(path, sizeof path, "%s%s", dir, line) < static_cast<int>(sizeof path)) {
            fd = open(path, O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0) fd = -ENOENT;
    }
    (void)fclose(f);
    return fd;
}

// The module file, as the kernel's own tools find it: by the running kernel's
// modules.dep first. Then, for trees without one, <base>.ko directly in the
// running kernel's directory, then in any other directory of /lib/modules in
// name order.
int open_module(const char *base) {
    char dir[sizeof kModulesDir + sizeof(utsname::release) + 1];
    char path[sizeof dir + kMaxBase + 4];
    struct utsname u {};
    if (uname(&u) == 0) {
        (void)snprintf(dir, sizeof dir, "%s%s/", kModulesDir, u.release);
        const int listed = open_listed(dir, base);
        if (listed >= 0) return listed;
        (void)snprintf(path, sizeof path, "%s%s.ko", dir, base);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
    }
    // The first directory in name order that has the file, as glob(3) would
    // sort them; a walk, since glob's frames would not fit a small thread stack.
    DIR *d = opendir(kModulesDir);
    if (d == nullptr) return -ENOENT;
    const int dfd = dirfd(d);
    char best[sizeof(utsname::release) + 1] = "";
    for (const struct dirent *e; (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] == '.' || strlen(e->d_name) >= sizeof best) continue;
        if (best[0] != '\0' && strcmp(e->d_name, best) >= 0) continue;
        if (snprintf(path, sizeof path, "%.*s/%s.ko", static_cast<int>(sizeof best - 1), e->d_name, base) >=
            static_cast<int>(sizeof path))
            continue;
        if (faccessat(dfd, path, R_OK, 0) == 0) memcpy(best, e->d_name, strlen(e->d_name) + 1);
    }
    int fd = -ENOENT;
    if (best[0] != '\0') {
        (void)snprintf(path, sizeof path, "%.*s/%s.ko", static_cast<int>(sizeof best - 1), best, base);
        fd = openat(dfd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) fd = -ENOENT;
    }
    (void)closedir(d);
    return fd;
}

// ---------------------------------------------------------------- interface list

char *entry_at(char *block, size_t i) { return block + i * VEKT_IF_ENTRY_SIZE; }

// The entries live in one block: the head (sentinel) first, then the
// interfaces in list order. Links are set once the block stops moving.
class ListBuilder {
public:
    ListBuilder() = default;
    ListBuilder(const ListBuilder &) = delete;
    ListBuilder &operator=(const ListBuilder &) = delete;
    ~ListBuilder() { free(block_); }

    // Appends an entry (or inserts it in name order); false when out of memory.
    bool add(const char *name, const char *type, const char *flag, bool sorted) {
        if (!reserve(count_ + 2)) return false;
        size_t at = count_ + 1;
        if (sorted) {
            while (at > 1 && strcmp(entry_at(block_, at - 1) + VEKT_IF_NAME_OFFSET, name) > 0) --at;
            memmove(entry_at(block_, at + 1), entry_at(block_, at), (count_ + 1 - at) * VEKT_IF_ENTRY_SIZE);
        }
        char *e = entry_at(block_, at);
        memset(e, 0, VEKT_IF_ENTRY_SIZE);
        copy_field(e + VEKT_IF_NAME_OFFSET, name);
        copy_field(e + VEKT_IF_TYPE_OFFSET, type);
        copy_field(e + VEKT_IF_FLAG_OFFSET, flag);
        ++count_;
        return true;
    }

    // Hands the list over: closes the circle and gives up the block.
    VektIfList release() {
        if (!reserve(count_ + 1)) return nullptr;
        for (size_t i = 0; i <= count_; ++i) {
            void *next = entry_at(block_, i == count_ ? 0 : i + 1) + VEKT_IF_LINK_OFFSET;
            memcpy(entry_at(block_, i) + VEKT_IF_LINK_OFFSET, &next, sizeof next);
        }
        auto *head = reinterpret_cast<VektIfList>(block_);
        block_ = nullptr;
        return head;
    }

private:
    static void copy_field(char *dst, const char *src) {
        const size_t n = strnlen(src, kMaxField);
        memcpy(dst, src, n);
        dst[n] = '\0';
    }

    // Room for `entries` entries, the head included.
    bool reserve(size_t entries) {
        if (entries <= cap_) return true;
        // Entries are large (the fixed layout): room for a head and five ports first.
        const size_t cap = cap_ == 0 ? 6 : cap_ * 2;
        void *p = realloc(block_, cap * VEKT_IF_ENTRY_SIZE);
        if (p == nullptr) return false;
        block_ = static_cast<char *>(p);
        memset(entry_at(block_, cap_), 0, (cap - cap_) * VEKT_IF_ENTRY_SIZE);
        cap_ = cap;
        return true;
    }

    char *block_ = nullptr;
    size_t count_ = 0;
    size_t cap_ = 0;
};

// The configured port list: "NAME TYPE FLAG" a line, blank lines and lines
// starting with '#' ignored. Any other line is an error, so a typo shows.
int read_ports(FILE *f, ListBuilder &out) {
    char line[kMaxLine + 2];
    while (fgets(line, sizeof line, f) != nullptr) {
        const size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n') {
            line[len - 1] = '\0';
        } else if (!feof(f)) {
            return -EINVAL;
        }
        char *save = nullptr;
        const char *name = strtok_r(line, " \t\r", &save);
        if (name == nullptr || name[0] == '#') continue;
        const char *type = strtok_r(nullptr, " \t\r", &save);
        const char *flag = strtok_r(nullptr, " \t\r", &save);
        if (flag == nullptr || strtok_r(nullptr, " \t\r", &save) != nullptr) return -EINVAL;
        if (strlen(name) > kMaxField || strlen(type) > kMaxField || strlen(flag) > kMaxField) return -EINVAL;
        if (!out.add(name, type, flag, false)) return -ENOMEM;
    }
    return ferror(f) ? -EIO : 0;
}

// Without a port list every live interface is listed, in name order, with
// the flag "false": known to the system, but no port to be named.
const char *net_type(const char *name) {
    char path[sizeof kNetDir + 256 + 8];
    (void)snprintf(path, sizeof path, "%s%s/type", kNetDir, name);
    FILE *f = fopen(path, "re");
    if (f == nullptr) return "OTHER";
    char word[16] = "";
    const bool got = fgets(word, sizeof word, f) != nullptr;
    (void)fclose(f);
    if (!got) return "OTHER";
    const long t = strtol(word, nullptr, 10);
    if (t == 1) return "ETH";  // ARPHRD_ETHER
    if (t == 772) return "LOOPBACK";
    return "OTHER";
}

int read_net(ListBuilder &out) {
    DIR *d = opendir(kNetDir);
    if (d == nullptr) return -errno;
    int rc = 0;
    while (const struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (!out.add(e->d_name, net_type(e->d_name), "false", true)) {
            rc = -ENOMEM;
            break;
        }
    }
    (void)closedir(d);
    return rc;
}

// Set by the integrator's build; a test or a bring-up by hand may point
// elsewhere, but never a privileged process run by someone else.
const char *ports_file() {
    const char *p = secure_getenv("VEKT_PORTS");
    return p != nullptr && p[0] != '\0' ? p : VEKT_PORTS_FILE;
}

}  // namespace

int vekt_insmod(const char *name, const char *options) {
    char base[kMaxBase + 1];
    const int bad = module_base(name, base);
    if (bad != 0) return bad;
    const int fd = open_module(base);
    if (fd < 0) return fd;
    const long rc = syscall(SYS_finit_module, fd, options != nullptr ? options : "", 0);
    const int err = errno;
    (void)close(fd);
    // Loaded already is loaded, as modprobe has it: a repeated bring-up goes on.
    return rc == 0 || err == EEXIST ? 0 : -err;
}

int vekt_rmmod(const char *name, int flags) {
    if (flags != 0) return -EINVAL;
    char base[kMaxBase + 1];
    const int bad = module_base(name, base);
    if (bad != 0) return bad;
    // The kernel knows a module by its name with '-' written as '_'.
    for (char *p = base; *p != '\0'; ++p)
        if (*p == '-') *p = '_';
    // O_NONBLOCK: fail at once with EWOULDBLOCK while the module is in use.
    if (syscall(SYS_delete_module, base, O_NONBLOCK) == 0) return 0;
    return -errno;
}

int vekt_getInterfaceList(VektIfList *list, int a, int b) {
    if (list == nullptr || *list != nullptr || a != 0 || b != 0) return -EINVAL;
    ListBuilder out;
    int rc;
    if (FILE *f = fopen(ports_file(), "re")) {
        rc = read_ports(f, out);
        (void)fclose(f);
    } else if (errno == ENOENT) {
        rc = read_net(out);
    } else {
        rc = -errno;
    }
    if (rc != 0) return rc;
    *list = out.release();
    return *list != nullptr ? 0 : -ENOMEM;
}

int vekt_deleteInterfaceList(VektIfList *list) {
    if (list == nullptr) return -EINVAL;
    free(*list);
    *list = nullptr;
    return 0;
}
