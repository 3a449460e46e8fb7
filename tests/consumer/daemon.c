/* A firmware daemon as an integrator writes one: C99, the installed header
 * and library only. Prints the library's version and the platform code. */
#include <stdio.h>
#include <string.h>

#include <sysdorn.h>

#if !defined(SYSDORN_VERSION_MAJOR) || !defined(SYSDORN_VERSION_MINOR) || !defined(SYSDORN_VERSION_PATCH)
#error "sysdorn.h has no version macros"
#endif

int main(void) {
    char version[32];
    (void)snprintf(version, sizeof version, "%d.%d.%d", SYSDORN_VERSION_MAJOR, SYSDORN_VERSION_MINOR,
                   SYSDORN_VERSION_PATCH);
    if (strcmp(version, SYSDORN_VERSION_STRING) != 0) return 3;
    /* Quiet: nothing to the system log or the console. */
    if (dorn_syslogset(0, 0) != 0) return 4;
    /* Reads /proc/cpuinfo only. */
    printf("daemon: libsysdorn %s, platform %d\n", SYSDORN_VERSION_STRING, get_hw_platform());
    return 0;
}
