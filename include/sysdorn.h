/*
 * libsysdorn — system library of the home-gateway firmware.
 *
 * The whole public interface: exported functions, tables, globals, the
 * records callers exchange with the library and their constants.
 * Plain C99; usable from C and C++ alike.
 *
 * No time_t, off_t or other type whose size a C library's macros change
 * crosses this interface: on a 32-bit target the library is built with 64-bit
 * time and file offsets (_TIME_BITS=64, _FILE_OFFSET_BITS=64), and a caller
 * may be built with or without them, against the same ABI.
 */
#ifndef SYSDORN_H
#define SYSDORN_H

/* The library's version; the build takes its own version from these lines. */
#define SYSDORN_VERSION_MAJOR 1
#define SYSDORN_VERSION_MINOR 0
#define SYSDORN_VERSION_PATCH 0
#define SYSDORN_VERSION_STRING "1.0.0"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- statuses */

/* Every operation returns 0 for success. A failure is DORN_FAILED or a code
 * of the operation's family (PLATFORM_NO_CPUINFO, OFL_ERR_*, SYSCFG_ERR_OPEN,
 * the negative errno values of the module loader); stats_counter alone fails
 * with positive codes (DORN_STATS_ERR_*). sysdorn(3) gives each function's. */
#define DORN_OK     0
#define DORN_FAILED (-1)

/* ---------------------------------------------------------------- logging */

/* Threshold (syslog priority; a message of level L shows when L <= level)
 * and destination bits (1: system log, 2: console). Initially 5 and 1. */
extern uint16_t unsystem_dornLogLevel;
extern uint16_t unsystem_dornLogType;

#define DORN_LOGTYPE_SYSLOG  1u
#define DORN_LOGTYPE_CONSOLE 2u

int dorn_syslogset(uint16_t level, uint16_t type);

/* ---------------------------------------------------------------- bring-up */

int dorn_sys_init(void);
int dorn_sys_uninit(void);

/* ---------------------------------------------------------------- platform */

#define PLATFORM_VARNOK 1
#define PLATFORM_MORVIK 2
#define PLATFORM_PELKO  3
#define PLATFORM_TANSEK 4
#define PLATFORM_RUNDAL 5
#define PLATFORM_FESKOR 6
#define PLATFORM_UNKNOWN 0
#define PLATFORM_NO_CPUINFO (-204)

int get_hw_platform(void);
int dorn_CfgBridgeAccel(void *cfg);
void dorn_updateLinkEnable(char *buf);
/* The size of dorn_updateLinkEnable's `buf`: it writes "true" or "false" and a NUL. */
#define DORN_LINK_ENABLE_SIZE 6
int dorn_set_brCfg(unsigned long a, unsigned long b, unsigned long c, unsigned long d);

/* ---------------------------------------------------------------- kernel modules */

typedef struct {
    const char **ppcModules; /* unCount module names, bare or ending in ".ko" */
    uint32_t unCount;
    const char *pcOptions;   /* option string for every load, or NULL */
} ModuleList_cfg_t;

typedef struct {
    char caNodePath[64];
    int32_t nMajor;
    int32_t nMinor;
    uint32_t unDevNum;       /* written back: (nMajor << 8) | nMinor */
} Mknod_cfg_t;

/* 0 when the first word of a /proc/modules line equals `name` without its
 * ".ko", exactly: the kernel lists "ledtrig_timer", so "ledtrig-timer" is
 * not found. */
int check_loaded_modules(const char *name);
/* 0 when /lib/modules/<any directory>/<name>.ko exists, one level deep and
 * spelled exactly so; libvekt's loader also finds modules deeper down (by
 * modules.dep). */
int is_module_exists(const char *name);
int dorn_sys_generic_load(ModuleList_cfg_t *list);
int dorn_sys_generic_unload(ModuleList_cfg_t *list);
int dorn_sys_mknod(Mknod_cfg_t *cfg);

/* ---------------------------------------------------------------- offload engine */

typedef struct {
    int32_t Min_Hits;
    int32_t nMax_LANNumSessions;   /* -1: the driver's maximum */
    int32_t nMax_WANNumSessions;   /* -1: the driver's maximum */
    int32_t nMax_McastNumSessions; /* -1: the driver's maximum */
    int32_t nMax_BrNumSessions;    /* -1: the driver's maximum */
    int32_t Def_MTUSize;           /* -1: 1500 */
    uint8_t bMibMode;
    uint8_t bHighFlags;            /* non-zero: bits 31 and 30 of both flag words */
} OFLInit_cfg_t;

typedef struct {
    char caIntfName[16];
    char caIntfName2[16];
    uint8_t bWan;                  /* 0: LAN interface, otherwise WAN */
} OFLIntf_cfg_t;

typedef struct {
    int32_t nLanEnable;
    int32_t nWanEnable;
    int32_t nFlags;
} OFLEnable_t;

int OFL_IOCTL(uint32_t request, void *arg);
int OFLInit(OFLInit_cfg_t *cfg);
int OFLUnInit(void);
int OFLIntfAdd(OFLIntf_cfg_t *cfg);
int OFLIntfDel(OFLIntf_cfg_t *cfg);
int OFLEnHook(OFLEnable_t *rec);

/* Status codes of the offload device channel. */
#define OFL_ERR_OPEN  (-233)
#define OFL_ERR_IOCTL (-234)

/* ---------------------------------------------------------------- system configuration */

typedef struct {
    int32_t primarywan;
    int32_t secondarywan;
    uint8_t secActivewan;
    uint8_t qosEnable;
    uint8_t ipv6Ena;
    uint8_t wanlteEna;
    int32_t wanphy;
} SysCfg_t;

#define SYSCFG_ERR_OPEN (-204)

/* SysSet (and dorn_sys_set) replaces /opt/osmira/config/syscfg.cfg whole,
 * under an exclusive lock on "syscfg.cfg.lock" beside it (a directory others
 * cannot write; see dorn_setIfData for where locks live elsewhere): it waits
 * at most 3 seconds for another writer, then fails with SYSCFG_ERR_OPEN and an
 * ERROR line. SysGet takes no lock; it always reads a whole file, and fails
 * with -1 and an ERROR line when a line cannot be read (no memory to grow its
 * buffer, a read error). Both refuse anything but a regular file of at most
 * 1 MiB (a link, FIFO, device or directory) with their failure status and an
 * ERROR line. */
int SysSet(SysCfg_t *cfg);
int SysGet(SysCfg_t *cfg);

/* The fields of SysCfg_t, one bit each in file order, for SysUpdate. */
#define SYSCFG_FIELD_PRIMARYWAN   0x01u
#define SYSCFG_FIELD_SECONDARYWAN 0x02u
#define SYSCFG_FIELD_SECACTIVEWAN 0x04u
#define SYSCFG_FIELD_QOSENABLE    0x08u
#define SYSCFG_FIELD_IPV6ENA      0x10u
#define SYSCFG_FIELD_WANLTEENA    0x20u
#define SYSCFG_FIELD_WANPHY       0x40u
#define SYSCFG_FIELDS_ALL         0x7fu

/* Changes only the fields of `cfg` named in `fields` (other bits are
 * ignored) and keeps the rest as the file holds them, read and rewritten
 * under the same lock as SysSet, so concurrent updates of different keys all
 * survive. The kept fields are taken as SysGet reads them (a switch written
 * as 2 is kept as 1); keys the file lacks, or a missing file, give 0. Returns
 * 0, -1 when the file exists but cannot be read (nothing is written), or
 * SYSCFG_ERR_OPEN when it cannot be written; failures have an ERROR line.
 *
 * SysSet and SysUpdate write nothing when the file already holds exactly the
 * record they would write: the call succeeds without touching the file or the
 * flash under it. A change costs one new file: its data, its sync, a rename
 * and a sync of the directory (on UBIFS a few page programs).
 *
 * Success means the new record is on storage: a failure of the file's sync,
 * its close, the rename or the directory's sync fails the call. After a power
 * cut the file holds the last record whose call returned 0, or the record of
 * the call that was under way, never a mixture; a temporary
 * "syscfg.cfg.tmp" may be left beside it, and the next update that writes
 * removes it. "syscfg.cfg.lock" stays (it is empty). */
int SysUpdate(const SysCfg_t *cfg, unsigned int fields);

/* ---------------------------------------------------------------- forwarding entry points */

int dorn_sys_SWO(int *pWanMode);
int dorn_sys_load(uint32_t tcMode);
int dorn_sys_unload(uint32_t tcMode);
int dorn_sys_ofl_init(OFLInit_cfg_t *cfg);
int dorn_sys_ofl_uninit(void);
int dorn_sys_ofl_enable(OFLEnable_t *rec);
int dorn_sys_set(SysCfg_t *cfg);
int dorn_sys_get(SysCfg_t *cfg);
int dorn_sys_if_attach(OFLIntf_cfg_t *cfg);
int dorn_sys_if_detach(OFLIntf_cfg_t *cfg);
int dorn_get_portid(const char *ifName);
int dorn_sys_setBridgeAccelState(const char *state);
int dorn_sys_setWanPhyGpio(uint8_t value);

/* ---------------------------------------------------------------- LEDs */

#define DORN_LED_COUNT 32

/* LED names under /sys/class/leds/, indexed by LED id. */
extern const char *const caLedPath[DORN_LED_COUNT];

/* LED ids: the index of each name in caLedPath, the name in capitals. */
#define DORN_LED_BROADBAND_LED     0u
#define DORN_LED_BROADBAND_LED1    1u
#define DORN_LED_VOIP0_LED         2u
#define DORN_LED_VOIP1_LED         3u
#define DORN_LED_LTE_LED           4u
#define DORN_LED_INTERNET_LED      5u
#define DORN_LED_WIFI2G_LED        6u
#define DORN_LED_WIFI5G_LED        7u
#define DORN_LED_DECT_LED          8u
#define DORN_LED_G2LED0            9u
#define DORN_LED_G3LED0           10u
#define DORN_LED_G4LED0           11u
#define DORN_LED_G5LED0           12u
#define DORN_LED_G6FLED0          13u
#define DORN_LED_LED16            14u
#define DORN_LED_LED17            15u
#define DORN_LED_LED18            16u
#define DORN_LED_LED19            17u
#define DORN_LED_LED20            18u
#define DORN_LED_LED21            19u
#define DORN_LED_LED22            20u
#define DORN_LED_LED23            21u
#define DORN_LED_LED24            22u
#define DORN_LED_LED25            23u
#define DORN_LED_LED26            24u
#define DORN_LED_LED27            25u
#define DORN_LED_LED28            26u
#define DORN_LED_LED29            27u
#define DORN_LED_LED30            28u
#define DORN_LED_LED31            29u
#define DORN_LED_LED32            30u
#define DORN_LED_LED33            31u

/* The size of LED_GetInfo's `path` buffer: it writes up to 255 characters and a NUL. */
#define DORN_LED_PATH_SIZE 256

#define LED_TRIGGER_NONE      0u
#define LED_TRIGGER_TIMER     1u
#define LED_TRIGGER_NETDEV    2u
#define LED_TRIGGER_NANDDISK  3u
#define LED_TRIGGER_HEARTBEAT 4u
#define LED_TRIGGER_DEFAULT   5u
/* Trigger types are below this; DORN_LEDSetAttribute refuses the others. */
#define LED_TRIGGER_COUNT     6u

#define LED_NETDEV_LINK 1u
#define LED_NETDEV_RX   2u
#define LED_NETDEV_TX   4u

/* One request; the layout used is the one of the trigger type passed. */
typedef union {
    struct {
        int16_t nBrightness;     /* 0..255, -1 leaves it unchanged */
        int32_t nDelayOn;        /* ms; negative leaves it unchanged */
        int32_t nDelayOff;       /* ms; negative leaves it unchanged */
    } timer;
    struct {
        uint16_t unMode;         /* LED_NETDEV_* bits; 8 is refused */
        int16_t nBrightness;     /* -1 leaves it unchanged */
        int32_t nInterval;       /* ms; -1 is refused */
        char caDeviceName[128];
    } netdev;
    struct {
        int16_t nBrightness;     /* -1 leaves it unchanged */
    } generic;
} LEDAttr_cfg_t;

int LED_GetInfo(unsigned int ledId, char *path);
int LED_SetAttribute(const char *path, const char *value);
int LED_TriggerTimer(unsigned int ledId, const LEDAttr_cfg_t *record);
int LED_TriggerNetDev(unsigned int ledId, const LEDAttr_cfg_t *record);
int LED_TriggerGeneric(unsigned int ledId, const char *trigger, const LEDAttr_cfg_t *record);
/* Brightness 0 on an LED with a trigger switches the trigger off in the LED
 * class ("[none]" is selected afterwards) and takes the trigger's attribute
 * files with it: a timer request with brightness 0 and a delay, or a netdev
 * request with brightness 0, then fails at its next attribute (-1); a generic
 * request with brightness 0 returns 0 with the trigger gone. To blink or
 * follow a device, leave the brightness at -1. A netdev
 * trigger without a `mode` file (mainline kernels) gets the mode bits in its
 * `link`, `rx` and `tx` files ("1"/"0") instead. */
int DORN_LEDSetAttribute(unsigned int ledId, unsigned int triggerType, const LEDAttr_cfg_t *record);

/* ---------------------------------------------------------------- processor statistics */

typedef struct {
    uint64_t ullCounters[6];     /* out: the six counters of the selected set */
    uint32_t nSelect;            /* in: set 1, 2 or 3 */
    uint32_t nParam;             /* in: handed to the driver unchanged */
} ProcessorStats_t;

int dorn_processorstat_init(void);
int dorn_processorstat_uninit(void);
int dorn_processorstat_get(ProcessorStats_t *stats);
int Processor_init(void);
int Processor_uninit(void);
int stats_counter(ProcessorStats_t *stats);

/* stats_counter's failures (and so dorn_processorstat_get's), positive. */
#define DORN_STATS_ERR_OPEN  2   /* /dev/kvoevent cannot be opened */
#define DORN_STATS_ERR_NOMEM 12  /* the request record cannot be allocated */

/* ---------------------------------------------------------------- interface states */

#define DORN_IF_COUNT 22
#define DORN_IF_STATE_COUNT 6

/* Interface names, indexed by interface id; also the registry keys. */
extern const char *const caIfName[DORN_IF_COUNT];

/* Interface ids: the index of each name in caIfName. */
#define DORN_IF_BOOTING    0u
#define DORN_IF_LAN        1u
#define DORN_IF_ETHWAN     2u
#define DORN_IF_DSLWAN     3u
#define DORN_IF_GPONWAN    4u
#define DORN_IF_WIFI2      5u
#define DORN_IF_WIFI5      6u
#define DORN_IF_WIFI5G2    7u
#define DORN_IF_FXS1       8u
#define DORN_IF_FXS2       9u
#define DORN_IF_SFP       10u
#define DORN_IF_LTE       11u
#define DORN_IF_VDSL1     12u
#define DORN_IF_VDSL2     13u
#define DORN_IF_POWER     14u
#define DORN_IF_INITDONE  15u
#define DORN_IF_INTERNET  16u
#define DORN_IF_DECT      17u
#define DORN_IF_VOIP0     18u
#define DORN_IF_VOIP1     19u
#define DORN_IF_WPS       20u
#define DORN_IF_SHDAP     21u

/* Interface states, 0 to DORN_IF_STATE_COUNT - 1. The registry records any of
 * them; Varnok_SetInterface gives them their meaning for four interfaces, and
 * leaves every other interface's LEDs alone:
 *   INTERNET  1: its LED follows the device named in the record (netdev:
 *             link, rx, tx; brightness 100, interval 100); any other: off
 *   VDSL1/2   0 off, 1 on, 2 blink 250/250 ms, 3 blink 125/125 ms; 4, 5 refused
 *   SHDAP     0 off, 1 on, 5 blink 250/250 ms; 2, 3, 4 refused */
#define DORN_IF_STATE_OFF        0u
#define DORN_IF_STATE_ON         1u
#define DORN_IF_STATE_BLINK      2u  /* the DSL lines: 250 ms */
#define DORN_IF_STATE_BLINK_FAST 3u  /* the DSL lines: 125 ms */
#define DORN_IF_STATE_SHDAP_BLINK 5u /* SHDAP: 250 ms */

/* The value of `key` in the file `path`, with its newline, or NULL. The
 * result points into one static buffer of the library: it is valid until the
 * next call of dorn_getIfData, which overwrites it, and the call is not safe
 * for threads of one process calling it at once. Takes no lock. */
char *dorn_getIfData(const char *path, const char *key);
/* Rewrites `key`'s line of `path` under an exclusive lock, waiting at most
 * 3 seconds for another updater; then fails with -1 and an ERROR line.
 * Interface_setState and DORN_InterfaceSetState update /tmp/interfaces.txt
 * this way, so they may wait as long (the LED policy is still applied when
 * the update fails). Both the reader and the writer refuse anything but a
 * regular file of at most 1 MiB, and an update that would make the file
 * larger fails and leaves it as it is.
 *
 * Where the lock lives: in a directory others cannot write, "<path>.lock"
 * beside the file. In a directory every user may write (/tmp) nothing of the
 * writer's own lives there, since anyone could take its names: the lock is a
 * file in the library's run directory (/run/sysdorn unless the build sets
 * DORN_RUN_DIR), named after the directory and the file's name, made by the
 * first update and never removed. Root makes the run directory 0755 when it
 * is missing and moves aside one that another user owns or others may write;
 * a writer that is not root needs a run directory root made for it (owned by
 * that writer), and then cannot share those files with root writers. All
 * writers of one file must use the same library version: a program linked
 * statically against an older one locks elsewhere, and its updates are not
 * serialised with these.
 *
 * The new content goes to a temporary file beside `path`, "<path>.tmp" in a
 * directory others cannot write, "<path>.tmp.XXXXXX" (from the kernel's
 * random generator, the name shortened to fit 255 characters) in one they
 * can; it is synced and renamed over `path`, and the directory is synced; any
 * failure of these steps fails the call with an ERROR line naming the path and
 * the error, and errno is left as the failed call's. In a directory every user
 * may write, a registry that another user made is not believed: the reader
 * returns NULL for it and the writer does not keep its lines (ERROR lines
 * naming its owner); a link, FIFO, socket, device or oversized file gives way
 * to the writer's own file and a directory is moved aside (ERROR lines), and
 * the registry becomes the writer's, writable by it alone.
 *
 * Cancellation: an update holds the calling thread's cancellation off until
 * it has released its lock and descriptors; a deferred cancel takes effect at
 * the thread's next cancellation point after the call.
 *
 * Forks: every update releases its lock explicitly before it returns, so a
 * child forked by another thread during an update (without exec) does not
 * keep the lock held, though it inherits the update's descriptors until it
 * exits or execs (all are close-on-exec). Only if the parent dies during that
 * update does the lock stay held, by the child, until the child exits or
 * execs: a daemon that forks long-lived children without exec should fork
 * them before it starts updating, or have them close what they inherit. */
int dorn_setIfData(const char *path, const char *key, int value);
int Interface_setState(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record);
int DORN_InterfaceSetState(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record);

/* ---------------------------------------------------------------- platform backend */

int Varnok_module_init(void);
int Varnok_module_uninit(void);
int Varnok_load_common_modules(void);
int Varnok_remove_common_modules(void);
int Varnok_load_wan_modules(void);
int Varnok_remove_wan_modules(void);
int Varnok_wanSWO(int *pWanMode);
int Varnok_module_load(uint32_t tcMode);
int Varnok_module_unload(uint32_t tcMode);
int Varnok_SetInterface(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record);
int Varnok_PortIdGet(const char *ifName);
int Varnok_SetBridgeAcclState(const char *state);
int Varnok_SetWanPhyGpio(uint8_t value);

/* ---------------------------------------------------------------- reserved data */

/* Exported and zero-initialised; no operation of the library uses them. */
extern uint32_t platform_t;
extern uint32_t ePortStatus;
extern unsigned char PACKED[36];
extern unsigned char dump_lease_info[48];

#ifdef __cplusplus
}
#endif

#endif /* SYSDORN_H */
