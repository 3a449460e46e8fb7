// LED names and single attribute writes in the LED class of sysfs.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "gateway_facts.h"
#include "leds.h"
#include "log.h"

const char *const caLedPath[DORN_LED_COUNT] = {DORN_LED_NAME_LIST};

namespace dorn::leds {

int path_of(unsigned int ledId, char *path) {
    if (ledId >= DORN_LED_COUNT || path == nullptr) return -1;
    (void)snprintf(path, DORN_LED_PATH_SIZE, "%s%s", facts::kLedClass, caLedPath[ledId]);
    DORN_LOG_AS("LED_GetInfo", kDebug, "led path %s \n", path);
    return 0;
}

// The kernel takes or refuses a value when its bytes reach the attribute, so
// the value goes out in one write() whose result, and the close's, is the answer.
// The open comes first even for an empty value, which then fails as a write.
// An attribute the LED does not have is a failure, never a file made here.
int set_attribute(const char *path, const char *value) {
    constexpr const char *op = "LED_SetAttribute";
    if (path == nullptr) return -1;
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        DORN_LOG_AS(op, kErr, " Error while opening file :%s \n", path);
        return -1;
    }
    const size_t len = value != nullptr ? strlen(value) : 0;
    bool ok = len > 0 && write(fd, value, len) == static_cast<ssize_t>(len);
    ok = close(fd) == 0 && ok;
    if (!ok) {
        DORN_LOG_AS(op, kErr, " Error while writing into file :%s \n", path);
        return -1;
    }
    return 0;
}

}  // namespace dorn::leds

int LED_GetInfo(unsigned int ledId, char *path) { return dorn::leds::path_of(ledId, path); }

int LED_SetAttribute(const char *path, const char *value) { return dorn::leds::set_attribute(path, value); }
