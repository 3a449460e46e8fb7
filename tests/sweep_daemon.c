/* A small gateway daemon with two faults in its error handling, for
 * dornsim --sweep to find: it saves its settings and ignores a failed
 * SysSet, and it uses what dorn_getIfData returns without checking for
 * NULL (no registry, or no such key). */
#include <stdio.h>
#include <string.h>

#include "sysdorn.h"

int main(void) {
    SysCfg_t cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.primarywan = 2;
    cfg.qosEnable = 1;
    (void)SysSet(&cfg); /* deliberate fault: a failed save goes unnoticed */
    const char *internet = dorn_getIfData("/tmp/interfaces.txt", "INTERNET");
    printf("INTERNET is %c\n", internet[0]); /* deliberate fault: NULL is not checked */
    return 0;
}
