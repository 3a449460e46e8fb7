/* A C99 client of the public header: every function, table and record is
 * used once, so the header must be valid, pedantic C. */
#include <stddef.h>
#include <string.h>

#include "sysdorn.h"

/* Exercises the public header from C: one function fills a record of each kind, passes them
   through the exported calls and reads the exported tables, so a declaration that C rejects stops
   the build. All results are ORed into rc, which mixes error codes with ordinary values such as
   port ids, so the returned number is no pass or fail verdict. */
int c_client_main(void);

int c_client_main(void) {
    /* Positional values tie this to the field order of the header; they are the same eight that
       the platform bring-up passes to engine::start. */
    OFLInit_cfg_t init = {10, -1, -1, -1, -1, -1, 0, 1};
    OFLIntf_cfg_t intf;
    OFLEnable_t en = {1, 1, 0};
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    LEDAttr_cfg_t led;
    ProcessorStats_t stats;
    const char *mods[2] = {"kvostat_noIRQ.ko", "kvoevent_collect.ko"};
    ModuleList_cfg_t list;
    Mknod_cfg_t node;
    char buf[256];
    int mode = 1;
    int rc = 0;

    /* These four have no initializer, unlike init, en and cfg, so they are cleared before any
       field is set or their address is passed on. */
    memset(&intf, 0, sizeof intf);
    memset(&led, 0, sizeof led);
    memset(&stats, 0, sizeof stats);
    memset(&node, 0, sizeof node);
    /* The list only points at mods, which must outlive the calls that take it; unCount has to
       match the two elements of that array. */
    list.ppcModules = mods;
    list.unCount = 2;
    list.pcOptions = NULL;
    led.netdev.unMode = LED_NETDEV_LINK | LED_NETDEV_RX | LED_NETDEV_TX;
    led.timer.nDelayOn = 250;
    led.generic.nBrightness = 255;

    /* From here on calls are joined with | and not ||, which would skip the right-hand call once
       the left one returned non-zero. */
    rc |= dorn_syslogset(7, DORN_LOGTYPE_CONSOLE);
    rc |= dorn_sys_init() | dorn_sys_uninit();
    /* The comparison gives 1 on a match, so bit 0 of rc is set when the platform is
       PLATFORM_VARNOK. */
    rc |= get_hw_platform() == PLATFORM_VARNOK;
    rc |= dorn_CfgBridgeAccel(NULL);
    dorn_updateLinkEnable(buf);
    rc |= dorn_set_brCfg(1, 2, 3, 4);
    rc |= check_loaded_modules("l2nat") | is_module_exists("l2nat");
    rc |= dorn_sys_generic_load(&list) | dorn_sys_generic_unload(&list) | dorn_sys_mknod(&node);
    rc |= dorn_sys_SWO(&mode) | dorn_sys_load(3) | dorn_sys_unload(3);
    rc |= dorn_sys_ofl_init(&init) | dorn_sys_ofl_uninit() | dorn_sys_ofl_enable(&en);
    rc |= dorn_sys_set(&cfg) | dorn_sys_get(&cfg);
    rc |= dorn_sys_if_attach(&intf) | dorn_sys_if_detach(&intf);
    rc |= dorn_get_portid("eth0_1") | dorn_sys_setBridgeAccelState("enable") | dorn_sys_setWanPhyGpio(1);
    rc |= LED_GetInfo(5, buf) | LED_SetAttribute(buf, "timer");
    rc |= LED_TriggerTimer(0, &led) | LED_TriggerNetDev(5, &led) | LED_TriggerGeneric(0, "none", &led);
    rc |= DORN_LEDSetAttribute(0, LED_TRIGGER_HEARTBEAT, &led);
    rc |= OFL_IOCTL(0x20007001u, buf) | OFLInit(&init) | OFLUnInit();
    rc |= OFLIntfAdd(&intf) | OFLIntfDel(&intf) | OFLEnHook(&en);
    rc |= SysSet(&cfg) | SysGet(&cfg);
    rc |= dorn_processorstat_init() | dorn_processorstat_uninit() | dorn_processorstat_get(&stats);
    rc |= Processor_init() | Processor_uninit() | stats_counter(&stats);
    /* A pointer cannot be ORed into an int; comparing it with NULL first turns it into 0 or 1. */
    rc |= dorn_getIfData("/tmp/interfaces.txt", caIfName[1]) != NULL;
    rc |= dorn_setIfData("/tmp/interfaces.txt", "LAN", 1);
    rc |= Interface_setState(1, 1, NULL) | DORN_InterfaceSetState(16, 1, &led);
    rc |= Varnok_module_init() | Varnok_module_uninit();
    rc |= Varnok_load_common_modules() | Varnok_remove_common_modules();
    rc |= Varnok_load_wan_modules() | Varnok_remove_wan_modules();
    rc |= Varnok_wanSWO(&mode) | Varnok_module_load(2) | Varnok_module_unload(2);
    rc |= Varnok_SetInterface(12, 1, NULL) | Varnok_PortIdGet("eth1");
    rc |= Varnok_SetBridgeAcclState("disable") | Varnok_SetWanPhyGpio(0);
    /* The last two lines read values instead of calling functions, so the header's variables and
       tables are used as well. */
    rc |= (int)(unsystem_dornLogLevel + unsystem_dornLogType) + (caLedPath[0][0] == 'b');
    rc |= (int)(platform_t + ePortStatus) + PACKED[0] + dump_lease_info[0];
    return rc;
}
