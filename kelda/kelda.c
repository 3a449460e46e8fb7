/* Each marker is one DEBUG line in the system log with a monotonic time
 * stamp, so boot timing can be read from the log alone. */
/* clock_gettime under strict C99. */
#define _POSIX_C_SOURCE 200809L

#include "kelda.h"

#include <syslog.h>
#include <time.h>

static void mark(const char *what, const char *file, const char *function, int line) {
    struct timespec ts = {0, 0};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    syslog(LOG_DEBUG, "kelda: %s %s:%s:%d at %ld.%06ld", what, file ? file : "?", function ? function : "?", line,
           (long)ts.tv_sec, (long)(ts.tv_nsec / 1000));
}

void log_dorn_init_msg(const char *file, const char *function, int line) { mark("init", file, function, line); }

void log_dorn_done_msg(const char *file, const char *function, int line) { mark("done", file, function, line); }
