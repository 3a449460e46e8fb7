// The hardware platform read from /proc/cpuinfo (not the backend of
// src/platform/). get_hw_platform wraps detect; it logs under that name.
#pragma once

#include "api.h"

namespace dorn::hw_platform {

// Answers the PLATFORM_* code, kept once found; PLATFORM_NO_CPUINFO without the file.
int detect();

}  // namespace dorn::hw_platform
