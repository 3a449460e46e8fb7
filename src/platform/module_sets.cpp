// The platform's two module sets, common and WAN, loaded and removed in the
// fixed orders of the gateway's module lists (gateway_facts.h). A failed
// step is logged and the walk goes on; only the last step's status reaches
// the caller.
#include <cerrno>
#include <unistd.h>

#include "../front/modules.h"
#include "backend.h"
#include "gateway_facts.h"
#include "log.h"
#include "pause.h"
#include "vekt.h"

namespace dorn::backend {
namespace {

using facts::kCommonExtraModules;
using facts::kCommonModules;
using facts::kWanDrivers;
using facts::kWanPair;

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
        DORN_LOG_AS(op, kDebug, "module %s already loaded no need to insmod\n", name);
    else
        DORN_LOG_AS(op, kDebug, "Module %s already loaded! no need to insmod.\n", name);
}

// Loads one module; a table module pauses after the attempt, success or not.
int insmod_step(const char *op, Texts t, const char *name, bool pause) {
    DORN_LOG_AS(op, kInfo, "......loading %s\n", name);
    int rc = vekt_insmod(name, nullptr);
    // A module the kernel has already is loaded: a repeated bring-up goes on
    // whether the module utility reports it so or not.
    const bool there = rc == -EEXIST;
    if (there) {
        log_already_loaded(op, t, name);
        rc = 0;
    } else if (rc != 0) {
        if (t == Texts::kCommon)
            DORN_LOG_AS(op, kCrit, "insmod %s failed!\n", name);
        else
            DORN_LOG_AS(op, kCrit, "module %s insmod failure\n", name);
    }
    if (pause) pause_us(kLoadPause);
    if (rc == 0 && !there) DORN_LOG_AS(op, kDebug, "insmod of %s Successful!\n", name);
    return rc;
}

int load_table_module(const char *op, Texts t, const char *name) {
    if (modules::loaded(name)) {
        log_already_loaded(op, t, name);
        return 0;
    }
    return insmod_step(op, t, name, true);
}

// Removes one module; which level a failure is logged at and with which
// text depends on where the module stands.
enum class RmTexts { kCommonTable, kCommonExtra, kWan };

int rmmod_step(const char *op, RmTexts t, const char *name) {
    DORN_LOG_AS(op, kInfo, "......unloading %s\n", name);
    const int rc = vekt_rmmod(name, 0);
    if (rc != 0) {
        switch (t) {
        case RmTexts::kCommonTable: DORN_LOG_AS(op, kCrit, "rmmod %s failed!\n", name); break;
        case RmTexts::kCommonExtra: DORN_LOG_AS(op, kCrit, "module %s rmmod failure\n", name); break;
        case RmTexts::kWan: DORN_LOG_AS(op, kDebug, "rmmod %s failed!\n", name); break;
        }
    } else if (t != RmTexts::kWan) {
        DORN_LOG_AS(op, kDebug, "rmmod of %s Successful!\n", name);
    }
    return rc;
}

}  // namespace

int load_common_modules() {
    const char *const op = "Varnok_load_common_modules";
    int status = 0;
    for (const char *name : kCommonModules) status = load_table_module(op, Texts::kCommon, name);
    for (const char *name : kCommonExtraModules)
        if (modules::file_exists(name)) status = insmod_step(op, Texts::kWan, name, false);
    return status;
}

int remove_common_modules() {
    const char *const op = "Varnok_remove_common_modules";
    int status = 0;
    each_backwards(kCommonModules, [&](const char *name) {
        status = modules::loaded(name) ? rmmod_step(op, RmTexts::kCommonTable, name) : 0;
    });
    for (const char *name : kCommonExtraModules)
        if (modules::file_exists(name)) status = rmmod_step(op, RmTexts::kCommonExtra, name);
    return status;
}

int load_wan_modules() {
    const char *const op = "Varnok_load_wan_modules";
    // The drivers' results are only logged: the datapath pair decides.
    for (const char *name : kWanDrivers) (void)load_table_module(op, Texts::kWan, name);
    int status = 0;
    for (const char *name : kWanPair) {
        if (modules::loaded(name)) {
            log_already_loaded(op, Texts::kWan, name);
            status = 0;
        } else if (!modules::file_exists(name)) {
            DORN_LOG_AS(op, kDebug, "Module %s does not exist! May be no need to insmod.\n", name);
            status = 0;
        } else {
            status = insmod_step(op, Texts::kWan, name, true);
        }
    }
    return status;
}

int remove_wan_modules() {
    const char *const op = "Varnok_remove_wan_modules";
    int status = -1;
    // The datapath pair first, then the drivers, each list in reverse.
    const auto remove_loaded = [&](const char *name) {
        if (modules::loaded(name)) status = rmmod_step(op, RmTexts::kWan, name);
    };
    each_backwards(kWanPair, remove_loaded);
    each_backwards(kWanDrivers, remove_loaded);
    return status;
}

}  // namespace dorn::backend

int Varnok_load_common_modules(void) { return dorn::backend::load_common_modules(); }

int Varnok_remove_common_modules(void) { return dorn::backend::remove_common_modules(); }

int Varnok_load_wan_modules(void) { return dorn::backend::load_wan_modules(); }

int Varnok_remove_wan_modules(void) { return dorn::backend::remove_wan_modules(); }
