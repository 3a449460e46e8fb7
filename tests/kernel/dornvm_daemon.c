/*
 * A client's daemon as a firmware engineer builds it: cross-compiled
 * against the installed library, run on the MIPS guest by dornvm. Records
 * a state and a setting through the C interface, says what it ran on, and
 * ends with 3.
 */
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

#include <sysdorn.h>

int main(void)
{
    unsigned int id = DORN_IF_COUNT;
    for (unsigned int i = 0; i < DORN_IF_COUNT; ++i)
        if (strcmp(caIfName[i], "VDSL1") == 0) id = i;
    if (id == DORN_IF_COUNT) return 1;
    if (DORN_InterfaceSetState(id, 2, NULL) != 0) return 1;
    SysCfg_t cfg;
    memset(&cfg, 0, sizeof cfg);
    if (SysGet(&cfg) != 0) memset(&cfg, 0, sizeof cfg);
    cfg.primarywan = 1;
    if (SysSet(&cfg) != 0) return 1;
    struct utsname u;
    if (uname(&u) != 0) return 1;
    printf("daemon platform %d\n", get_hw_platform());
    printf("daemon done on %s\n", u.machine);
    return 3;
}
