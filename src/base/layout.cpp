// Record layouts are part of the binary interface with callers and drivers:
// a slip here must break the build on every target, not a gateway in the field.
#include <cstddef>

#include "api.h"
#include "drivers.h"

// The field may be a dotted path into a nested member, as in timer.nBrightness; the stringised
// names make the compiler's message read LEDAttr_cfg_t.timer.nBrightness, so a failed check names
// its field.
#define DORN_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)
#define DORN_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")

// Caller records.
DORN_SIZE(OFLInit_cfg_t, 28);
DORN_AT(OFLInit_cfg_t, Min_Hits, 0);
DORN_AT(OFLInit_cfg_t, nMax_LANNumSessions, 4);
DORN_AT(OFLInit_cfg_t, nMax_WANNumSessions, 8);
DORN_AT(OFLInit_cfg_t, nMax_McastNumSessions, 12);
DORN_AT(OFLInit_cfg_t, nMax_BrNumSessions, 16);
DORN_AT(OFLInit_cfg_t, Def_MTUSize, 20);
DORN_AT(OFLInit_cfg_t, bMibMode, 24);
DORN_AT(OFLInit_cfg_t, bHighFlags, 25);

// An odd size leaves no tail padding: two names of 16 bytes and one flag byte, which also fixes
// the record's alignment at 1.
DORN_SIZE(OFLIntf_cfg_t, 33);
DORN_AT(OFLIntf_cfg_t, caIntfName, 0);
DORN_AT(OFLIntf_cfg_t, caIntfName2, 16);
DORN_AT(OFLIntf_cfg_t, bWan, 32);

// Both a caller record and a driver record: OFL_CMD_ENABLE hands it over unchanged, so a new field
// here would alter the request's size too.
DORN_SIZE(OFLEnable_t, 12);
DORN_AT(OFLEnable_t, nLanEnable, 0);
DORN_AT(OFLEnable_t, nWanEnable, 4);
DORN_AT(OFLEnable_t, nFlags, 8);

DORN_SIZE(SysCfg_t, 16);
DORN_AT(SysCfg_t, primarywan, 0);
DORN_AT(SysCfg_t, secondarywan, 4);
DORN_AT(SysCfg_t, secActivewan, 8);
DORN_AT(SysCfg_t, qosEnable, 9);
DORN_AT(SysCfg_t, ipv6Ena, 10);
DORN_AT(SysCfg_t, wanlteEna, 11);
DORN_AT(SysCfg_t, wanphy, 12);

DORN_SIZE(LEDAttr_cfg_t, 136);
// The three variants overlap at offset 0. Brightness sits at 0 in timer and generic but at 2 in
// netdev, behind the mode, so a reader has to know which variant was filled.
DORN_AT(LEDAttr_cfg_t, timer.nBrightness, 0);
DORN_AT(LEDAttr_cfg_t, timer.nDelayOn, 4);
DORN_AT(LEDAttr_cfg_t, timer.nDelayOff, 8);
DORN_AT(LEDAttr_cfg_t, netdev.unMode, 0);
DORN_AT(LEDAttr_cfg_t, netdev.nBrightness, 2);
DORN_AT(LEDAttr_cfg_t, netdev.nInterval, 4);
DORN_AT(LEDAttr_cfg_t, netdev.caDeviceName, 8);
DORN_AT(LEDAttr_cfg_t, generic.nBrightness, 0);

DORN_SIZE(ProcessorStats_t, 56);
DORN_AT(ProcessorStats_t, ullCounters, 0);
DORN_AT(ProcessorStats_t, nSelect, 48);
DORN_AT(ProcessorStats_t, nParam, 52);

DORN_SIZE(Mknod_cfg_t, 76);
DORN_AT(Mknod_cfg_t, caNodePath, 0);
DORN_AT(Mknod_cfg_t, nMajor, 64);
DORN_AT(Mknod_cfg_t, nMinor, 68);
DORN_AT(Mknod_cfg_t, unDevNum, 72);

// The one record here whose layout follows the pointer width: offsets 0 and 4 in 12 bytes on a
// 32-bit target, 0 and 8 in 24 bytes on a 64-bit one.
DORN_AT(ModuleList_cfg_t, ppcModules, 0);
DORN_AT(ModuleList_cfg_t, unCount, sizeof(void *));
DORN_SIZE(ModuleList_cfg_t, 3 * sizeof(void *));

// Driver records.
DORN_SIZE(OFLInitInfo_t, 2112);
DORN_AT(OFLInitInfo_t, nFlagsA, 0);
DORN_AT(OFLInitInfo_t, nFlagsB, 4);
// The session counts start far behind the two flag words. Bytes 8 to 2071 have no check here, and
// start() clears the whole record, so they reach the driver as zero.
DORN_AT(OFLInitInfo_t, nLanSessions, 2072);
DORN_AT(OFLInitInfo_t, nWanSessions, 2076);
DORN_AT(OFLInitInfo_t, nMcastSessions, 2080);
DORN_AT(OFLInitInfo_t, nBrSessions, 2084);
DORN_AT(OFLInitInfo_t, nMinHits, 2088);
DORN_AT(OFLInitInfo_t, nMtu, 2100);
DORN_AT(OFLInitInfo_t, bMibMode, 2108);

DORN_SIZE(OFLMaxEntries_t, 84);
DORN_AT(OFLMaxEntries_t, nMaxLanEntries, 0);
DORN_AT(OFLMaxEntries_t, nMaxWanEntries, 4);
// Not adjacent to the WAN maximum: bytes 8 to 15 lie between them, so the four maxima can't be
// read as one array.
DORN_AT(OFLMaxEntries_t, nMaxMcastEntries, 16);
DORN_AT(OFLMaxEntries_t, nMaxBrEntries, 20);

DORN_SIZE(OFLVlanRange_t, 8);
DORN_AT(OFLVlanRange_t, nStartVlan, 0);
DORN_AT(OFLVlanRange_t, nEndVlan, 4);

DORN_SIZE(OFLIfInfo_t, 64);
DORN_AT(OFLIfInfo_t, caIntfName, 0);
DORN_AT(OFLIfInfo_t, nWanFlag, 16);
DORN_AT(OFLIfInfo_t, bLanFlag, 40);
DORN_AT(OFLIfInfo_t, caIntfName2, 44);

DORN_SIZE(OFLPortId_t, 24);
DORN_AT(OFLPortId_t, caIntfName, 0);
DORN_AT(OFLPortId_t, nPortId, 16);

DORN_SIZE(OFLBridgeAccel_t, 8);
DORN_AT(OFLBridgeAccel_t, nEnable, 0);
DORN_AT(OFLBridgeAccel_t, nFlags, 4);

DORN_SIZE(KVOCounters_t, 152);
DORN_AT(KVOCounters_t, nParam, 0);
DORN_AT(KVOCounters_t, nPlatform, 4);
// Starting at 8 keeps 64-bit counters aligned without padding, whether the target aligns them to 4
// or 8 bytes.
DORN_AT(KVOCounters_t, aullCounters, 8);

// Request numbers carry the record size the driver expects; the simulated
// gateway's drivers take a record's size from its number alone.
#define DORN_REQUEST_SIZE(number, rec) static_assert(DORN_IOC_SIZE(number) == sizeof(rec), #number " size")
// A record that changes size must change its request number as well. OFL_CMD_ENABLE, for example,
// has to encode 12, the size of OFLEnable_t.
DORN_REQUEST_SIZE(OFL_CMD_INIT, OFLInitInfo_t);
DORN_REQUEST_SIZE(OFL_CMD_ENABLE, OFLEnable_t);
DORN_REQUEST_SIZE(OFL_CMD_ADD_LAN_IF, OFLIfInfo_t);
DORN_REQUEST_SIZE(OFL_CMD_ADD_WAN_IF, OFLIfInfo_t);
DORN_REQUEST_SIZE(OFL_CMD_DEL_LAN_IF, OFLIfInfo_t);
DORN_REQUEST_SIZE(OFL_CMD_DEL_WAN_IF, OFLIfInfo_t);
DORN_REQUEST_SIZE(OFL_CMD_ADD_VLAN_RANGE, OFLVlanRange_t);
DORN_REQUEST_SIZE(OFL_CMD_SET_BRIDGE_ACCEL, OFLBridgeAccel_t);
DORN_REQUEST_SIZE(OFL_CMD_GET_MAX_ENTRIES, OFLMaxEntries_t);
DORN_REQUEST_SIZE(OFL_CMD_GET_PORTID, OFLPortId_t);
