// Offload engine start and stop: four requests up, one down.
#include <cstring>

#include "drivers.h"
#include "engine.h"
#include "log.h"

namespace dorn::engine {
namespace {

constexpr int32_t kDefault = -1;
constexpr int32_t kDefaultMtu = 1500;
constexpr uint32_t kHighFlags = 0xC0000000u;

// Only exactly -1 selects the fallback. With a driver maximum of 4096, a wanted -1 gives 4096,
// while 0 stays 0 and 512 stays 512.
int32_t or_default(int32_t wanted, int32_t fallback) { return wanted == kDefault ? fallback : wanted; }

}  // namespace

// Each request depends on the one before it, so the first failure returns its code at once and
// sends nothing further. A failed request is logged twice at debug level, under OFL_IOCTL by
// request() and under OFLInit here.
int start(const OFLInit_cfg_t *cfg) {
    constexpr const char *op = "OFLInit";
    if (cfg == nullptr) return -1;
    InitTiming timing("dorn_common", op);
    timing.start(__LINE__,
                 "DORN_INIT: DORN OFL init arguments: \tOFLInit_cfg_t->Min_Hits: %d\tOFLInit_cfg_t->nMax_LANNumSessions: "
                 "%d\tOFLInit_cfg_t->nMax_WANNumSessions: %d\tOFLInit_cfg_t->nMax_McastNumSessions: "
                 "%d\tOFLInit_cfg_t->nMax_BrNumSessions: %d\tOFLInit_cfg_t->Def_MTUSize: %d\tOFLInit_cfg_t->bMibMode: %d",
                 cfg->Min_Hits, cfg->nMax_LANNumSessions, cfg->nMax_WANNumSessions, cfg->nMax_McastNumSessions,
                 cfg->nMax_BrNumSessions, cfg->Def_MTUSize, cfg->bMibMode);

    OFLInitInfo_t info;
    // The driver gets the whole 2112-byte record, so the parts not set below must be zero and not
    // stack contents.
    memset(&info, 0, sizeof info);
    if (cfg->bHighFlags != 0) info.nFlagsA = info.nFlagsB = kHighFlags;
    info.nMinHits = cfg->Min_Hits;

    // Filled by the driver; only the four maxima are read back.
    OFLMaxEntries_t max;
    // Asked before INIT because the maxima replace session counts the caller left at -1. It is
    // sent even when none was, so its failure stops the start in any case.
    int rc = request(OFL_CMD_GET_MAX_ENTRIES, &max);
    if (rc != 0) {
        DORN_LOG_AS(op, kDebug, "ofl ioctl - Get MAX entry failed \n");
        return rc;
    }
    info.nLanSessions = or_default(cfg->nMax_LANNumSessions, max.nMaxLanEntries);
    info.nWanSessions = or_default(cfg->nMax_WANNumSessions, max.nMaxWanEntries);
    info.nMcastSessions = or_default(cfg->nMax_McastNumSessions, max.nMaxMcastEntries);
    info.nBrSessions = or_default(cfg->nMax_BrNumSessions, max.nMaxBrEntries);
    // The MTU falls back to a constant, not to a value from the driver.
    info.nMtu = or_default(cfg->Def_MTUSize, kDefaultMtu);
    info.bMibMode = cfg->bMibMode;

    rc = request(OFL_CMD_INIT, &info);
    if (rc != 0) {
        DORN_LOG_AS(op, kDebug, "ofl ioctl - INIT failed..\n");
        return rc;
    }
    DORN_LOG_AS(op, kDebug, "ofl ioctl - INIT success..\n");

    // Switches the LAN and WAN hooks on together, with no flags; hook() is the way to set them
    // separately.
    OFLEnable_t enable {1, 1, 0};
    rc = request(OFL_CMD_ENABLE, &enable);
    if (rc != 0) {
        DORN_LOG_AS(op, kDebug, "oflcmd enable lan/wan failed\n");
        return rc;
    }

    // The upper end, 4095, is the largest value a 12-bit VLAN ID can hold.
    OFLVlanRange_t vlans {3, 4095};
    rc = request(OFL_CMD_ADD_VLAN_RANGE, &vlans);
    if (rc != 0) {
        DORN_LOG_AS(op, kDebug, "oflcmd add vlan range failed\n");
        return rc;
    }

    // Reached only after all four requests succeeded, so a start line without a completion line in
    // the system log points to a failed start.
    timing.end(__LINE__);
    return 0;
}

int stop() {
    constexpr const char *op = "OFLUnInit";
    // The request takes a zeroed buffer of fixed size instead of a typed record; nothing is read
    // back from it.
    unsigned char buf[OFL_EXIT_BUF_SIZE] = {};
    const int rc = request(OFL_CMD_EXIT, buf);
    if (rc != 0)
        DORN_LOG_AS(op, kDebug, "ofl ioclt - EXIT failed .\n");
    else
        DORN_LOG_AS(op, kDebug, "ofl ioctl - EXIT success .\n");
    return rc;
}

}  // namespace dorn::engine

int OFLInit(OFLInit_cfg_t *cfg) { return dorn::engine::start(cfg); }

int OFLUnInit(void) { return dorn::engine::stop(); }
