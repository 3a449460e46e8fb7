// Which hardware platform this is, from /proc/cpuinfo, and the operations
// that only some platforms carry out.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "forward.h"
#include "gateway_facts.h"
#include "log.h"
#include "hw_platform.h"

namespace {

// 0 until a detection succeeds; kept for the life of the process.
int g_platform = 0;

struct Marker {
    const char *word;
    int code;
};

// Looked for in the first line, in this order.
constexpr Marker kFirstLineMarkers[] = {
    {"VARNOK", PLATFORM_VARNOK}, {"MORVIK", PLATFORM_MORVIK}, {"TANSEK", PLATFORM_TANSEK},
    {"RUNDAL", PLATFORM_RUNDAL}, {"FESKOR", PLATFORM_FESKOR},
};
// Looked for in every line.
constexpr const char kAnyLineMarker[] = "Pelko";

int code_in(FILE *f) {
    char line[256];
    if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    for (const Marker &m : kFirstLineMarkers)
        if (strstr(line, m.word) != nullptr) return m.code;
    do {
        if (strstr(line, kAnyLineMarker) != nullptr) return PLATFORM_PELKO;
    } while (fgets(line, sizeof line, f) != nullptr);
    return PLATFORM_UNKNOWN;
}

// The bridge operations belong to the platform library of the platforms that
// have them (4 and 6), which the gateway loads beside this one; this library
// carries no body for them. They are looked up at each call, so a platform
// library loaded later is found too. Without one the operation counts as
// failed with -1, so the caller sees the usual failure message and result.
using BridgeAccelFn = int (*)(void *);
using BridgeCfgFn = int (*)(unsigned long, unsigned long, unsigned long, unsigned long);

template <typename Fn>
Fn platform_op(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

int bridge_accel_cfg(void *cfg) {
    const auto fn = platform_op<BridgeAccelFn>("dorn_bridge_accel_cfg");
    return fn != nullptr ? fn(cfg) : -1;
}

int bridge_cfg_set(unsigned long a, unsigned long b, unsigned long c, unsigned long d) {
    const auto fn = platform_op<BridgeCfgFn>("dorn_bridge_cfg_set");
    return fn != nullptr ? fn(a, b, c, d) : -1;
}

}  // namespace

namespace dorn::hw_platform {

int detect() {
    const int cached = __atomic_load_n(&g_platform, __ATOMIC_RELAXED);
    if (cached != 0) return cached;
    FILE *f = fopen(facts::kCpuInfo, "re");
    if (f == nullptr) {
        DORN_LOG_AS("get_hw_platform", kCrit, "/proc/cpuinfo/ not found!\n");
        return PLATFORM_NO_CPUINFO;
    }
    // A buffer on the stack spares stdio its heap buffer.
    char iobuf[512];
    (void)setvbuf(f, iobuf, _IOFBF, sizeof iobuf);
    const int code = code_in(f);
    (void)fclose(f);
    if (code != PLATFORM_UNKNOWN) __atomic_store_n(&g_platform, code, __ATOMIC_RELAXED);
    return code;
}

}  // namespace dorn::hw_platform

int get_hw_platform(void) { return dorn::hw_platform::detect(); }

int dorn_CfgBridgeAccel(void *cfg) {
    const int platform = dorn::hw_platform::detect();
    if (platform == PLATFORM_TANSEK || platform == PLATFORM_FESKOR) {
        const int rc = bridge_accel_cfg(cfg);
        if (rc != 0) DORN_LOG(dorn::kErr, "DORN config bridge acceleration failed with error code:%d!!\n", rc);
        return rc;
    }
    DORN_LOG(dorn::kInfo, "nothing to be done for this platform for DORN config bridge acceleration!!\n");
    return 0;
}

void dorn_updateLinkEnable(char *buf) {
    if (dorn::hw_platform::detect() != PLATFORM_FESKOR) {
        DORN_LOG(dorn::kInfo, "nothing to be done for this platform!!\n");
        return;
    }
    if (buf == nullptr) return;
    SysCfg_t cfg;
    memset(&cfg, 0, sizeof cfg);
    // A failed read leaves primarywan 0: the link counts as not enabled.
    (void)dorn::forward::dorn_sys_get(&cfg);
    strcpy(buf, cfg.primarywan == 1 ? "true" : "false");
}

int dorn_set_brCfg(unsigned long a, unsigned long b, unsigned long c, unsigned long d) {
    if (dorn::hw_platform::detect() == PLATFORM_FESKOR) return bridge_cfg_set(a, b, c, d);
    DORN_LOG(dorn::kInfo, "nothing to be done for this platform!!\n");
    return 0;
}
