// Entry points that each hand their arguments to one backend or common
// operation, return its status unchanged and add one DEBUG line on failure.
#include "api.h"
#include "log.h"

namespace {

// What counts as failure for an entry point.
constexpr bool nonzero(int rc) { return rc != 0; }
constexpr bool negative(int rc) { return rc < 0; }  // other results are port ids
constexpr bool never(int) { return false; }

}  // namespace

// The message names the entry point itself (__func__).
#define DORN_FORWARD(entry, params, call, failed, text)                 \
    int entry params {                                                  \
        const int rc = call;                                            \
        if (failed(rc)) DORN_LOG(dorn::kDebug, text);                   \
        return rc;                                                      \
    }

// Entry point                  arguments               forwards to                        failure   message
DORN_FORWARD(dorn_sys_SWO,       (int *pWanMode),        Varnok_wanSWO(pWanMode),           nonzero,  "DORN switch over failed!!\n")
DORN_FORWARD(dorn_sys_load,      (uint32_t tcMode),      Varnok_module_load(tcMode),        nonzero,  "module load failed!!\n")
DORN_FORWARD(dorn_sys_unload,    (uint32_t tcMode),      Varnok_module_unload(tcMode),      nonzero,  " module unload failed!!\n")
DORN_FORWARD(dorn_sys_ofl_init,  (OFLInit_cfg_t *cfg),   OFLInit(cfg),                      nonzero,  "DORN OFL Initialization Failed!!\n")
DORN_FORWARD(dorn_sys_ofl_uninit, (void),                OFLUnInit(),                       nonzero,  "DORN OFL UnInitialization Failed!!\n")
DORN_FORWARD(dorn_sys_ofl_enable, (OFLEnable_t *rec),    OFLEnHook(rec),                    nonzero,  "OFL hook add enable of disable failed!!\n")
DORN_FORWARD(dorn_sys_set,       (SysCfg_t *cfg),        SysSet(cfg),                       nonzero,  "DORN Set configuration Failed!!\n")
DORN_FORWARD(dorn_sys_get,       (SysCfg_t *cfg),        SysGet(cfg),                       nonzero,  "DORN Get configuration Failed!!\n")
DORN_FORWARD(dorn_sys_if_attach, (OFLIntf_cfg_t *cfg),   OFLIntfAdd(cfg),                   nonzero,  "Failed to add interface to OFL!!\n")
DORN_FORWARD(dorn_sys_if_detach, (OFLIntf_cfg_t *cfg),   OFLIntfDel(cfg),                   nonzero,  "OFL Del Interface failed!!\n")
DORN_FORWARD(dorn_get_portid,    (const char *ifName),   Varnok_PortIdGet(ifName),          negative, "dorn PortId Get faild!\n")
DORN_FORWARD(dorn_sys_setBridgeAccelState, (const char *state), Varnok_SetBridgeAcclState(state), never, "")
DORN_FORWARD(dorn_sys_setWanPhyGpio, (uint8_t value),    Varnok_SetWanPhyGpio(value),       never,    "")
