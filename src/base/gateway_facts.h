// The gateway's facts, written once: the library, the simulated gateway
// (shim, fixture, dornsim), dornctl, the fuzzers and the tests read them here.
// Header-only constant data, so a reader costs nothing at run time and
// needs no C++ runtime.
//
// A new LED, interface, module or driver request is one line in a list below.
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

// Every absolute path the library touches starts with one of these.
inline constexpr const char *kPrefixes[] = {
    "/proc/modules", "/proc/cpuinfo", "/proc/driver/", "/sys/class/leds/", "/sys/class/net/",
    DORN_OFL_DEVICE, DORN_KVO_DEVICE, "/lib/modules/", "/opt/osmira/",     "/tmp/interfaces.txt",
};

inline constexpr const char kLedClass[] = "/sys/class/leds/";
inline constexpr const char kNetClass[] = "/sys/class/net/";
inline constexpr const char kProcModules[] = "/proc/modules";
inline constexpr const char kCpuInfo[] = "/proc/cpuinfo";
inline constexpr const char kModuleDir[] = "/lib/modules/";
inline constexpr const char kRegistry[] = "/tmp/interfaces.txt";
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

// The Ethernet ports of the default gateway, in ifindex order (2, 3, ...).
inline constexpr const char *kPorts[] = {"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1"};
inline constexpr int kFirstIfIndex = 2;

// The configuration file's keys and their fields: config_keys.h.

// ---------------------------------------------------------------- driver requests

// How one field of a request record reads.
enum class FieldType : uint8_t {
    kHex32,    // uint32_t, 0x%08x
    kInt32,    // int32_t
    kU8,       // uint8_t
    kU32,      // uint32_t
    kName16,   // char[16], not always terminated
    kAllZero,  // the whole record: zero or not
};

struct RecordField {
    const char *name;
    uint16_t offset;
    FieldType type;
    uint8_t line;  // fields of one line are shown together
};

struct Request {
    uint32_t number;
    const char *name;
    const char *device;     // the node's name under /dev
    uint32_t record_size;   // bytes the driver copies in or out
    const RecordField *fields;
    size_t field_count;
};

namespace record {
#define DORN_FIELD(rec, field, type, line) {#field, offsetof(rec, field), FieldType::type, line}
inline constexpr RecordField kInit[] = {
    DORN_FIELD(OFLInitInfo_t, nFlagsA, kHex32, 0),       DORN_FIELD(OFLInitInfo_t, nFlagsB, kHex32, 0),
    DORN_FIELD(OFLInitInfo_t, nLanSessions, kInt32, 1),  DORN_FIELD(OFLInitInfo_t, nWanSessions, kInt32, 1),
    DORN_FIELD(OFLInitInfo_t, nMcastSessions, kInt32, 1), DORN_FIELD(OFLInitInfo_t, nBrSessions, kInt32, 1),
    DORN_FIELD(OFLInitInfo_t, nMinHits, kInt32, 2),      DORN_FIELD(OFLInitInfo_t, nMtu, kInt32, 2),
    DORN_FIELD(OFLInitInfo_t, bMibMode, kU8, 2),
};
inline constexpr RecordField kExit[] = {{"zeroed", 0, FieldType::kAllZero, 0}};
inline constexpr RecordField kEnable[] = {
    {"nLanEnable", 0, FieldType::kInt32, 0}, {"nWanEnable", 4, FieldType::kInt32, 0}, {"nFlags", 8, FieldType::kInt32, 0}};
inline constexpr RecordField kIfInfo[] = {
    DORN_FIELD(OFLIfInfo_t, caIntfName, kName16, 0), DORN_FIELD(OFLIfInfo_t, nWanFlag, kInt32, 0),
    DORN_FIELD(OFLIfInfo_t, bLanFlag, kU8, 0),       DORN_FIELD(OFLIfInfo_t, caIntfName2, kName16, 0),
};
inline constexpr RecordField kVlanRange[] = {DORN_FIELD(OFLVlanRange_t, nStartVlan, kInt32, 0),
                                             DORN_FIELD(OFLVlanRange_t, nEndVlan, kInt32, 0)};
inline constexpr RecordField kBridgeAccel[] = {DORN_FIELD(OFLBridgeAccel_t, nEnable, kInt32, 0),
                                               DORN_FIELD(OFLBridgeAccel_t, nFlags, kInt32, 0)};
inline constexpr RecordField kPortId[] = {DORN_FIELD(OFLPortId_t, caIntfName, kName16, 0)};
inline constexpr RecordField kCounters[] = {DORN_FIELD(KVOCounters_t, nParam, kU32, 0),
                                            DORN_FIELD(KVOCounters_t, nPlatform, kU32, 0)};
#undef DORN_FIELD
}  // namespace record

// A record's size is its number's (DORN_IOC_SIZE, checked against the
// records in layout.cpp); OFL_CMD_EXIT and KVO_CMD_GET_COUNTERS give theirs.
#define DORN_REQUEST(number, device, fields) {number, #number, device, DORN_IOC_SIZE(number), fields, sizeof fields / sizeof *fields}
#define DORN_REQUEST_SIZED(number, device, size, fields) {number, #number, device, size, fields, sizeof fields / sizeof *fields}
#define DORN_REQUEST_BARE(number, device) {number, #number, device, DORN_IOC_SIZE(number), nullptr, 0}
// The requests the two drivers know. The offload driver copies the record
// in (or, for the GET requests, out); the counter driver fills its record.
inline constexpr Request kRequests[] = {
    DORN_REQUEST(OFL_CMD_INIT, "qel_ofl", record::kInit),
    DORN_REQUEST_SIZED(OFL_CMD_EXIT, "qel_ofl", OFL_EXIT_BUF_SIZE, record::kExit),
    DORN_REQUEST(OFL_CMD_ENABLE, "qel_ofl", record::kEnable),
    DORN_REQUEST(OFL_CMD_ADD_LAN_IF, "qel_ofl", record::kIfInfo),
    DORN_REQUEST(OFL_CMD_ADD_WAN_IF, "qel_ofl", record::kIfInfo),
    DORN_REQUEST(OFL_CMD_DEL_LAN_IF, "qel_ofl", record::kIfInfo),
    DORN_REQUEST(OFL_CMD_DEL_WAN_IF, "qel_ofl", record::kIfInfo),
    DORN_REQUEST(OFL_CMD_ADD_VLAN_RANGE, "qel_ofl", record::kVlanRange),
    DORN_REQUEST(OFL_CMD_SET_BRIDGE_ACCEL, "qel_ofl", record::kBridgeAccel),
    DORN_REQUEST_BARE(OFL_CMD_GET_MAX_ENTRIES, "qel_ofl"),
    DORN_REQUEST(OFL_CMD_GET_PORTID, "qel_ofl", record::kPortId),
    DORN_REQUEST_SIZED(KVO_CMD_GET_COUNTERS, "kvoevent", sizeof(KVOCounters_t), record::kCounters),
};
#undef DORN_REQUEST
#undef DORN_REQUEST_SIZED
#undef DORN_REQUEST_BARE

// The request of `number`, or null.
constexpr const Request *find_request(uint32_t number) {
    for (const Request &r : kRequests)
        if (r.number == number) return &r;
    return nullptr;
}

// ---------------------------------------------------------------- helpers

template <typename T, size_t N>
constexpr size_t count(const T (&)[N]) {
    return N;
}

constexpr bool same(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// The index of `name` in `list`, or N when it is not there.
template <size_t N>
constexpr size_t index_of(const char *const (&list)[N], const char *name) {
    for (size_t i = 0; i < N; ++i)
        if (same(list[i], name)) return i;
    return N;
}

static_assert(count(kLedNames) == kLedCount && count(kIfNames) == kIfCount && count(kTriggerNames) == kTriggerCount);

}  // namespace dorn::facts

#pragma GCC visibility pop
