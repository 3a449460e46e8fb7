/*
 * Request numbers and records of the two character devices the library
 * talks to: the offload engine (/dev/qel_ofl) and the processor event
 * counters (/dev/kvoevent). Shared with the simulated gateway, whose fake
 * drivers decode exactly these records. Plain C so both sides can use it.
 */
#ifndef DORN_DRIVERS_H
#define DORN_DRIVERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DORN_OFL_DEVICE "/dev/qel_ofl"
#define DORN_KVO_DEVICE "/dev/kvoevent"

/* Fixed by the driver; MIPS ioctl encoding (dir 31..29, size 28..16, type 'p'). */
#define OFL_CMD_INIT             0x88407000u
#define OFL_CMD_EXIT             0x20007001u
#define OFL_CMD_ENABLE           0x800c7002u
#define OFL_CMD_ADD_LAN_IF       0x80407010u
#define OFL_CMD_ADD_WAN_IF       0x80407011u
#define OFL_CMD_DEL_LAN_IF       0x80407012u
#define OFL_CMD_DEL_WAN_IF       0x80407013u
#define OFL_CMD_ADD_VLAN_RANGE   0x40087024u
#define OFL_CMD_SET_BRIDGE_ACCEL 0x80087028u
#define OFL_CMD_GET_MAX_ENTRIES  0x40547053u
#define OFL_CMD_GET_PORTID       0x40187054u

/* The record size a request number carries (bits 28..16). Every record's
 * size is its number's (checked in layout.cpp), but for OFL_CMD_EXIT and
 * KVO_CMD_GET_COUNTERS, whose drivers define theirs apart. */
#define DORN_IOC_SIZE(number) (((number) >> 16) & 0x1fffu)

/* Size of the zero-filled buffer passed with OFL_CMD_EXIT. */
#define OFL_EXIT_BUF_SIZE 64

typedef struct {
    uint32_t nFlagsA;            /* 0xC0000000 with bHighFlags, else 0 */
    uint32_t nFlagsB;
    uint8_t aReserved0[2064];
    int32_t nLanSessions;        /* 2072 */
    int32_t nWanSessions;        /* 2076 */
    int32_t nMcastSessions;      /* 2080 */
    int32_t nBrSessions;         /* 2084 */
    int32_t nMinHits;            /* 2088 */
    uint8_t aReserved1[8];
    int32_t nMtu;                /* 2100 */
    uint8_t aReserved2[4];
    uint8_t bMibMode;            /* 2108 */
    uint8_t aReserved3[3];
} OFLInitInfo_t;

typedef struct {
    int32_t nMaxLanEntries;      /* 0 */
    int32_t nMaxWanEntries;      /* 4 */
    uint8_t aReserved0[8];
    int32_t nMaxMcastEntries;    /* 16 */
    int32_t nMaxBrEntries;       /* 20 */
    uint8_t aReserved1[60];
} OFLMaxEntries_t;

typedef struct {
    int32_t nStartVlan;
    int32_t nEndVlan;
} OFLVlanRange_t;

typedef struct {
    char caIntfName[16];         /* 0 */
    int32_t nWanFlag;            /* 16 */
    uint8_t aReserved0[20];
    uint8_t bLanFlag;            /* 40 */
    uint8_t aReserved1[3];
    char caIntfName2[16];        /* 44 */
    uint8_t aReserved2[4];
} OFLIfInfo_t;

typedef struct {
    char caIntfName[16];         /* not terminated when 16 characters long */
    int32_t nPortId;             /* written by the driver */
    uint8_t aReserved[4];
} OFLPortId_t;

typedef struct {
    int32_t nEnable;             /* 1 enable, 0 disable */
    int32_t nFlags;
} OFLBridgeAccel_t;

/* Counter device: the number says size 5, the record is 152 bytes all the same. */
#define KVO_CMD_GET_COUNTERS 0x40055e00u
#define KVO_MAJOR 350
#define KVO_MINOR 0

typedef struct {
    uint32_t nParam;
    uint32_t nPlatform;
    uint64_t aullCounters[18];   /* 3 groups x 3 sets x 2 counters */
} KVOCounters_t;

#ifdef __cplusplus
}
#endif

#endif /* DORN_DRIVERS_H */
