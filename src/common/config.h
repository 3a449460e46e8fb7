// The configuration file's seam. SysSet, SysGet and SysUpdate wrap these;
// each logs under its export's name.
#pragma once

#include "api.h"

namespace dorn::config {

// Writes the whole record, unless the file holds it already.
int set(const SysCfg_t *cfg);
// Reads the file into `cfg`, changed only when the whole file was read.
int get(SysCfg_t *cfg);
// Writes the fields named by SYSCFG_FIELD_* bits, keeping the file's others.
int update(const SysCfg_t *cfg, unsigned int fields);

}  // namespace dorn::config
