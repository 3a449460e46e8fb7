/* gwd: a small gateway daemon as sysdorn_log(3) shows it. Its own lines,
 * and only those, go to standard output, each beginning "gwd:"; the
 * library's messages go to the system log under gwd's identity (and, with
 * -v, to standard error too), never to standard output. After a failure
 * errno holds its cause, whatever the library logged after it.
 *
 *   gwd [-v] STATE [FILE]   records VDSL1=STATE in FILE (/tmp/interfaces.txt),
 *                           then sets the primary WAN to 1
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <sysdorn.h>

int main(int argc, char **argv)
{
    int verbose = argc > 1 && strcmp(argv[1], "-v") == 0;
    int state = argc > 1 + verbose ? atoi(argv[1 + verbose]) : 2;
    const char *file = argc > 2 + verbose ? argv[2 + verbose] : "/tmp/interfaces.txt";
    int failed = 0;
    SysCfg_t cfg;

    /* The library's lines: through the system log, as gwd, facility daemon;
       on standard error as well when run by hand. Console bit off. */
    openlog("gwd", verbose ? LOG_PERROR : 0, LOG_DAEMON);
    unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
    unsystem_dornLogLevel = verbose ? LOG_DEBUG : LOG_ERR;

    if (dorn_setIfData(file, "VDSL1", state) != 0) {
        printf("gwd: VDSL1=%d not recorded: %s (errno %d)\n", state, strerror(errno), errno);
        failed = 1;
    } else {
        printf("gwd: VDSL1=%d recorded\n", state);
    }

    memset(&cfg, 0, sizeof cfg);
    cfg.primarywan = 1;
    if (SysUpdate(&cfg, SYSCFG_FIELD_PRIMARYWAN) != 0) {
        printf("gwd: primarywan not saved: %s (errno %d)\n", strerror(errno), errno);
        failed = 1;
    } else {
        printf("gwd: primarywan=1 saved\n");
    }
    closelog();
    return failed;
}
