// The platform's two module sets, common and WAN, loaded and removed in the
// fixed orders of the gateway's module lists (gateway_facts.h). A failed
// step is logged and the walk goes on; only the last step's status reaches
// the caller.
#include <cerrno>
#include <unistd.h>

#include "api.h"
#include "gateway_facts.h"
#include "log.h"
#include "pause.h"
#include "vekt.h"

namespace {

using dorn::facts::kCommonExtraModules;
using dorn::facts::kCommonModules;
using dorn::facts::kWanDrivers;
using dorn::facts::kWanPair;

// Removal walks a list from its end.
template <size_t N, typename Fn>
void each_backwards(const char *const (&list)[N], Fn fn) {
    for (size_t i = N; i-- > 0;) fn(list[i]);
}

constexpr long kLoadPause = 500000;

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
    int rc = vekt_insmod(name, nullptr);
    // A module the kernel has already is loaded: a repeated bring-up goes on
    // whether the module utility reports it so or not.
    const bool there = rc == -EEXIST;
    if (there) {
        log_already_loaded(op, t, name);
        rc = 0;
    } else if (rc != 0) {
        if (t == Texts::kCommon)
            DORN_LOG_AS(op, dorn::kCrit, "insmod %s failed!\n", name);
        else
            DORN_LOG_AS(op, dorn::kCrit, "module %s insmod failure\n", name);
    }
    if (pause) dorn::pause_us(kLoadPause);
    if (rc == 0 && !there) DORN_LOG_AS(op, dorn::kDebug, "insmod of %s Successful!\n", name);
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

}  // namespace

int Varnok_load_common_modules(void) {
    const char *const op = __func__;
    int status = 0;
    for (const char *name : kCommonModules) status = load_table_module(op, Texts::kCommon, name);
    for (const char *name : kCommonExtraModules)
        if (is_module_exists(name) == 0) status = insmod_step(op, Texts::kWan, name, false);
    return status;
}

int Varnok_remove_common_modules(void) {
    const char *const op = __func__;
    int status = 0;
    each_backwards(kCommonModules, [&](const char *name) {
        status = check_loaded_modules(name) == 0 ? rmmod_step(op, RmTexts::kCommonTable, name) : 0;
    });
    for (const char *name : kCommonExtraModules)
        if (is_module_exists(name) == 0) status = rmmod_step(op, RmTexts::kCommonExtra, name);
    return status;
}

int Varnok_load_wan_modules(void) {
    const char *const op = __func__;
    // The drivers' results are only logged: the datapath pair decides.
    for (const char *name : kWanDrivers) (void)load_table_module(op, Texts::kWan, name);
    int status = 0;
    for (const char *name : kWanPair) {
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
    // The datapath pair first, then the drivers, each list in reverse.
    const auto remove_loaded = [&](const char *name) {
        if (check_loaded_modules(name) == 0) status = rmmod_step(op, RmTexts::kWan, name);
    };
    each_backwards(kWanPair, remove_loaded);
    each_backwards(kWanDrivers, remove_loaded);
    return status;
}
