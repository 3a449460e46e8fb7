// The gateway's facts the library reads, written once for the library, the
// simulator, dornctl and the fuzzers; header-only constants, so reading them
// costs nothing at run time. Simulator-only facts: sim/sim_facts.h; the
// configuration keys: config_keys.h.
//
// A new module is one line in a list below; a new LED or interface is its
// id in the public header and its name here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "drivers.h"
#include "api.h"  // the ids and counts the lists follow

// The LED class's names in the order of the LED ids (DORN_LED_* of the public
// header), and the interface names in the order of the interface ids
// (DORN_IF_*): a new LED or interface is its id there and its name here.
// The library exports these lists as caLedPath and caIfName.
#define DORN_LED_NAME_LIST                                                                                   \
    "broadband_led", "broadband_led1", "voip0_led", "voip1_led", "lte_led", "internet_led", "wifi2g_led",    \
    "wifi5g_led", "dect_led", "g2led0", "g3led0", "g4led0", "g5led0", "g6fled0", "led16", "led17", "led18", \
    "led19", "led20", "led21", "led22", "led23", "led24", "led25", "led26", "led27", "led28", "led29",       \
    "led30", "led31", "led32", "led33"
#define DORN_IF_NAME_LIST                                                                                 \
    "BOOTING", "LAN", "ETHWAN", "DSLWAN", "GPONWAN", "WIFI2", "WIFI5", "WIFI5G2", "FXS1", "FXS2", "SFP",   \
    "LTE", "VDSL1", "VDSL2", "POWER", "INITDONE", "INTERNET", "DECT", "VOIP0", "VOIP1", "WPS", "SHDAP"

// Data, not interface: no reader hands it on to its own users.
#pragma GCC visibility push(hidden)

namespace dorn::facts {

// ---------------------------------------------------------------- paths

// The absolute paths the library touches (and the two devices of drivers.h).
inline constexpr const char kLedClass[] = "/sys/class/leds/";
inline constexpr const char kNetClass[] = "/sys/class/net/";
inline constexpr const char kProcModules[] = "/proc/modules";
inline constexpr const char kCpuInfo[] = "/proc/cpuinfo";
inline constexpr const char kModuleDir[] = "/lib/modules/";
inline constexpr const char kRegistry[] = "/tmp/interfaces.txt";
// The update locks of files in world-writable directories (a build setting).
#ifndef DORN_RUN_DIR
#error "DORN_RUN_DIR is set by the build (the CMake option of that name)"
#endif
inline constexpr const char kRunDir[] = DORN_RUN_DIR;
inline constexpr const char kConfigFile[] = "/opt/osmira/config/syscfg.cfg";
inline constexpr const char kDebugMarker[] = "/opt/osmira/etc/dorn_debug";
inline constexpr const char kDslDriverDir[] = "/proc/driver/osm_xdsl";

// ---------------------------------------------------------------- LEDs and interfaces

inline constexpr const char *kLedNames[] = {DORN_LED_NAME_LIST};
inline constexpr const char *kIfNames[] = {DORN_IF_NAME_LIST};

// The LED class's trigger names in the order of the trigger types
// (LED_TRIGGER_* of the public header).
inline constexpr const char *kTriggerNames[] = {"none", "timer", "netdev", "nand-disk", "heartbeat", "default-on"};

// ---------------------------------------------------------------- modules

// The platform's module sets, in load order (removed in reverse).
inline constexpr const char *kCommonModules[] = {"ofl_api",   "ofl_api_proc", "ofl_swstack",
                                                 "ofl_swaccel", "osm_wlink",  "wlink_rxfw"};
// Loaded after the common set, in this order, when their files exist.
inline constexpr const char *kCommonExtraModules[] = {"ofl_api_tmplbuf", "l2nat"};
// The WAN drivers, then the datapath pair that decides the WAN set's status.
inline constexpr const char *kWanDrivers[] = {"osm_eth_drv", "osm_pae_hal", "osm_tmu_hal", "osm_mpe_hal",
                                              "osm_dpath_datapath"};
inline constexpr const char *kWanPair[] = {"wdp_datapath", "wdp_mode0"};
// Outside the sets: the DSL line module and the counter modules.
inline constexpr const char kDslLineModule[] = "xdsl_tc";
// Named once, given to the loader as file names.
#define DORN_COUNTER_MODULES(X) X(kvostat_noIRQ) X(kvoevent_collect)
#define DORN_FACT_STRING(name) #name,
#define DORN_FACT_MODULE_FILE(name) #name ".ko",
inline constexpr const char *kCounterModules[] = {DORN_COUNTER_MODULES(DORN_FACT_STRING)};
inline constexpr const char *kCounterModuleFiles[] = {DORN_COUNTER_MODULES(DORN_FACT_MODULE_FILE)};

// ---------------------------------------------------------------- ports

// The default names of the Ethernet ports, in port order, which is their ifindex order.
inline constexpr const char *kPorts[] = {"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1"};

// The configuration file's keys and their fields: config_keys.h.

// ---------------------------------------------------------------- helpers

template <typename T, size_t N>
constexpr size_t count(const T (&)[N]) {
    return N;
}

static_assert(count(kLedNames) == DORN_LED_COUNT && count(kIfNames) == DORN_IF_COUNT &&
              count(kTriggerNames) == LED_TRIGGER_COUNT);

}  // namespace dorn::facts

#pragma GCC visibility pop
