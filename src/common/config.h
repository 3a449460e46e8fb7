// The system configuration file as the rest of the library uses it. The
// exported SysSet, SysGet and SysUpdate are these; each operation logs under
// that exported name, whoever calls it.
#pragma once

#include "api.h"

namespace dorn::config {

// The whole record written (nothing when the file holds it already).
int set(const SysCfg_t *cfg);
// The file read into a copy of `cfg`, which is changed only when the whole file was read.
int get(SysCfg_t *cfg);
// The fields named by SYSCFG_FIELD_* bits written, the others kept as the file holds them.
int update(const SysCfg_t *cfg, unsigned int fields);

}  // namespace dorn::config
