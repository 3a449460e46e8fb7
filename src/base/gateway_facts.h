// The gateway's facts the library reads, written once: the library, the
// simulated gateway (shim, fixture, dornsim), dornctl, the fuzzers and the
// tests read them here. Header-only constant data, so a reader costs nothing
// at run time and needs no C++ runtime. What only the simulator reads (the
// prefixes it redirects, the driver requests as its trace shows them) is in
// sim/sim_facts.h; the configuration keys are in config_keys.h.
//
// A new LED, interface or module is one line in a list below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "drivers.h"


// LED names by LED id (the library's caLedPath is made of this list).
#define DORN_LED_NAMES(X)                                                                                    \
    X(broadband_led) X(broadband_led1) X(voip0_led) X(voip1_led) X(lte_led) X(internet_led) X(wifi2g_led) \
    X(wifi5g_led) X(dect_led) X(g2led0) X(g3led0) X(g4led0) X(g5led0) X(g6fled0) X(led16) X(led17)        \
    X(led18) X(led19) X(led20) X(led21) X(led22) X(led23) X(led24) X(led25) X(led26) X(led27) X(led28)    \
    X(led29) X(led30) X(led31) X(led32) X(led33)

// Interface names by interface id, the keys of the state registry (the
// library's caIfName is made of this list).
#define DORN_IF_NAMES(X)                                                                                    \
    X(BOOTING) X(LAN) X(ETHWAN) X(DSLWAN) X(GPONWAN) X(WIFI2) X(WIFI5) X(WIFI5G2) X(FXS1) X(FXS2) X(SFP)  \
    X(LTE) X(VDSL1) X(VDSL2) X(POWER) X(INITDONE) X(INTERNET) X(DECT) X(VOIP0) X(VOIP1) X(WPS) X(SHDAP)

#define DORN_FACT_STRING(name) #name,
#define DORN_FACT_MODULE_FILE(name) #name ".ko",
#define DORN_FACT_LED_ID(name) led_##name,
#define DORN_FACT_IF_ID(name) if_##name,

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

inline constexpr const char *kLedNames[] = {DORN_LED_NAMES(DORN_FACT_STRING)};
enum LedId : unsigned { DORN_LED_NAMES(DORN_FACT_LED_ID) kLedCount };

inline constexpr const char *kIfNames[] = {DORN_IF_NAMES(DORN_FACT_STRING)};
enum IfId : unsigned { DORN_IF_NAMES(DORN_FACT_IF_ID) kIfCount };

// The LED class's trigger names, by trigger type (LED_TRIGGER_NONE ...
// LED_TRIGGER_DEFAULT of the public header, in the same order).
enum TriggerId : unsigned {
    trigger_none, trigger_timer, trigger_netdev, trigger_nand_disk, trigger_heartbeat, trigger_default_on, kTriggerCount
};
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
#define DORN_COUNTER_MODULES(X) X(kvostat_noIRQ) X(kvoevent_collect)
inline constexpr const char *kCounterModules[] = {DORN_COUNTER_MODULES(DORN_FACT_STRING)};
// The same as file names, as the processor statistics load and remove them.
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

static_assert(count(kLedNames) == kLedCount && count(kIfNames) == kIfCount && count(kTriggerNames) == kTriggerCount);

}  // namespace dorn::facts

#pragma GCC visibility pop
