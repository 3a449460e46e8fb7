// The platform's two module sets, common and WAN, loaded and removed through
// the module operations in the fixed orders of gateway_facts.h. A failed step
// is logged and the walk goes on; only the last step's status reaches the caller.
#include <cerrno>
#include <unistd.h>

#include "../front/modules.h"
#include "backend.h"
#include "gateway_facts.h"
#include "log.h"
#include "pause.h"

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

// Each caller logs a step in its own set's words: a module already there,
// or a load that failed.
using Say = void (*)(const char *op, const char *name, bool failed);

// The words of the common range's table, and those the WAN set and the two
// extra modules share.
void common_words(const char *op, const char *name, bool failed) {
    if (failed)
        DORN_LOG_AS(op, kCrit, "insmod %s failed!\n", name);
    else
        DORN_LOG_AS(op, kDebug, "module %s already loaded no need to insmod\n", name);
}
void wan_words(const char *op, const char *name, bool failed) {
    if (failed)
        DORN_LOG_AS(op, kCrit, "module %s insmod failure\n", name);
    else
        DORN_LOG_AS(op, kDebug, "Module %s already loaded! no need to insmod.\n", name);
}

// Loads one module; a table module pauses after the attempt, success or not.
int insmod_step(const char *op, const char *name, bool pause, Say say) {
    DORN_LOG_AS(op, kInfo, "......loading %s\n", name);
    int rc = modules::insmod(name, nullptr);
    // Treat a module the kernel already has as loaded, so a repeated
    // bring-up goes on whether libvekt reports it so or not.
    const bool there = rc == -EEXIST;
    if (there) {
        say(op, name, false);
        rc = 0;
    } else if (rc != 0) {
        say(op, name, true);
    }
    if (pause) pause_us(kLoadPause);
    if (rc == 0 && !there) DORN_LOG_AS(op, kDebug, "insmod of %s Successful!\n", name);
    return rc;
}

int load_table_module(const char *op, const char *name, Say say) {
    if (modules::loaded(name)) {
        say(op, name, false);
        return 0;
    }
    return insmod_step(op, name, true, say);
}

// Removes one module; `failed` logs a failure in the caller's words and level.
int rmmod_step(const char *op, const char *name, void (*failed)(const char *op, const char *name), bool say_success) {
    DORN_LOG_AS(op, kInfo, "......unloading %s\n", name);
    const int rc = modules::rmmod(name);
    if (rc != 0)
        failed(op, name);
    else if (say_success)
        DORN_LOG_AS(op, kDebug, "rmmod of %s Successful!\n", name);
    return rc;
}

void table_rmmod_failed(const char *op, const char *name) { DORN_LOG_AS(op, kCrit, "rmmod %s failed!\n", name); }
void extra_rmmod_failed(const char *op, const char *name) { DORN_LOG_AS(op, kCrit, "module %s rmmod failure\n", name); }
void wan_rmmod_failed(const char *op, const char *name) { DORN_LOG_AS(op, kDebug, "rmmod %s failed!\n", name); }

}  // namespace

int load_common_modules() {
    const char *const op = "Varnok_load_common_modules";
    int status = 0;
    for (const char *name : kCommonModules) status = load_table_module(op, name, common_words);
    for (const char *name : kCommonExtraModules)
        if (modules::file_exists(name)) status = insmod_step(op, name, false, wan_words);
    return status;
}

int remove_common_modules() {
    const char *const op = "Varnok_remove_common_modules";
    int status = 0;
    each_backwards(kCommonModules, [&](const char *name) {
        status = modules::loaded(name) ? rmmod_step(op, name, table_rmmod_failed, true) : 0;
    });
    for (const char *name : kCommonExtraModules)
        if (modules::file_exists(name)) status = rmmod_step(op, name, extra_rmmod_failed, true);
    return status;
}

int load_wan_modules() {
    const char *const op = "Varnok_load_wan_modules";
    // The drivers' results are only logged: the datapath pair decides.
    for (const char *name : kWanDrivers) (void)load_table_module(op, name, wan_words);
    int status = 0;
    for (const char *name : kWanPair) {
        if (modules::loaded(name)) {
            wan_words(op, name, false);
            status = 0;
        } else if (!modules::file_exists(name)) {
            DORN_LOG_AS(op, kDebug, "Module %s does not exist! May be no need to insmod.\n", name);
            status = 0;
        } else {
            status = insmod_step(op, name, true, wan_words);
        }
    }
    return status;
}

int remove_wan_modules() {
    const char *const op = "Varnok_remove_wan_modules";
    int status = -1;
    // The datapath pair first, then the drivers, each list in reverse.
    const auto remove_loaded = [&](const char *name) {
        if (modules::loaded(name)) status = rmmod_step(op, name, wan_rmmod_failed, false);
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
