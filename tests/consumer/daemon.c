/* A firmware daemon as an integrator writes one: C99, the installed header
 * and library only. Prints the library's version and the platform code, once
 * it has found the header's ids naming the rows of the library's tables (the
 * names as the gateway's LED class and state file know them). */
#include <stdio.h>
#include <string.h>

#include <sysdorn.h>

#if !defined(SYSDORN_VERSION_MAJOR) || !defined(SYSDORN_VERSION_MINOR) || !defined(SYSDORN_VERSION_PATCH)
#error "sysdorn.h has no version macros"
#endif

struct Row {
    unsigned int id;
    const char *name;
};

static const struct Row kLeds[] = {
    {DORN_LED_BROADBAND_LED, "broadband_led"}, {DORN_LED_BROADBAND_LED1, "broadband_led1"},
    {DORN_LED_VOIP0_LED, "voip0_led"},         {DORN_LED_VOIP1_LED, "voip1_led"},
    {DORN_LED_LTE_LED, "lte_led"},             {DORN_LED_INTERNET_LED, "internet_led"},
    {DORN_LED_WIFI2G_LED, "wifi2g_led"},       {DORN_LED_WIFI5G_LED, "wifi5g_led"},
    {DORN_LED_DECT_LED, "dect_led"},           {DORN_LED_G2LED0, "g2led0"},
    {DORN_LED_G6FLED0, "g6fled0"},             {DORN_LED_LED16, "led16"},
    {DORN_LED_LED33, "led33"},
};
static const struct Row kIfs[] = {
    {DORN_IF_BOOTING, "BOOTING"}, {DORN_IF_LAN, "LAN"},           {DORN_IF_WIFI5, "WIFI5"},
    {DORN_IF_WIFI5G2, "WIFI5G2"}, {DORN_IF_VDSL1, "VDSL1"},       {DORN_IF_VDSL2, "VDSL2"},
    {DORN_IF_INTERNET, "INTERNET"}, {DORN_IF_SHDAP, "SHDAP"},
};

static int names_match(const char *const *table, unsigned int count, const struct Row *rows, size_t n) {
    size_t i;
    for (i = 0; i < n; ++i)
        if (rows[i].id >= count || strcmp(table[rows[i].id], rows[i].name) != 0) return 0;
    return 1;
}

int main(void) {
    char version[32], path[DORN_LED_PATH_SIZE];
    (void)snprintf(version, sizeof version, "%d.%d.%d", SYSDORN_VERSION_MAJOR, SYSDORN_VERSION_MINOR,
                   SYSDORN_VERSION_PATCH);
    if (strcmp(version, SYSDORN_VERSION_STRING) != 0) return 3;
    /* Quiet: nothing to the system log or the console. */
    if (dorn_syslogset(0, 0) != DORN_OK) return 4;
    if (!names_match(caLedPath, DORN_LED_COUNT, kLeds, sizeof kLeds / sizeof kLeds[0])) return 5;
    if (!names_match(caIfName, DORN_IF_COUNT, kIfs, sizeof kIfs / sizeof kIfs[0])) return 6;
    if (LED_GetInfo(DORN_LED_COUNT, path) != DORN_FAILED || LED_GetInfo(DORN_LED_LED33, path) != DORN_OK ||
        strcmp(path, "/sys/class/leds/led33") != 0)
        return 7;
    if (DORN_IF_STATE_SHDAP_BLINK >= DORN_IF_STATE_COUNT || LED_TRIGGER_COUNT != LED_TRIGGER_DEFAULT + 1) return 8;
    /* Reads /proc/cpuinfo only. */
    printf("daemon: libsysdorn %s, platform %d\n", SYSDORN_VERSION_STRING, get_hw_platform());
    return 0;
}
