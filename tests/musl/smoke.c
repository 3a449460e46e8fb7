/* A smoke pass over libsysdorn built and linked against musl, on the real
 * gateway paths: a private mount namespace puts tmpfs file systems (size=4m) over
 * /opt, /tmp and /sys/class and a prepared file over /proc/cpuinfo, so
 * nothing of the machine is touched. Root only (exit 77 otherwise).
 * Prints one line per check; the exit status is the number of failures. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sysdorn.h>

/* Only check() raises it. main makes twelve checks, so the exit status stays at 12 or below and
   cannot be mistaken for the 77 of a skipped run. */
static int failures;

/* `detail` (what was found) is shown on failure. */
static void check(const char *what, int ok, const char *detail) {
    if (ok) {
        printf("ok   %s\n", what);
        return;
    }
    /* A null detail becomes two empty strings, so printf is never handed a null pointer for %s. */
    printf("FAIL %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    ++failures;
}

/* Creates or truncates the file. An open failure is not reported here. */
static void put(const char *path, const char *text) {
    FILE *f = fopen(path, "w");
    if (f != NULL) {
        (void)fputs(text, f);
        (void)fclose(f);
    }
}

/* Reads at most size - 1 bytes, leaving room for the terminator. When the file cannot be opened,
   buf is left empty and a literal is returned instead, so the caller's strcmp still gets a valid
   string and simply fails to match. */
static const char *slurp(const char *path, char *buf, size_t size) {
    size_t n = 0;
    FILE *f = fopen(path, "r");
    buf[0] = '\0';
    if (f == NULL) return "(missing)";
    n = fread(buf, 1, size - 1, f);
    buf[n] = '\0';
    (void)fclose(f);
    return buf;
}

static int setup(void) {
    static const char *const dirs[] = {"/opt", "/tmp", "/sys/class"};
    static const char *const made[] = {"/opt/osmira", "/opt/osmira/config", "/opt/osmira/etc", "/sys/class/leds",
                                       "/sys/class/leds/internet_led"};
    static const char *const attrs[] = {"trigger", "brightness", "delay_on", "delay_off"};
    char path[128];
    size_t i;
    /* A new namespace starts with copies of the parent's mounts, which may still be shared with
       it. Making them all private first keeps the mounts below from spreading back to the machine. */
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) return -1;
    for (i = 0; i < sizeof dirs / sizeof dirs[0]; ++i)
        if (mount("tmpfs", dirs[i], "tmpfs", 0, "size=4m,mode=0755") != 0) return -1;
    /* mkdir makes one level at a time, so each parent stands before its children in the list. */
    for (i = 0; i < sizeof made / sizeof made[0]; ++i) (void)mkdir(made[i], 0755);
    for (i = 0; i < sizeof attrs / sizeof attrs[0]; ++i) {
        (void)snprintf(path, sizeof path, "/sys/class/leds/internet_led/%s", attrs[i]);
        put(path, "");
    }
    /* Written only now because the tmpfs mounted over /tmp would have hidden an earlier file, and
       a bind mount needs its source to exist. */
    put("/tmp/cpuinfo", "system type\t\t: VARNOK SoC\nmachine\t\t\t: gateway\n");
    return mount("/tmp/cpuinfo", "/proc/cpuinfo", NULL, MS_BIND, NULL);
}

int main(void) {
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    SysCfg_t back;
    LEDAttr_cfg_t led;
    const char *value;
    char buf[512];

    if (geteuid() != 0) {
        printf("skipped: needs root for a private mount namespace\n");
        return 77;
    }
    if (setup() != 0) {
        perror("mount namespace");
        return 77;
    }
    /* Error lines on the console, where this run shows them. */
    (void)dorn_syslogset(3, DORN_LOGTYPE_CONSOLE);

    check("configuration written", dorn_sys_set(&cfg) == 0, NULL);
    check("configuration file",
          strcmp(slurp("/opt/osmira/config/syscfg.cfg", buf, sizeof buf),
                 "primarywan=1\nsecondarywan=2\nsecActivewan=0\nqosEnable=1\nipv6Ena=1\nwanlteEna=0\nwanphy=3\n") == 0,
          buf);
    /* memcmp compares whole structures, any padding included, so back starts from zero bytes. */
    memset(&back, 0, sizeof back);
    check("configuration read back", dorn_sys_get(&back) == 0 && memcmp(&back, &cfg, sizeof cfg) == 0, NULL);

    check("registry update", DORN_InterfaceSetState(1, 1, NULL) == 0, NULL);
    check("registry file", strcmp(slurp("/tmp/interfaces.txt", buf, sizeof buf), "LAN=1\n") == 0, buf);
    value = dorn_getIfData("/tmp/interfaces.txt", "LAN");
    /* The value keeps the newline of its line in the file. The null test comes first because
       strcmp needs a string. */
    check("registry read back", value != NULL && strcmp(value, "1\n") == 0, value);

    memset(&led, 0, sizeof led);
    /* Three different numbers, so a value written to the wrong attribute file shows up. */
    led.timer.nBrightness = 255;
    led.timer.nDelayOn = 250;
    led.timer.nDelayOff = 125;
    check("LED timer", DORN_LEDSetAttribute(5, LED_TRIGGER_TIMER, &led) == 0, NULL);
    check("LED trigger", strcmp(slurp("/sys/class/leds/internet_led/trigger", buf, sizeof buf), "timer") == 0, buf);
    check("LED brightness", strcmp(slurp("/sys/class/leds/internet_led/brightness", buf, sizeof buf), "255") == 0, buf);
    check("LED delay_on", strcmp(slurp("/sys/class/leds/internet_led/delay_on", buf, sizeof buf), "250") == 0, buf);
    check("LED delay_off", strcmp(slurp("/sys/class/leds/internet_led/delay_off", buf, sizeof buf), "125") == 0, buf);

    check("platform from /proc/cpuinfo", get_hw_platform() == PLATFORM_VARNOK, NULL);
    return failures;
}
