// The logging entry point: a caller sets the logger's threshold and destinations.
#include "api.h"
#include "log.h"

int dorn_syslogset(uint16_t level, uint16_t type) {
    unsystem_dornLogLevel = level;
    unsystem_dornLogType = type;
    if (level >= 6) DORN_LOG(dorn::kInfo, "new loglevel = %d ; new logtype = %d \n", level, type);
    return 0;
}
