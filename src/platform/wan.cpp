// WAN switch-over and DSL line-mode (tc mode) changes.
#include <cstdio>
#include <cstdlib>

#include "backend.h"
#include "gateway_facts.h"
#include "log.h"

namespace dorn::backend {
namespace {

constexpr const char *kLineModule = facts::kDslLineModule;
constexpr const char *kDslDriverDir = facts::kDslDriverDir;

// The mode word written to the driver for each tc mode it knows; null: nothing to do.
const char *mode_word(uint32_t tcMode) {
    switch (tcMode) {
    case 2: return "";
    case 3: return "ptm";
    case 4: return "atm";
    default: return nullptr;
    }
}

// Runs a command whose status does not matter to the caller.
void run_unchecked(const char *cmd) {
    const int status = system(cmd);
    static_cast<void>(status);
}

}  // namespace

int wan_switch_over(int *pWanMode) {
    if (pWanMode != nullptr) DORN_LOG_AS("Varnok_wanSWO", kDebug, "new wan mode = %d\n", *pWanMode);
    return 0;
}

int line_mode_load(uint32_t tcMode) {
    constexpr const char *op = "Varnok_module_load";
    DORN_LOG_AS(op, kDebug, "new tc mode = %d\n", static_cast<int>(tcMode));
    const char *word = mode_word(tcMode);
    if (word == nullptr) return 0;

    // Both commands are built from the fixed names above only. Their results
    // are not looked at: a line module that is loaded already makes insmod fail.
    char cmd[128];
    (void)snprintf(cmd, sizeof cmd, "insmod %s*/%s.ko", facts::kModuleDir, kLineModule);
    DORN_LOG_AS(op, kDebug, "%s\n", cmd);
    run_unchecked(cmd);

    (void)snprintf(cmd, sizeof cmd, "echo load %s 0 > %s/tc_switch", word, kDslDriverDir);
    DORN_LOG_AS(op, kDebug, "%s\n", cmd);
    run_unchecked(cmd);
    return 0;
}

int line_mode_unload(uint32_t tcMode) {
    DORN_LOG_AS("Varnok_module_unload", kDebug, "old tc mode = %d\n", static_cast<int>(tcMode));
    return 0;
}

}  // namespace dorn::backend

int Varnok_wanSWO(int *pWanMode) { return dorn::backend::wan_switch_over(pWanMode); }

int Varnok_module_load(uint32_t tcMode) { return dorn::backend::line_mode_load(tcMode); }

int Varnok_module_unload(uint32_t tcMode) { return dorn::backend::line_mode_unload(tcMode); }
