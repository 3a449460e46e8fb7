// Entry points that each hand their arguments to one backend or common
// operation, return its status unchanged and add one DEBUG line on failure
// (logged under the entry point's own name).
#include "../common/config.h"
#include "../common/engine.h"
#include "../platform/backend.h"
#include "forward.h"
#include "log.h"

int dorn_sys_SWO(int *pWanMode) {
    const int rc = dorn::backend::wan_switch_over(pWanMode);
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN switch over failed!!\n");
    return rc;
}

int dorn_sys_load(uint32_t tcMode) {
    const int rc = dorn::backend::line_mode_load(tcMode);
    if (rc != 0) DORN_LOG(dorn::kDebug, "module load failed!!\n");
    return rc;
}

int dorn_sys_unload(uint32_t tcMode) {
    const int rc = dorn::backend::line_mode_unload(tcMode);
    if (rc != 0) DORN_LOG(dorn::kDebug, " module unload failed!!\n");
    return rc;
}

int dorn_sys_ofl_init(OFLInit_cfg_t *cfg) {
    const int rc = dorn::engine::start(cfg);
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN OFL Initialization Failed!!\n");
    return rc;
}

int dorn_sys_ofl_uninit(void) {
    const int rc = dorn::engine::stop();
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN OFL UnInitialization Failed!!\n");
    return rc;
}

int dorn_sys_ofl_enable(OFLEnable_t *rec) {
    const int rc = dorn::engine::hook(rec);
    if (rc != 0) DORN_LOG(dorn::kDebug, "OFL hook add enable of disable failed!!\n");
    return rc;
}

int dorn_sys_set(SysCfg_t *cfg) {
    const int rc = dorn::config::set(cfg);
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN Set configuration Failed!!\n");
    return rc;
}

// The body lives in dorn::forward, so the library's own caller
// (dorn_updateLinkEnable) leaves the same failure line without an exported call.
int dorn::forward::dorn_sys_get(SysCfg_t *cfg) {
    const int rc = dorn::config::get(cfg);
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN Get configuration Failed!!\n");
    return rc;
}

int dorn_sys_get(SysCfg_t *cfg) { return dorn::forward::dorn_sys_get(cfg); }

int dorn_sys_if_attach(OFLIntf_cfg_t *cfg) {
    const int rc = dorn::engine::attach(cfg);
    if (rc != 0) DORN_LOG(dorn::kDebug, "Failed to add interface to OFL!!\n");
    return rc;
}

int dorn_sys_if_detach(OFLIntf_cfg_t *cfg) {
    const int rc = dorn::engine::detach(cfg);
    if (rc != 0) DORN_LOG(dorn::kDebug, "OFL Del Interface failed!!\n");
    return rc;
}

// Results of zero and above are port ids.
int dorn_get_portid(const char *ifName) {
    const int rc = dorn::backend::port_id(ifName);
    if (rc < 0) DORN_LOG(dorn::kDebug, "dorn PortId Get faild!\n");
    return rc;
}

// These two never fail as far as the entry point is concerned: no line.
int dorn_sys_setBridgeAccelState(const char *state) { return dorn::backend::set_bridge_accel(state); }

int dorn_sys_setWanPhyGpio(uint8_t value) { return dorn::backend::set_wan_phy_gpio(value); }
