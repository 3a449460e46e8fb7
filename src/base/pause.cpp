#include "pause.h"

#include <cerrno>
#include <ctime>

namespace dorn {

void pause_us(long us) {
    struct timespec deadline {};
    (void)clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += us / 1000000;
    deadline.tv_nsec += (us % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    // The first sleep is relative, so a trace shows the pause asked for; any
    // resumption aims at the deadline.
    const struct timespec span = {static_cast<time_t>(us / 1000000), (us % 1000000) * 1000};
    int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
    while (rc == EINTR) rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

}  // namespace dorn
