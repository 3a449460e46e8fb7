// The offload engine's device channel: one descriptor per request, never cached.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "api.h"
#include "drivers.h"
#include "ioctl_request.h"
#include "log.h"

int OFL_IOCTL(uint32_t request, void *arg) {
    const int fd = open(DORN_OFL_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        DORN_LOG(dorn::kDebug, "[%s] : open OFL device failed.\n", DORN_OFL_DEVICE);
        return OFL_ERR_OPEN;
    }
    int rc = 0;
    if (ioctl(fd, dorn::ioctl_request(request), arg) < 0) {
        DORN_LOG(dorn::kDebug, "ioctl failed for NR %d.\n", static_cast<int>(request & 0xffu));
        rc = OFL_ERR_IOCTL;
    }
    (void)close(fd);
    return rc;
}
