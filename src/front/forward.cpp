// Entry points that each hand their arguments to one backend or common
// operation, return its status unchanged and add one DEBUG line on failure.
#include "../common/config.h"
#include "../common/engine.h"
#include "../platform/backend.h"
#include "forward.h"
#include "log.h"

namespace {

// What counts as failure for an entry point.
constexpr bool nonzero(int rc) { return rc != 0; }
constexpr bool negative(int rc) { return rc < 0; }  // other results are port ids
constexpr bool never(int) { return false; }

}  // namespace

// The entries that never fail have an empty message that is never logged.
#pragma GCC diagnostic ignored "-Wformat-zero-length"

// Each entry point is dorn::forward::<entry> (the message names it: __func__)
// behind the exported thin wrapper of the same name.
#define DORN_FORWARD(entry, params, args, seam, failed, text)  \
    namespace dorn::forward {                                   \
    int entry params {                                          \
        const int rc = seam args;                               \
        if (failed(rc)) DORN_LOG(kDebug, text);                 \
        return rc;                                              \
    }                                                           \
    }                                                           \
    int entry params { return dorn::forward::entry args; }

// Entry point                   parameters              arguments    forwards to                 failure   message
DORN_FORWARD(dorn_sys_SWO,        (int *pWanMode),        (pWanMode),  backend::wan_switch_over,   nonzero,  "DORN switch over failed!!\n")
DORN_FORWARD(dorn_sys_load,       (uint32_t tcMode),      (tcMode),    backend::line_mode_load,    nonzero,  "module load failed!!\n")
DORN_FORWARD(dorn_sys_unload,     (uint32_t tcMode),      (tcMode),    backend::line_mode_unload,  nonzero,  " module unload failed!!\n")
DORN_FORWARD(dorn_sys_ofl_init,   (OFLInit_cfg_t *cfg),   (cfg),       engine::start,              nonzero,  "DORN OFL Initialization Failed!!\n")
DORN_FORWARD(dorn_sys_ofl_uninit, (void),                 (),          engine::stop,               nonzero,  "DORN OFL UnInitialization Failed!!\n")
DORN_FORWARD(dorn_sys_ofl_enable, (OFLEnable_t *rec),     (rec),       engine::hook,               nonzero,  "OFL hook add enable of disable failed!!\n")
DORN_FORWARD(dorn_sys_set,        (SysCfg_t *cfg),        (cfg),       config::set,                nonzero,  "DORN Set configuration Failed!!\n")
DORN_FORWARD(dorn_sys_get,        (SysCfg_t *cfg),        (cfg),       config::get,                nonzero,  "DORN Get configuration Failed!!\n")
DORN_FORWARD(dorn_sys_if_attach,  (OFLIntf_cfg_t *cfg),   (cfg),       engine::attach,             nonzero,  "Failed to add interface to OFL!!\n")
DORN_FORWARD(dorn_sys_if_detach,  (OFLIntf_cfg_t *cfg),   (cfg),       engine::detach,             nonzero,  "OFL Del Interface failed!!\n")
DORN_FORWARD(dorn_get_portid,     (const char *ifName),   (ifName),    backend::port_id,           negative, "dorn PortId Get faild!\n")
DORN_FORWARD(dorn_sys_setBridgeAccelState, (const char *state), (state), backend::set_bridge_accel, never, "")
DORN_FORWARD(dorn_sys_setWanPhyGpio, (uint8_t value),     (value),     backend::set_wan_phy_gpio,  never,    "")
