// Kernel module look-ups, list loading and removal, device nodes.
#include <climits>
#include <cstdio>
#include <cstring>
#include <glob.h>
#include <sys/stat.h>

#include "api.h"
#include "gateway_facts.h"
#include "log.h"
#include "vekt.h"

namespace {

constexpr size_t kBaseSize = 64;  // base name buffer, terminator included

// strerror of a negated libvekt result; INT_MIN cannot be negated.
const char *error_text(int rc) { return strerror(rc == INT_MIN ? rc : -rc); }

// A name that glob would read as a pattern, or as a path into another directory.
bool is_plain_name(const char *name) { return strpbrk(name, "/*?[\\") == nullptr; }

}  // namespace

int check_loaded_modules(const char *name) {
    if (name == nullptr) return -1;
    // Everything before the last three characters when ".ko" occurs anywhere.
    size_t len = strlen(name);
    if (strstr(name, ".ko") != nullptr) len -= 3;
    if (len >= kBaseSize) return -1;
    char base[kBaseSize] = {};
    memcpy(base, name, len);

    FILE *f = fopen(dorn::facts::kProcModules, "re");
    if (f == nullptr) {
        DORN_LOG(dorn::kCrit, "open /proc/modules FAILED!\n");
        return -1;
    }
    char line[1000];
    while (fgets(line, sizeof line, f) != nullptr) {
        char *save = nullptr;
        const char *token = strtok_r(line, " ", &save);
        if (token == nullptr) continue;
        if (strncmp(token, base, kBaseSize) == 0) {
            DORN_LOG(dorn::kDebug, "module  %s found!! \n", name);
            (void)fclose(f);
            return 0;
        }
    }
    (void)fclose(f);
    return -1;
}

int is_module_exists(const char *name) {
    if (name == nullptr) return -1;
    if (strlen(name) >= kBaseSize || !is_plain_name(name)) {
        DORN_LOG(dorn::kErr, "DORN ETH-module %s not exist!!\n", name);
        return -1;
    }
    char pattern[256];
    (void)snprintf(pattern, sizeof pattern, "%s%s.ko", "/lib/modules/*/", name);
    glob_t g {};
    (void)glob(pattern, 0, nullptr, &g);
    const bool found = g.gl_pathc > 0;
    globfree(&g);
    if (found) {
        DORN_LOG(dorn::kInfo, "DORN ETH-module %s exists!!loading module.. \n", name);
        return 0;
    }
    DORN_LOG(dorn::kErr, "DORN ETH-module %s not exist!!\n", name);
    return -1;
}

int dorn_sys_generic_load(ModuleList_cfg_t *list) {
    if (list == nullptr || (list->unCount > 0 && list->ppcModules == nullptr)) return -1;
    for (uint32_t i = 0; i < list->unCount; ++i) {
        const char *name = list->ppcModules[i];
        if (name == nullptr) return -1;
        if (check_loaded_modules(name) == 0) {
            DORN_LOG(dorn::kInfo, "Module %s already loaded! no need to insmod.\n", name);
            continue;
        }
        const int rc = vekt_insmod(name, list->pcOptions);
        if (rc != 0) {
            DORN_LOG(dorn::kCrit, "module %s insmod failure with error code: %s\n", name, error_text(rc));
            return rc;
        }
        DORN_LOG(dorn::kInfo, "insmod of %s Successful!\n", name);
    }
    return 0;
}

int dorn_sys_generic_unload(ModuleList_cfg_t *list) {
    if (list == nullptr || (list->unCount > 0 && list->ppcModules == nullptr)) return -1;
    int result = -1;
    for (uint32_t i = list->unCount; i-- > 0;) {
        const char *name = list->ppcModules[i];
        if (name == nullptr) return -1;
        if (check_loaded_modules(name) != 0) continue;
        result = vekt_rmmod(name, 0);
        if (result != 0) {
            DORN_LOG(dorn::kCrit, "rmmod of module %s failure with error code: %s\n", name, error_text(result));
            return result;
        }
        DORN_LOG(dorn::kInfo, "Module %s is sucessfully unloaded.\n", name);
    }
    return result;
}

int dorn_sys_mknod(Mknod_cfg_t *cfg) {
    if (cfg == nullptr) return -1;
    // The classic 16-bit form; a minor of 256 or more overlaps the major.
    cfg->unDevNum = (static_cast<uint32_t>(cfg->nMajor) << 8) | static_cast<uint32_t>(cfg->nMinor);
    // A path that fills the whole field has no terminator to stop at.
    if (memchr(cfg->caNodePath, '\0', sizeof cfg->caNodePath) == nullptr ||
        mknod(cfg->caNodePath, S_IFCHR | 0666, static_cast<dev_t>(cfg->unDevNum)) != 0) {
        DORN_LOG(dorn::kCrit, " make nod failed!!\n");
        return -1;
    }
    DORN_LOG(dorn::kDebug, " make nod created for %s\n", cfg->caNodePath);
    return 0;
}
