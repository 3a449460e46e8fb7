// The offload engine's device channel: one descriptor per request, never cached.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "engine.h"
#include "drivers.h"
#include "ioctl_request.h"
#include "log.h"

namespace dorn::engine {

// Failures are logged at debug level, which the default threshold of 5 holds back, so callers must
// rely on the returned code.
int request(uint32_t number, void *arg) {
    constexpr const char *op = "OFL_IOCTL";
    // Close-on-exec keeps the descriptor out of programs that another thread may start meanwhile.
    const int fd = open(DORN_OFL_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        DORN_LOG_AS(op, kDebug, "[%s] : open OFL device failed.\n", DORN_OFL_DEVICE);
        return OFL_ERR_OPEN;
    }
    int rc = 0;
    // Only a negative result is a failure; a positive one is dropped and reported as 0.
    if (ioctl(fd, ioctl_request(number), arg) < 0) {
        DORN_LOG_AS(op, kDebug, "ioctl failed for NR %d.\n", static_cast<int>(number & 0xffu));
        rc = OFL_ERR_IOCTL;
    }
    (void)close(fd);
    return rc;
}

}  // namespace dorn::engine

int OFL_IOCTL(uint32_t request, void *arg) { return dorn::engine::request(request, arg); }
