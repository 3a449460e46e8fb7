// Processor statistics as the clients see them: each front reports its worker's outcome.
#include "../common/procstat.h"
#include "log.h"

// The worker has already logged the outcome under Processor_init; this adds the client's own line
// and passes the status on unchanged.
int dorn_processorstat_init(void) {
    const int rc = dorn::procstat::init();
    if (rc != 0)
        DORN_LOG(dorn::kCrit, "Loading processor moudles failed!\n");
    else
        DORN_LOG(dorn::kInfo, "Loading processor moudles successful.\n");
    return rc;
}

int dorn_processorstat_uninit(void) {
    const int rc = dorn::procstat::uninit();
    if (rc != 0)
        DORN_LOG(dorn::kCrit, "Unloading processor moudles failed!\n");
    else
        DORN_LOG(dorn::kInfo, "Unloading processor moudles successful.\n");
    return rc;
}

// Failures arrive as positive error numbers or as the ioctl's negative result, so the test is
// against zero and not for a sign.
int dorn_processorstat_get(ProcessorStats_t *stats) {
    const int rc = dorn::procstat::read_counters(stats);
    if (rc != 0) DORN_LOG(dorn::kCrit, "Failed to fetch Processor stats!!");
    return rc;
}
