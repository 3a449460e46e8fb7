// Bring-up and tear-down entry points: the backend does the work, these
// time it and report a failure.
#include "../platform/backend.h"
#include "log.h"

int dorn_sys_init(void) {
    dorn::InitTiming timing("dorn_sys", "dorn_sys_init");
    timing.start(__LINE__, "DORN_INIT: DORN SYS init: no arguments needed");
    const int rc = dorn::backend::init();
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN init failed!!\n");
    timing.end(__LINE__);
    return rc;
}

int dorn_sys_uninit(void) {
    const int rc = dorn::backend::uninit();
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN uninit failed!!\n");
    return rc;
}
