// Kernel module look-ups, list loading and removal, device nodes.
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "gateway_facts.h"
#include "log.h"
#include "modules.h"
#include "vekt.h"

namespace dorn::modules {
namespace {

constexpr size_t kBaseSize = 64;  // base name buffer, terminator included

// strerror of a negated libvekt result; INT_MIN cannot be negated.
const char *error_text(int rc) { return strerror(rc == INT_MIN ? rc : -rc); }

// A name that glob would read as a pattern, or as a path into another directory.
bool is_plain_name(const char *name) { return strpbrk(name, "/*?[\\") == nullptr; }

// Whether /lib/modules/*/<name>.ko exists, for any directory the wildcard
// would match (not one starting with "."). A walk of the directory, not
// glob(3), whose frames would take a small thread's stack.
bool module_file_exists(const char *name) {
    DIR *d = opendir(facts::kModuleDir);
    if (d == nullptr) return false;
    const int dfd = dirfd(d);
    bool found = false;
    char rel[256 + kBaseSize + 4];
    for (const struct dirent *e; !found && (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] == '.') continue;
        if (snprintf(rel, sizeof rel, "%s/%s.ko", e->d_name, name) >= static_cast<int>(sizeof rel)) continue;
        struct stat st {};
        found = fstatat(dfd, rel, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    (void)closedir(d);
    return found;
}

}  // namespace

bool loaded(const char *name) {
    constexpr const char *op = "check_loaded_modules";
    if (name == nullptr) return false;
    // Everything before the last three characters when ".ko" occurs anywhere.
    size_t len = strlen(name);
    if (strstr(name, ".ko") != nullptr) len -= 3;
    if (len >= kBaseSize) return false;
    char base[kBaseSize] = {};
    memcpy(base, name, len);

    FILE *f = fopen(facts::kProcModules, "re");
    if (f == nullptr) {
        DORN_LOG_AS(op, kCrit, "open /proc/modules FAILED!\n");
        return false;
    }
    // Lines are read as pieces of at most 999 characters (the newline
    // included), each piece taken as a line of its own, and of each piece only
    // its first blank-separated token counts. Kept one token at a time, so
    // no line buffer sits on the caller's stack.
    constexpr size_t kPiece = 999;
    char token[kBaseSize + 2];
    size_t tokenLen = 0, col = 0;
    bool leading = true, inToken = false;
    for (int c;;) {
        c = getc_unlocked(f);  // the stream is this call's alone
        const bool end = c == EOF;
        if (!end) {
            ++col;
            // A piece is C text: it ends, for the look-up, at a NUL byte.
            if (c == '\0') leading = inToken = false;
            if (leading && c != ' ') leading = false, inToken = true;
            if (inToken && c == ' ') inToken = false;
            else if (inToken && tokenLen < sizeof token - 1) token[tokenLen++] = static_cast<char>(c);
        }
        if (end || c == '\n' || col == kPiece) {
            token[tokenLen] = '\0';
            if (tokenLen > 0 && strncmp(token, base, kBaseSize) == 0) {
                DORN_LOG_AS(op, kDebug, "module  %s found!! \n", name);
                (void)fclose(f);
                return true;
            }
            if (end) break;
            tokenLen = col = 0;
            leading = true;
            inToken = false;
        }
    }
    (void)fclose(f);
    return false;
}

bool file_exists(const char *name) {
    constexpr const char *op = "is_module_exists";
    if (name == nullptr) return false;
    if (strlen(name) >= kBaseSize || !is_plain_name(name)) {
        DORN_LOG_AS(op, kErr, "DORN ETH-module %s not exist!!\n", name);
        return false;
    }
    if (module_file_exists(name)) {
        DORN_LOG_AS(op, kInfo, "DORN ETH-module %s exists!!loading module.. \n", name);
        return true;
    }
    DORN_LOG_AS(op, kErr, "DORN ETH-module %s not exist!!\n", name);
    return false;
}

int insmod(const char *name, const char *options) { return vekt_insmod(name, options); }

int rmmod(const char *name) { return vekt_rmmod(name, 0); }

int load(const char *const *names, uint32_t count, const char *options) {
    constexpr const char *op = "dorn_sys_generic_load";
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = names[i];
        if (name == nullptr) return -1;
        if (loaded(name)) {
            DORN_LOG_AS(op, kInfo, "Module %s already loaded! no need to insmod.\n", name);
            continue;
        }
        const int rc = insmod(name, options);
        if (rc != 0) {
            DORN_LOG_AS(op, kCrit, "module %s insmod failure with error code: %s\n", name, error_text(rc));
            return rc;
        }
        DORN_LOG_AS(op, kInfo, "insmod of %s Successful!\n", name);
    }
    return 0;
}

int unload(const char *const *names, uint32_t count) {
    constexpr const char *op = "dorn_sys_generic_unload";
    int result = -1;
    for (uint32_t i = count; i-- > 0;) {
        const char *name = names[i];
        if (name == nullptr) return -1;
        if (!loaded(name)) continue;
        result = rmmod(name);
        if (result != 0) {
            DORN_LOG_AS(op, kCrit, "rmmod of module %s failure with error code: %s\n", name, error_text(result));
            return result;
        }
        DORN_LOG_AS(op, kInfo, "Module %s is sucessfully unloaded.\n", name);
    }
    return result;
}

int make_node(Mknod_cfg_t *cfg) {
    constexpr const char *op = "dorn_sys_mknod";
    if (cfg == nullptr) return -1;
    // The classic 16-bit form; a minor of 256 or more overlaps the major.
    cfg->unDevNum = (static_cast<uint32_t>(cfg->nMajor) << 8) | static_cast<uint32_t>(cfg->nMinor);
    // A path that fills the whole field has no terminator to stop at.
    if (memchr(cfg->caNodePath, '\0', sizeof cfg->caNodePath) == nullptr ||
        mknod(cfg->caNodePath, S_IFCHR | 0666, static_cast<dev_t>(cfg->unDevNum)) != 0) {
        DORN_LOG_AS(op, kCrit, " make nod failed!!\n");
        return -1;
    }
    DORN_LOG_AS(op, kDebug, " make nod created for %s\n", cfg->caNodePath);
    return 0;
}

}  // namespace dorn::modules

int check_loaded_modules(const char *name) { return dorn::modules::loaded(name) ? 0 : -1; }

int is_module_exists(const char *name) { return dorn::modules::file_exists(name) ? 0 : -1; }

namespace {

bool usable(const ModuleList_cfg_t *list) { return list != nullptr && (list->unCount == 0 || list->ppcModules != nullptr); }

}  // namespace

int dorn_sys_generic_load(ModuleList_cfg_t *list) {
    return usable(list) ? dorn::modules::load(list->ppcModules, list->unCount, list->pcOptions) : -1;
}

int dorn_sys_generic_unload(ModuleList_cfg_t *list) {
    return usable(list) ? dorn::modules::unload(list->ppcModules, list->unCount) : -1;
}

int dorn_sys_mknod(Mknod_cfg_t *cfg) { return dorn::modules::make_node(cfg); }
