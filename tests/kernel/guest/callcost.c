/*
 * The per-call cost of the library's kernel-facing calls in one process
 * (no process start in it): COUNT calls of one kind, then one line
 *     NAME COUNT WALL_MICROS_PER_CALL CPU_MICROS_PER_CALL FAILURES
 * Kinds: led-attr (LED_SetAttribute on LED's brightness), registry
 * (DORN_InterfaceSetState of LAN, which has no LED), sysset (SysSet, a
 * setting changed each call so the file is rewritten) and ofl-request
 * (OFLEnHook: one ENABLE request to the engine, which must be started).
 *   callcost KIND COUNT [LED]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sysdorn.h>

static double now(clockid_t c)
{
    struct timespec t;
    clock_gettime(c, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: callcost led-attr|registry|sysset|ofl-request COUNT [LED]\n");
        return 2;
    }
    const char *kind = argv[1];
    long n = strtol(argv[2], NULL, 10);
    if (n < 1 || n > 100000) return 2;
    char path[128];
    snprintf(path, sizeof path, "/sys/class/leds/%s/brightness", argc > 3 ? argv[3] : "led32");
    unsigned int lan = DORN_IF_COUNT;
    for (unsigned int i = 0; i < DORN_IF_COUNT; ++i)
        if (strcmp(caIfName[i], "LAN") == 0) lan = i;
    SysCfg_t cfg;
    memset(&cfg, 0, sizeof cfg);
    OFLEnable_t en = {1, 1, 0};
    long failures = 0;
    double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < n; ++i) {
        int rc;
        if (strcmp(kind, "led-attr") == 0) {
            rc = LED_SetAttribute(path, i % 2 ? "1" : "0");
        } else if (strcmp(kind, "registry") == 0 && lan < DORN_IF_COUNT) {
            rc = DORN_InterfaceSetState(lan, (unsigned int)(i % 2), NULL);
        } else if (strcmp(kind, "sysset") == 0) {
            cfg.primarywan = (int32_t)(i % 2);
            rc = SysSet(&cfg);
        } else if (strcmp(kind, "ofl-request") == 0) {
            rc = OFLEnHook(&en);
        } else {
            fprintf(stderr, "callcost: unknown kind %s\n", kind);
            return 2;
        }
        if (rc != 0) ++failures;
    }
    double w1 = now(CLOCK_MONOTONIC), c1 = now(CLOCK_PROCESS_CPUTIME_ID);
    printf("%s %ld %.1f %.1f %ld\n", kind, n, (w1 - w0) / (double)n, (c1 - c0) / (double)n, failures);
    return failures == 0 ? 0 : 1;
}
