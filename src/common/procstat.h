// The processor-statistics workers as the rest of the library uses them:
// the counter modules and their node, one counter read. The exported
// Processor_init, Processor_uninit and stats_counter are these; each
// operation logs under that exported name, whoever calls it.
#pragma once

#include "api.h"

namespace dorn::procstat {

// The counter modules loaded (facts::kCounterModuleFiles) and /dev/kvoevent made.
int init();
int uninit();
// The six counters of set stats->nSelect; 0, or a positive error number or the ioctl's result.
int read_counters(ProcessorStats_t *stats);

}  // namespace dorn::procstat
