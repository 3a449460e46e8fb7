// The gateway's facts only the simulated gateway (shim, fixture, dornsim)
// and its tests read: the path prefixes it redirects, the sandbox's
// interface indexes, and the two drivers' requests with the layout of their
// records for the trace. The facts the library reads are in
// src/base/gateway_facts.h; these are made of them where they can be.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "drivers.h"
#include "gateway_facts.h"

#pragma GCC visibility push(hidden)

namespace sim::facts {

namespace lib = dorn::facts;

// ---------------------------------------------------------------- paths

// Every absolute path the library touches starts with one of these.
inline constexpr const char *kPrefixes[] = {
    lib::kProcModules, lib::kCpuInfo, "/proc/driver/", lib::kLedClass, lib::kNetClass,
    DORN_OFL_DEVICE,   DORN_KVO_DEVICE, lib::kModuleDir, "/opt/osmira/", lib::kRegistry,
    DORN_RUN_DIR "/",
};

constexpr bool starts_with(const char *s, const char *prefix) {
    while (*prefix != '\0' && *prefix == *s) ++prefix, ++s;
    return *prefix == '\0';
}

constexpr bool redirected(const char *path) {
    for (const char *p : kPrefixes)
        if (starts_with(path, p)) return true;
    return false;
}
// A path of the library's outside the prefixes would reach the real system.
static_assert(redirected(lib::kDslDriverDir) && redirected(lib::kConfigFile) && redirected(lib::kDebugMarker) &&
              redirected(DORN_RUN_DIR "/"));

// ---------------------------------------------------------------- the sandbox

// The ports' ifindexes in a fresh sandbox, in port order from this one (1 is lo).
inline constexpr int kFirstIfIndex = 2;

// ---------------------------------------------------------------- driver requests

// The nodes' names under /dev.
inline constexpr const char *kOflNode = &DORN_OFL_DEVICE[sizeof "/dev/" - 1];
inline constexpr const char *kKvoNode = &DORN_KVO_DEVICE[sizeof "/dev/" - 1];
static_assert(starts_with(DORN_OFL_DEVICE, "/dev/") && starts_with(DORN_KVO_DEVICE, "/dev/"));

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
    DORN_REQUEST(OFL_CMD_INIT, kOflNode, record::kInit),
    DORN_REQUEST_SIZED(OFL_CMD_EXIT, kOflNode, OFL_EXIT_BUF_SIZE, record::kExit),
    DORN_REQUEST(OFL_CMD_ENABLE, kOflNode, record::kEnable),
    DORN_REQUEST(OFL_CMD_ADD_LAN_IF, kOflNode, record::kIfInfo),
    DORN_REQUEST(OFL_CMD_ADD_WAN_IF, kOflNode, record::kIfInfo),
    DORN_REQUEST(OFL_CMD_DEL_LAN_IF, kOflNode, record::kIfInfo),
    DORN_REQUEST(OFL_CMD_DEL_WAN_IF, kOflNode, record::kIfInfo),
    DORN_REQUEST(OFL_CMD_ADD_VLAN_RANGE, kOflNode, record::kVlanRange),
    DORN_REQUEST(OFL_CMD_SET_BRIDGE_ACCEL, kOflNode, record::kBridgeAccel),
    DORN_REQUEST_BARE(OFL_CMD_GET_MAX_ENTRIES, kOflNode),
    DORN_REQUEST(OFL_CMD_GET_PORTID, kOflNode, record::kPortId),
    DORN_REQUEST_SIZED(KVO_CMD_GET_COUNTERS, kKvoNode, sizeof(KVOCounters_t), record::kCounters),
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

}  // namespace sim::facts

#pragma GCC visibility pop
