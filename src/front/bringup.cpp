// Bring-up and tear-down entry points: the backend does the work, these
// time it and report a failure.
#include "api.h"
#include "log.h"

int dorn_sys_init(void) {
    dorn::InitTiming timing("dorn_sys", "dorn_sys_init");
    timing.start(__LINE__, "DORN_INIT: DORN SYS init: no arguments needed");
    const int rc = Varnok_module_init();
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN init failed!!\n");
    timing.end(__LINE__);
    return rc;
}

int dorn_sys_uninit(void) {
    const int rc = Varnok_module_uninit();
    if (rc != 0) DORN_LOG(dorn::kDebug, "DORN uninit failed!!\n");
    return rc;
}
