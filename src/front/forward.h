// The one forwarding entry point the library itself goes through
// (forward.cpp): dorn_updateLinkEnable must leave its failure line as the
// entry point leaves it.
#pragma once

#include "api.h"

namespace dorn::forward {

// Forwards to SysGet, with the DEBUG line of dorn_sys_get on failure.
int dorn_sys_get(SysCfg_t *cfg);

}  // namespace dorn::forward
