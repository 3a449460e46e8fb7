// The processor-statistics workers' seam: the counter modules, their node,
// one counter read. Processor_init, Processor_uninit and stats_counter wrap
// these; each logs under its export's name.
#pragma once

#include "api.h"

namespace dorn::procstat {

// The counter modules loaded (facts::kCounterModuleFiles) and /dev/kvoevent made.
int init();
int uninit();
// The six counters of set stats->nSelect; 0, or a positive error number or the ioctl's result.
int read_counters(ProcessorStats_t *stats);

}  // namespace dorn::procstat
