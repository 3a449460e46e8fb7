// Platform detection as the rest of the library uses it. The exported
// get_hw_platform is this; it logs under that name, whoever calls it.
#pragma once

#include "api.h"

namespace dorn::platform {

// The PLATFORM_* code from /proc/cpuinfo, kept once found; PLATFORM_NO_CPUINFO
// without the file.
int detect();

}  // namespace dorn::platform
