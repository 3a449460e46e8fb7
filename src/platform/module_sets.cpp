// The platform's two module sets, common and WAN, loaded and removed in the
// fixed order of one table. A failed step is logged and the walk goes on;
// only the last step's status reaches the caller.
#include <unistd.h>

#include "api.h"
#include "log.h"
#include "vekt.h"

namespace {

const char *const caModuleName[14] = {
    "ofl_api",      "ofl_api_proc", "ofl_swstack",  "ofl_swaccel",  "osm_wlink",
    "wlink_rxfw",   "wdp_datapath", "wdp_mode0",    "osm_eth_drv",  "osm_pae_hal",
    "osm_tmu_hal",  "osm_mpe_hal",  "osm_dpath_datapath", nullptr,
};

// Index ranges of the table.
constexpr int kCommonFirst = 0;
constexpr int kCommonLast = 5;
constexpr int kPairFirst = 6;
constexpr int kPairLast = 7;
constexpr int kWanFirst = 8;

// Handled after the common range, in this order, when their files exist.
const char *const kCommonExtras[] = {"ofl_api_tmplbuf", "l2nat"};

constexpr useconds_t kLoadPause = 500000;

// Which texts a step logs: the common range has its own, the WAN set and
// the two extra modules share theirs.
enum class Texts { kCommon, kWan };

void log_already_loaded(const char *op, Texts t, const char *name) {
    if (t == Texts::kCommon)
        DORN_LOG_AS(op, dorn::kDebug, "module %s already loaded no need to insmod\n", name);
    else
        DORN_LOG_AS(op, dorn::kDebug, "Module %s already loaded! no need to insmod.\n", name);
}

// Loads one module; a table module pauses after the attempt, success or not.
int insmod_step(const char *op, Texts t, const char *name, bool pause) {
    DORN_LOG_AS(op, dorn::kInfo, "......loading %s\n", name);
    const int rc = vekt_insmod(name, nullptr);
    if (rc != 0) {
        if (t == Texts::kCommon)
            DORN_LOG_AS(op, dorn::kCrit, "insmod %s failed!\n", name);
        else
            DORN_LOG_AS(op, dorn::kCrit, "module %s insmod failure\n", name);
    }
    if (pause) (void)usleep(kLoadPause);
    if (rc == 0) DORN_LOG_AS(op, dorn::kDebug, "insmod of %s Successful!\n", name);
    return rc;
}

int load_table_module(const char *op, Texts t, const char *name) {
    if (check_loaded_modules(name) == 0) {
        log_already_loaded(op, t, name);
        return 0;
    }
    return insmod_step(op, t, name, true);
}

// Removes one module; which level a failure is logged at and with which
// text depends on where the module stands.
enum class RmTexts { kCommonTable, kCommonExtra, kWan };

int rmmod_step(const char *op, RmTexts t, const char *name) {
    DORN_LOG_AS(op, dorn::kInfo, "......unloading %s\n", name);
    const int rc = vekt_rmmod(name, 0);
    if (rc != 0) {
        switch (t) {
        case RmTexts::kCommonTable: DORN_LOG_AS(op, dorn::kCrit, "rmmod %s failed!\n", name); break;
        case RmTexts::kCommonExtra: DORN_LOG_AS(op, dorn::kCrit, "module %s rmmod failure\n", name); break;
        case RmTexts::kWan: DORN_LOG_AS(op, dorn::kDebug, "rmmod %s failed!\n", name); break;
        }
    } else if (t != RmTexts::kWan) {
        DORN_LOG_AS(op, dorn::kDebug, "rmmod of %s Successful!\n", name);
    }
    return rc;
}

// One past the last WAN driver: the empty entry that ends the table.
int wan_end() {
    int i = kWanFirst;
    while (caModuleName[i] != nullptr) ++i;
    return i;
}

}  // namespace

int Varnok_load_common_modules(void) {
    const char *const op = __func__;
    int status = 0;
    for (int i = kCommonFirst; i <= kCommonLast; ++i) status = load_table_module(op, Texts::kCommon, caModuleName[i]);
    for (const char *name : kCommonExtras)
        if (is_module_exists(name) == 0) status = insmod_step(op, Texts::kWan, name, false);
    return status;
}

int Varnok_remove_common_modules(void) {
    const char *const op = __func__;
    int status = 0;
    for (int i = kCommonLast; i >= kCommonFirst; --i) {
        const char *name = caModuleName[i];
        status = check_loaded_modules(name) == 0 ? rmmod_step(op, RmTexts::kCommonTable, name) : 0;
    }
    for (const char *name : kCommonExtras)
        if (is_module_exists(name) == 0) status = rmmod_step(op, RmTexts::kCommonExtra, name);
    return status;
}

int Varnok_load_wan_modules(void) {
    const char *const op = __func__;
    // The drivers' results are only logged: the datapath pair decides.
    for (int i = kWanFirst; caModuleName[i] != nullptr; ++i) (void)load_table_module(op, Texts::kWan, caModuleName[i]);
    int status = 0;
    for (int i = kPairFirst; i <= kPairLast; ++i) {
        const char *name = caModuleName[i];
        if (check_loaded_modules(name) == 0) {
            log_already_loaded(op, Texts::kWan, name);
            status = 0;
        } else if (is_module_exists(name) != 0) {
            DORN_LOG_AS(op, dorn::kDebug, "Module %s does not exist! May be no need to insmod.\n", name);
            status = 0;
        } else {
            status = insmod_step(op, Texts::kWan, name, true);
        }
    }
    return status;
}

int Varnok_remove_wan_modules(void) {
    const char *const op = __func__;
    int status = -1;
    // The datapath pair first, then the drivers, each range in reverse.
    for (int i = kPairLast; i >= kPairFirst; --i)
        if (check_loaded_modules(caModuleName[i]) == 0) status = rmmod_step(op, RmTexts::kWan, caModuleName[i]);
    for (int i = wan_end() - 1; i >= kWanFirst; --i)
        if (check_loaded_modules(caModuleName[i]) == 0) status = rmmod_step(op, RmTexts::kWan, caModuleName[i]);
    return status;
}
