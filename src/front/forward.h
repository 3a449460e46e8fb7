// The forwarding entry points (forward.cpp) the library itself goes through:
// the ones whose failure line a caller inside the library must leave as the
// entry point leaves it.
#pragma once

#include "api.h"

namespace dorn::forward {

// SysGet, with the DEBUG line of dorn_sys_get on failure.
int dorn_sys_get(SysCfg_t *cfg);

}  // namespace dorn::forward
