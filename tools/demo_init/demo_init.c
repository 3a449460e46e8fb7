/* Brings the gateway up with every step on the console: the program the
 * real-system rename test runs against the real ip tool. (The main job is
 * dornctl -v init.) */
#include <sysdorn.h>

int main(void) {
    (void)dorn_syslogset(7, DORN_LOGTYPE_CONSOLE);
    return dorn_sys_init() != 0;
}
