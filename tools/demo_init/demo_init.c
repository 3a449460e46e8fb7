/* Brings the gateway up with every step on the console. dornsim runs it as
 * the main job; on a gateway it is a bring-up by hand. */
#include <sysdorn.h>

int main(void) {
    (void)dorn_syslogset(7, DORN_LOGTYPE_CONSOLE);
    return dorn_sys_init() != 0;
}
