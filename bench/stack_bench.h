// The stack budget: every exported call on its deepest paths, at the default
// log settings, each in a child process of its own, on a thread whose stack
// the caller chooses. Shared by bench/stack_bench.cpp (a painted stack,
// measured) and tests/test_stack.cpp (a small stack, the calls must come back
// with their status).
//
// A path is set up on a Gateway: the simulated one (a sandbox of the shim),
// or, for the bench's library-alone run, the real paths in private mount and
// network namespaces with small tmpfs over the gateway directories. The
// simulator's settings only reach the simulated gateway; a path that needs
// one runs there only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gateway_facts.h"
#include "sysdorn.h"
#ifndef STACK_BENCH_REAL_ONLY
#include "sim.h"
#endif

namespace stackbench {

namespace facts = dorn::facts;

constexpr size_t kBudget = 8192;  // bytes an exported call may use

// ---------------------------------------------------------------- the gateway a path runs on

class Gateway {
public:
    virtual ~Gateway() = default;
    // Where gateway path `gw` lives on this machine.
    virtual std::string host(const std::string &gw) const = 0;
    // A simulator setting (sim.h); the real gateway has none.
    virtual void set(const std::string &key, const std::string &value) = 0;
    virtual bool simulated() const = 0;

    void mkdirs(const std::string &gw) const { make_dirs(host(gw)); }
    bool write(const std::string &gw, const std::string &content) const {
        const std::string h = host(gw);
        make_dirs(h.substr(0, h.rfind('/')));
        const int fd = ::open(h.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = true;
        for (size_t done = 0; ok && done < content.size();) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        return ::close(fd) == 0 && ok;
    }
    void remove(const std::string &gw) const { (void)::unlink(host(gw).c_str()); }
    // A neighbour's symbolic link where the file should be.
    bool link(const std::string &gw, const std::string &target) const {
        remove(gw);
        return ::symlink(target.c_str(), host(gw).c_str()) == 0;
    }
    bool fifo(const std::string &gw) const {
        remove(gw);
        return ::mkfifo(host(gw).c_str(), 0666) == 0;
    }
    // A file of `bytes` bytes of registry-like lines.
    bool big(const std::string &gw, size_t bytes) const {
        std::string text;
        text.reserve(bytes);
        while (text.size() < bytes) text += "PADDING=0\n";
        return write(gw, text);
    }
    // Another updater holds the lock "<gw>.lock" for as long as this process lives.
    bool hold_lock(const std::string &gw) const {
        const int fd = ::open(host(gw + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // fd stays open
    }
    // The same for the registry, whose lock lives in the run directory: the
    // one lock file there once an update that changes nothing has made it.
    bool hold_run_lock() const {
        (void)dorn_setIfData(facts::kRegistry, facts::kIfNames[0], 0);
        const std::string dir = host(facts::kRunDir);
        DIR *d = ::opendir(dir.c_str());
        int fd = -1;
        for (const dirent *e; d != nullptr && fd < 0 && (e = ::readdir(d)) != nullptr;)
            if (e->d_name[0] != '.') fd = ::open((dir + "/" + e->d_name).c_str(), O_RDWR | O_CLOEXEC);
        if (d != nullptr) ::closedir(d);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // fd stays open
    }

private:
    static void make_dirs(const std::string &h) {
        for (size_t at = 1; at != std::string::npos && at < h.size(); ++at) {
            at = h.find('/', at);
            (void)::mkdir(h.substr(0, at).c_str(), 0755);
            if (at == std::string::npos) break;
        }
    }
};

// ---------------------------------------------------------------- the paths

enum Where : unsigned { kSim = 1, kReal = 2, kBoth = kSim | kReal };

struct Case {
    const char *fn;    // the exported function
    const char *path;  // the way through it
    void (*setup)(Gateway &);
    int (*call)();
    int expect;        // its status on the simulated gateway
    unsigned where;
};

// The exported objects: nothing to run.
inline const std::set<std::string> &data_exports() {
    static const std::set<std::string> names = {"unsystem_dornLogLevel", "unsystem_dornLogType", "caLedPath",
                                                "caIfName", "platform_t", "ePortStatus", "PACKED",
                                                "dump_lease_info"};
    return names;
}

namespace setups {

inline std::string ioctl_key(uint32_t request) {
    char key[40];
    std::snprintf(key, sizeof key, "ioctl.result.0x%08x", request);
    return key;
}

template <typename Fn>
void each_module(Fn fn) {
    for (const char *m : facts::kWanDrivers) fn(m);
    for (const char *m : facts::kWanPair) fn(m);
    for (const char *m : facts::kCommonModules) fn(m);
    for (const char *m : facts::kCommonExtraModules) fn(m);
    for (const char *m : facts::kCounterModules) fn(m);
}

inline void nothing(Gateway &) {}
// The initialisation timing is on: its lines bypass the threshold.
inline void timing(Gateway &g) { g.write(facts::kDebugMarker, ""); }
inline void cpuinfo(Gateway &g, const char *soc) {
    std::string text = std::string("system type : ") + soc + " SoC\n";
    for (int i = 0; i < 40; ++i) text += "processor\t: " + std::to_string(i) + "\ncpu model\t: MIPS 34Kc V5.8\n";
    g.write("/proc/cpuinfo", text);
}
inline void unknown_platform(Gateway &g) { cpuinfo(g, "OTHER"); }
inline void tansek(Gateway &g) { cpuinfo(g, "TANSEK"); }
inline void feskor(Gateway &g) { cpuinfo(g, "FESKOR"); }
inline void no_cpuinfo(Gateway &g) { g.remove("/proc/cpuinfo"); }
// Every module of the gateway listed in /proc/modules, after foreign ones.
inline void all_loaded(Gateway &g) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "foreign_" + std::to_string(i) + " 16384 0 - Live 0x00000000\n";
    each_module([&](const char *m) { text += std::string(m) + " 16384 0 - Live 0x00000000\n"; });
    g.write(facts::kProcModules, text);
}
inline void loads_fail(Gateway &g) {
    each_module([&](const char *m) {
        g.set(std::string("vekt.insmod.") + m, "-5");
        g.set(std::string("vekt.insmod.") + m + ".ko", "-5");
    });
}
inline void removals_fail(Gateway &g) {
    all_loaded(g);
    each_module([&](const char *m) {
        g.set(std::string("vekt.rmmod.") + m, "-16");
        g.set(std::string("vekt.rmmod.") + m + ".ko", "-16");
    });
}
// The engine does not start (the maxima cannot be read), so "oflcmd init" runs;
// every port is listed out of place and every rename fails (an ERROR line
// each). On the real gateway the modules read as loaded (none can be), the
// offload device refuses every request and the network namespace has no
// ports; the two extra modules, always loaded when their files exist, have none.
inline void bringup(Gateway &g) {
    timing(g);
    if (!g.simulated()) {
        all_loaded(g);
        for (const char *m : facts::kCommonExtraModules) g.remove(std::string(facts::kModuleDir) + "5.4.0/" + m + ".ko");
    }
    g.set(ioctl_key(OFL_CMD_GET_MAX_ENTRIES), "-1");
    g.set("cmd.status.ip link", "1");
}
inline void bringup_loads_fail(Gateway &g) {
    timing(g);
    loads_fail(g);
}
inline void no_interface_list(Gateway &g) {
    if (!g.simulated()) {
        all_loaded(g);
        for (const char *m : facts::kCommonExtraModules) g.remove(std::string(facts::kModuleDir) + "5.4.0/" + m + ".ko");
    }
    g.set("vekt.iflist.result", "-5");
    g.write("/opt/osmira/etc/vekt_ports", "eth0_4 ETH true\nthis line is wrong\n");
}
inline void refuse(Gateway &g, uint32_t request) { g.set(ioctl_key(request), "-1"); }
inline void no_engine(Gateway &g) { g.remove(DORN_OFL_DEVICE); }
inline void counter_node(Gateway &g) { g.write(DORN_KVO_DEVICE, ""); }
inline void counters_refused(Gateway &g) {
    counter_node(g);
    refuse(g, KVO_CMD_GET_COUNTERS);
}

inline void config(Gateway &g) {
    g.write(facts::kConfigFile,
            "primarywan=1\nsecondarywan=2\nsecActivewan=1\nqosEnable=0\nipv6Ena=1\nwanlteEna=0\nwanphy=3\n");
}
inline void config_link(Gateway &g) { g.link(facts::kConfigFile, "/etc/passwd"); }
inline void config_big(Gateway &g) { g.big(facts::kConfigFile, 2u << 20); }
inline void config_fifo(Gateway &g) { g.fifo(facts::kConfigFile); }
inline void config_locked(Gateway &g) {
    config(g);
    g.hold_lock(facts::kConfigFile);
}
inline void config_rename_fails(Gateway &g) { g.set(std::string("fault.rename.") + facts::kConfigFile, "EIO"); }

inline void registry(Gateway &g) {
    std::string text;
    for (const char *name : facts::kIfNames) text += std::string(name) + "=0\n";
    g.write(facts::kRegistry, text);
}
inline void registry_link(Gateway &g) { g.link(facts::kRegistry, "/etc/passwd"); }
inline void registry_big(Gateway &g) { g.big(facts::kRegistry, 2u << 20); }
inline void registry_fifo(Gateway &g) { g.fifo(facts::kRegistry); }
inline void registry_locked(Gateway &g) {
    registry(g);
    g.hold_run_lock();
}
// A lock file the neighbour (uid 65534) made, mode 0666; a registry of theirs.
inline void registry_neighbour_lock(Gateway &g) {
    registry(g);
    const std::string lock = g.host(std::string(facts::kRegistry) + ".lock");
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        (void)!::fchown(fd, 65534, 65534);
        (void)::fchmod(fd, 0666);
        ::close(fd);
    }
}
inline void registry_neighbours(Gateway &g) {
    registry(g);
    (void)!::chown(g.host(facts::kRegistry).c_str(), 65534, 65534);
    (void)::chmod(g.host(facts::kRegistry).c_str(), 0666);
}
inline void registry_rename_fails(Gateway &g) {
    registry(g);
    g.set(std::string("fault.rename.") + facts::kRegistry, "EIO");
}

inline std::string led_file(unsigned led, const char *attr) {
    return std::string(facts::kLedClass) + facts::kLedNames[led] + "/" + attr;
}
inline void fault_write(Gateway &g, unsigned led, const char *attr) {
    g.set("fault.write." + led_file(led, attr), "EIO");
}
inline void no_timer_trigger(Gateway &g) { g.set("led.triggers", "netdev nand-disk heartbeat default-on"); }
inline void delay_off_refused(Gateway &g) { fault_write(g, DORN_LED_BROADBAND_LED, "delay_off"); }
inline void device_name_refused(Gateway &g) { fault_write(g, DORN_LED_INTERNET_LED, "device_name"); }
inline void mainline_device_name_refused(Gateway &g) {
    g.set("led.netdev.mode", "0");
    device_name_refused(g);
}
inline void brightness_refused(Gateway &g) { fault_write(g, DORN_LED_INTERNET_LED, "brightness"); }

inline void registry_link_led_refused(Gateway &g) {
    registry_link(g);
    device_name_refused(g);
}
inline void registry_big_led_refused(Gateway &g) {
    registry_big(g);
    device_name_refused(g);
}
inline void registry_locked_led_refused(Gateway &g) {
    registry_locked(g);
    device_name_refused(g);
}
inline void registry_fifo_blink_refused(Gateway &g) {
    registry_fifo(g);
    delay_off_refused(g);
}

}  // namespace setups

namespace calls {

inline LEDAttr_cfg_t timer_record() {
    LEDAttr_cfg_t r{};
    r.timer.nBrightness = 200;
    r.timer.nDelayOn = 125;
    r.timer.nDelayOff = 125;
    return r;
}
inline LEDAttr_cfg_t netdev_record() {
    LEDAttr_cfg_t r{};
    r.netdev.unMode = LED_NETDEV_LINK | LED_NETDEV_RX | LED_NETDEV_TX;
    r.netdev.nBrightness = 100;
    r.netdev.nInterval = 100;
    std::memcpy(r.netdev.caDeviceName, "eth1", 5);
    return r;
}
inline LEDAttr_cfg_t generic_record() {
    LEDAttr_cfg_t r{};
    r.generic.nBrightness = 128;
    return r;
}
inline ModuleList_cfg_t counter_modules() {
    static const char *names[] = {"kvostat_noIRQ.ko", "kvoevent_collect.ko"};
    return ModuleList_cfg_t{names, 2, "debug=1"};
}
inline OFLInit_cfg_t start_record() { return OFLInit_cfg_t{10, -1, -1, -1, -1, -1, 0, 1}; }
inline OFLIntf_cfg_t wan_interface() {
    OFLIntf_cfg_t c{};
    std::memcpy(c.caIntfName, "eth1", 5);
    std::memcpy(c.caIntfName2, "eth1.100", 9);
    c.bWan = 1;
    return c;
}
inline OFLIntf_cfg_t lan_interface() {
    OFLIntf_cfg_t c{};
    std::memcpy(c.caIntfName, "eth0_1", 7);
    return c;
}
inline SysCfg_t config_record() { return SysCfg_t{1, 2, 1, 0, 1, 0, 3}; }
// A value as the status of a call that returns text.
inline int value_of(const char *v) { return v == nullptr ? -1 : std::atoi(v); }
// dorn_updateLinkEnable's answer: 1 "true", 0 "false", -1 anything else.
inline int link_enable() {
    char buf[16] = "unset";
    dorn_updateLinkEnable(buf);
    return std::strcmp(buf, "true") == 0 ? 1 : std::strcmp(buf, "false") == 0 ? 0 : -1;
}

}  // namespace calls

// Every exported function, each on the ways that go deepest at the default
// log settings (where only CRITICAL and ERROR lines are composed and sent):
// failures that log, the longest walks, the timing lines of the debug marker.
inline const std::vector<Case> &cases() {
    using namespace setups;
    using namespace calls;
    namespace f = dorn::facts;
    static const std::vector<Case> all = {
        {"dorn_syslogset", "level 7 to the system log and the console", nothing,
         [] { return dorn_syslogset(7, DORN_LOGTYPE_SYSLOG | DORN_LOGTYPE_CONSOLE); }, 0, kBoth},

        {"dorn_sys_init", "timing on, every module loads, the engine fails over to \"oflcmd init\", every rename fails",
         bringup, [] { return dorn_sys_init(); }, 0, kBoth},
        {"dorn_sys_init", "timing on, every module load fails", bringup_loads_fail, [] { return dorn_sys_init(); }, -5,
         kBoth},
        {"dorn_sys_init", "no interface list", no_interface_list, [] { return dorn_sys_init(); }, -5, kBoth},
        {"dorn_sys_uninit", "every module loaded, every removal fails", removals_fail, [] { return dorn_sys_uninit(); },
         -16, kBoth},
        {"dorn_sys_uninit", "every module loaded and removed", all_loaded, [] { return dorn_sys_uninit(); }, 0, kSim},

        {"get_hw_platform", "unknown platform, every line read", unknown_platform, [] { return get_hw_platform(); },
         PLATFORM_UNKNOWN, kBoth},
        {"get_hw_platform", "no /proc/cpuinfo", no_cpuinfo, [] { return get_hw_platform(); }, PLATFORM_NO_CPUINFO, kSim},
        {"dorn_CfgBridgeAccel", "TANSEK without its platform library", tansek,
         [] { return dorn_CfgBridgeAccel(nullptr); }, -1, kBoth},
        {"dorn_CfgBridgeAccel", "no /proc/cpuinfo", no_cpuinfo, [] { return dorn_CfgBridgeAccel(nullptr); }, 0, kSim},
        {"dorn_updateLinkEnable", "FESKOR, no configuration file", feskor, [] { return link_enable(); }, 0, kBoth},
        {"dorn_updateLinkEnable", "FESKOR, the configuration a planted link",
         [](Gateway &g) {
             feskor(g);
             config_link(g);
         },
         [] { return link_enable(); }, 0, kBoth},
        {"dorn_updateLinkEnable", "FESKOR, the configuration read",
         [](Gateway &g) {
             feskor(g);
             config(g);
         },
         [] { return link_enable(); }, 1, kBoth},
        {"dorn_set_brCfg", "FESKOR without its platform library", feskor, [] { return dorn_set_brCfg(1, 2, 3, 4); }, -1,
         kBoth},
        {"dorn_set_brCfg", "no /proc/cpuinfo", no_cpuinfo, [] { return dorn_set_brCfg(1, 2, 3, 4); }, 0, kSim},

        {"check_loaded_modules", "found on the last of 117 lines", all_loaded,
         [] { return check_loaded_modules("kvoevent_collect.ko"); }, 0, kBoth},
        {"check_loaded_modules", "no /proc/modules", [](Gateway &g) { g.remove(f::kProcModules); },
         [] { return check_loaded_modules("l2nat"); }, -1, kSim},
        {"is_module_exists", "not there", nothing, [] { return is_module_exists("no_such_module"); }, -1, kBoth},
        {"is_module_exists", "found", nothing, [] { return is_module_exists("l2nat"); }, 0, kBoth},
        {"dorn_sys_generic_load", "the first load fails", loads_fail,
         [] {
             ModuleList_cfg_t l = counter_modules();
             return dorn_sys_generic_load(&l);
         },
         -5, kBoth},
        {"dorn_sys_generic_unload", "loaded, the removal fails", removals_fail,
         [] {
             ModuleList_cfg_t l = counter_modules();
             return dorn_sys_generic_unload(&l);
         },
         -16, kBoth},
        {"dorn_sys_mknod", "the node exists already", counter_node,
         [] {
             Mknod_cfg_t n{DORN_KVO_DEVICE, KVO_MAJOR, KVO_MINOR, 0};
             return dorn_sys_mknod(&n);
         },
         -1, kBoth},

        {"dorn_sys_SWO", "a new mode", nothing,
         [] {
             int mode = 2;
             return dorn_sys_SWO(&mode);
         },
         0, kBoth},
        {"dorn_sys_load", "tc mode 3: insmod and tc_switch commands", nothing, [] { return dorn_sys_load(3); }, 0, kBoth},
        {"dorn_sys_unload", "tc mode 3", nothing, [] { return dorn_sys_unload(3); }, 0, kBoth},
        {"dorn_sys_ofl_init", "timing on, the last request refused",
         [](Gateway &g) {
             timing(g);
             refuse(g, OFL_CMD_ADD_VLAN_RANGE);
         },
         [] {
             OFLInit_cfg_t c = start_record();
             return dorn_sys_ofl_init(&c);
         },
         OFL_ERR_IOCTL, kBoth},
        {"dorn_sys_ofl_init", "timing on, the engine starts", timing,
         [] {
             OFLInit_cfg_t c = start_record();
             return dorn_sys_ofl_init(&c);
         },
         0, kSim},
        {"dorn_sys_ofl_uninit", "the request refused", [](Gateway &g) { refuse(g, OFL_CMD_EXIT); },
         [] { return dorn_sys_ofl_uninit(); }, OFL_ERR_IOCTL, kBoth},
        {"dorn_sys_ofl_enable", "the request refused", [](Gateway &g) { refuse(g, OFL_CMD_ENABLE); },
         [] {
             OFLEnable_t e{1, 1, 0};
             return dorn_sys_ofl_enable(&e);
         },
         OFL_ERR_IOCTL, kBoth},
        {"dorn_sys_set", "the configuration a planted link", config_link,
         [] {
             SysCfg_t c = config_record();
             return dorn_sys_set(&c);
         },
         SYSCFG_ERR_OPEN, kBoth},
        {"dorn_sys_set", "the lock held by another updater", config_locked,
         [] {
             SysCfg_t c = config_record();
             return dorn_sys_set(&c);
         },
         SYSCFG_ERR_OPEN, kBoth},
        {"dorn_sys_get", "the configuration 2 MiB", config_big,
         [] {
             SysCfg_t c{};
             return dorn_sys_get(&c);
         },
         -1, kBoth},
        {"dorn_sys_get", "the configuration read", config,
         [] {
             SysCfg_t c{};
             return dorn_sys_get(&c);
         },
         0, kBoth},
        {"dorn_sys_if_attach", "WAN interface, the request refused", [](Gateway &g) { refuse(g, OFL_CMD_ADD_WAN_IF); },
         [] {
             OFLIntf_cfg_t c = wan_interface();
             return dorn_sys_if_attach(&c);
         },
         OFL_ERR_IOCTL, kBoth},
        {"dorn_sys_if_detach", "LAN interface, the request refused", [](Gateway &g) { refuse(g, OFL_CMD_DEL_LAN_IF); },
         [] {
             OFLIntf_cfg_t c = lan_interface();
             return dorn_sys_if_detach(&c);
         },
         OFL_ERR_IOCTL, kBoth},
        {"dorn_get_portid", "a port the engine does not know", nothing, [] { return dorn_get_portid("eth0_1"); },
         OFL_ERR_IOCTL, kBoth},
        {"dorn_get_portid", "a known port", [](Gateway &g) { g.set("ofl.portid.eth0_1", "3"); },
         [] { return dorn_get_portid("eth0_1"); }, 3, kSim},
        {"dorn_sys_setBridgeAccelState", "an unknown state", nothing,
         [] { return dorn_sys_setBridgeAccelState("sideways"); }, -1, kBoth},
        {"dorn_sys_setBridgeAccelState", "enable", nothing, [] { return dorn_sys_setBridgeAccelState("enable"); }, 0,
         kSim},
        {"dorn_sys_setWanPhyGpio", "any value", nothing, [] { return dorn_sys_setWanPhyGpio(1); }, 0, kBoth},

        {"LED_SetAttribute", "an attribute that does not exist", nothing,
         [] { return LED_SetAttribute("/sys/class/leds/internet_led/no_such_attribute", "1"); }, -1, kSim},
        {"LED_SetAttribute", "a value the LED class refuses", nothing,
         [] { return LED_SetAttribute("/sys/class/leds/internet_led/trigger", "no-such-trigger"); }, -1, kSim},
        {"LED_SetAttribute", "a value taken", nothing,
         [] { return LED_SetAttribute("/sys/class/leds/internet_led/brightness", "255"); }, 0, kBoth},
        {"LED_GetInfo", "a known LED", nothing,
         [] {
             char path[256];
             return LED_GetInfo(DORN_LED_INTERNET_LED, path);
         },
         0, kBoth},
        {"LED_TriggerTimer", "delay_off refused", delay_off_refused,
         [] {
             const LEDAttr_cfg_t r = timer_record();
             return LED_TriggerTimer(DORN_LED_BROADBAND_LED, &r);
         },
         -1, kSim},
        {"LED_TriggerTimer", "blinks", nothing,
         [] {
             const LEDAttr_cfg_t r = timer_record();
             return LED_TriggerTimer(DORN_LED_BROADBAND_LED, &r);
         },
         0, kBoth},
        {"LED_TriggerTimer", "the timer trigger not registered", no_timer_trigger,
         [] {
             const LEDAttr_cfg_t r = timer_record();
             return LED_TriggerTimer(DORN_LED_BROADBAND_LED, &r);
         },
         -1, kSim},
        {"LED_TriggerNetDev", "device name refused", device_name_refused,
         [] {
             const LEDAttr_cfg_t r = netdev_record();
             return LED_TriggerNetDev(DORN_LED_INTERNET_LED, &r);
         },
         -1, kSim},
        {"LED_TriggerNetDev", "mainline trigger (link, rx, tx), device name refused", mainline_device_name_refused,
         [] {
             const LEDAttr_cfg_t r = netdev_record();
             return LED_TriggerNetDev(DORN_LED_INTERNET_LED, &r);
         },
         -1, kSim},
        {"LED_TriggerNetDev", "follows a device", nothing,
         [] {
             const LEDAttr_cfg_t r = netdev_record();
             return LED_TriggerNetDev(DORN_LED_INTERNET_LED, &r);
         },
         0, kBoth},
        {"LED_TriggerGeneric", "brightness refused", brightness_refused,
         [] {
             const LEDAttr_cfg_t r = generic_record();
             return LED_TriggerGeneric(DORN_LED_INTERNET_LED, "heartbeat", &r);
         },
         -1, kSim},
        {"LED_TriggerGeneric", "a trigger not registered", nothing,
         [] {
             const LEDAttr_cfg_t r = generic_record();
             return LED_TriggerGeneric(DORN_LED_INTERNET_LED, "no-such-trigger", &r);
         },
         -1, kSim},
        {"LED_TriggerGeneric", "heartbeat", nothing,
         [] {
             const LEDAttr_cfg_t r = generic_record();
             return LED_TriggerGeneric(DORN_LED_INTERNET_LED, "heartbeat", &r);
         },
         0, kBoth},
        {"DORN_LEDSetAttribute", "netdev, device name refused", device_name_refused,
         [] {
             const LEDAttr_cfg_t r = netdev_record();
             return DORN_LEDSetAttribute(DORN_LED_INTERNET_LED, LED_TRIGGER_NETDEV, &r);
         },
         -1, kSim},
        {"DORN_LEDSetAttribute", "netdev", nothing,
         [] {
             const LEDAttr_cfg_t r = netdev_record();
             return DORN_LEDSetAttribute(DORN_LED_INTERNET_LED, LED_TRIGGER_NETDEV, &r);
         },
         0, kBoth},
        {"DORN_LEDSetAttribute", "an unknown trigger type", nothing,
         [] {
             const LEDAttr_cfg_t r = generic_record();
             return DORN_LEDSetAttribute(DORN_LED_INTERNET_LED, 9, &r);
         },
         -1, kBoth},

        {"OFL_IOCTL", "no device", no_engine,
         [] {
             OFLEnable_t e{1, 1, 0};
             return OFL_IOCTL(OFL_CMD_ENABLE, &e);
         },
         OFL_ERR_OPEN, kBoth},
        {"OFL_IOCTL", "the request refused", [](Gateway &g) { refuse(g, OFL_CMD_ENABLE); },
         [] {
             OFLEnable_t e{1, 1, 0};
             return OFL_IOCTL(OFL_CMD_ENABLE, &e);
         },
         OFL_ERR_IOCTL, kBoth},
        {"OFLInit", "timing on, the last request refused",
         [](Gateway &g) {
             timing(g);
             refuse(g, OFL_CMD_ADD_VLAN_RANGE);
         },
         [] {
             OFLInit_cfg_t c = start_record();
             return OFLInit(&c);
         },
         OFL_ERR_IOCTL, kBoth},
        {"OFLInit", "timing on, the engine starts", timing,
         [] {
             OFLInit_cfg_t c = start_record();
             return OFLInit(&c);
         },
         0, kSim},
        {"OFLUnInit", "the request refused", [](Gateway &g) { refuse(g, OFL_CMD_EXIT); }, [] { return OFLUnInit(); },
         OFL_ERR_IOCTL, kBoth},
        {"OFLIntfAdd", "WAN interface, the request refused", [](Gateway &g) { refuse(g, OFL_CMD_ADD_WAN_IF); },
         [] {
             OFLIntf_cfg_t c = wan_interface();
             return OFLIntfAdd(&c);
         },
         OFL_ERR_IOCTL, kBoth},
        {"OFLIntfAdd", "WAN interface attached", nothing,
         [] {
             OFLIntf_cfg_t c = wan_interface();
             return OFLIntfAdd(&c);
         },
         0, kSim},
        {"OFLIntfDel", "WAN interface, the request refused", [](Gateway &g) { refuse(g, OFL_CMD_DEL_WAN_IF); },
         [] {
             OFLIntf_cfg_t c = wan_interface();
             return OFLIntfDel(&c);
         },
         OFL_ERR_IOCTL, kBoth},
        {"OFLEnHook", "the request refused", [](Gateway &g) { refuse(g, OFL_CMD_ENABLE); },
         [] {
             OFLEnable_t e{1, 0, 4};
             return OFLEnHook(&e);
         },
         OFL_ERR_IOCTL, kBoth},

        {"SysSet", "the configuration a planted link", config_link,
         [] {
             SysCfg_t c = config_record();
             return SysSet(&c);
         },
         SYSCFG_ERR_OPEN, kBoth},
        {"SysSet", "the configuration a FIFO", config_fifo,
         [] {
             SysCfg_t c = config_record();
             return SysSet(&c);
         },
         SYSCFG_ERR_OPEN, kBoth},
        {"SysSet", "the lock held by another updater", config_locked,
         [] {
             SysCfg_t c = config_record();
             return SysSet(&c);
         },
         SYSCFG_ERR_OPEN, kBoth},
        {"SysSet", "the rename fails (EIO)", config_rename_fails,
         [] {
             SysCfg_t c = config_record();
             return SysSet(&c);
         },
         SYSCFG_ERR_OPEN, kSim},
        {"SysSet", "written", nothing,
         [] {
             SysCfg_t c = config_record();
             return SysSet(&c);
         },
         0, kBoth},
        {"SysUpdate", "the configuration a planted link", config_link,
         [] {
             SysCfg_t c = config_record();
             return SysUpdate(&c, SYSCFG_FIELD_QOSENABLE);
         },
         -1, kBoth},
        {"SysUpdate", "the lock held by another updater", config_locked,
         [] {
             SysCfg_t c = config_record();
             return SysUpdate(&c, SYSCFG_FIELD_QOSENABLE);
         },
         SYSCFG_ERR_OPEN, kBoth},
        {"SysUpdate", "the rename fails (EIO)",
         [](Gateway &g) {
             config(g);
             config_rename_fails(g);
         },
         [] {
             SysCfg_t c = config_record();
             c.qosEnable = 1;
             return SysUpdate(&c, SYSCFG_FIELD_QOSENABLE);
         },
         SYSCFG_ERR_OPEN, kSim},
        {"SysUpdate", "one field changed", config,
         [] {
             SysCfg_t c = config_record();
             c.qosEnable = 1;
             return SysUpdate(&c, SYSCFG_FIELD_QOSENABLE);
         },
         0, kBoth},
        {"SysGet", "the configuration a planted link", config_link,
         [] {
             SysCfg_t c{};
             return SysGet(&c);
         },
         -1, kBoth},
        {"SysGet", "the configuration 2 MiB", config_big,
         [] {
             SysCfg_t c{};
             return SysGet(&c);
         },
         -1, kBoth},
        {"SysGet", "no configuration file", nothing,
         [] {
             SysCfg_t c{};
             return SysGet(&c);
         },
         -1, kBoth},
        {"SysGet", "the configuration read", config,
         [] {
             SysCfg_t c{};
             return SysGet(&c);
         },
         0, kBoth},

        {"dorn_processorstat_init", "the node exists already", counter_node, [] { return dorn_processorstat_init(); },
         -1, kBoth},
        {"dorn_processorstat_init", "a module load fails", loads_fail, [] { return dorn_processorstat_init(); }, -5,
         kSim},
        {"dorn_processorstat_uninit", "loaded, the removal fails", removals_fail,
         [] { return dorn_processorstat_uninit(); }, -16, kBoth},
        {"dorn_processorstat_uninit", "nothing loaded", nothing, [] { return dorn_processorstat_uninit(); }, -1, kBoth},
        {"dorn_processorstat_get", "no device node", nothing,
         [] {
             ProcessorStats_t s{};
             s.nSelect = 2;
             return dorn_processorstat_get(&s);
         },
         2, kBoth},
        {"dorn_processorstat_get", "the request refused", counters_refused,
         [] {
             ProcessorStats_t s{};
             s.nSelect = 2;
             return dorn_processorstat_get(&s);
         },
         -1, kBoth},
        {"dorn_processorstat_get", "counters read", counter_node,
         [] {
             ProcessorStats_t s{};
             s.nSelect = 2;
             return dorn_processorstat_get(&s);
         },
         0, kSim},
        {"Processor_init", "the node exists already", counter_node, [] { return Processor_init(); }, -1, kBoth},
        {"Processor_init", "a module load fails", loads_fail, [] { return Processor_init(); }, -5, kSim},
        {"Processor_uninit", "loaded, the removal fails", removals_fail, [] { return Processor_uninit(); }, -16, kBoth},
        {"stats_counter", "no device node", nothing,
         [] {
             ProcessorStats_t s{};
             s.nSelect = 3;
             return stats_counter(&s);
         },
         2, kBoth},
        {"stats_counter", "the request refused", counters_refused,
         [] {
             ProcessorStats_t s{};
             s.nSelect = 3;
             return stats_counter(&s);
         },
         -1, kBoth},

        {"dorn_getIfData", "the registry a planted link", registry_link,
         [] { return value_of(dorn_getIfData(f::kRegistry, "SHDAP")); }, -1, kBoth},
        {"dorn_getIfData", "the registry 2 MiB", registry_big,
         [] { return value_of(dorn_getIfData(f::kRegistry, "SHDAP")); }, -1, kBoth},
        {"dorn_getIfData", "no registry", nothing, [] { return value_of(dorn_getIfData(f::kRegistry, "SHDAP")); }, -1,
         kBoth},
        {"dorn_getIfData", "the key on the last line", registry,
         [] { return value_of(dorn_getIfData(f::kRegistry, "SHDAP")); }, 0, kBoth},
        // /tmp is writable by all: what a neighbour put there is replaced.
        {"dorn_setIfData", "the registry a planted link", registry_link,
         [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0, kBoth},
        {"dorn_setIfData", "the registry 2 MiB", registry_big, [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); },
         0, kBoth},
        {"dorn_setIfData", "the registry a FIFO", registry_fifo,
         [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0, kBoth},
        {"dorn_setIfData", "the lock file the neighbour's, 0666", registry_neighbour_lock,
         [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0, kBoth},
        {"dorn_setIfData", "the registry the neighbour's, 0666", registry_neighbours,
         [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0, kBoth},
        {"dorn_setIfData", "the lock held by another updater", registry_locked,
         [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, -1, kBoth},
        {"dorn_setIfData", "the rename fails (EIO)", registry_rename_fails,
         [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, -1, kSim},
        {"dorn_setIfData", "a line of 22 replaced", registry, [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); },
         0, kBoth},
        {"Interface_setState", "INTERNET on, the registry a planted link, the LED's device name refused",
         registry_link_led_refused,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return Interface_setState(DORN_IF_INTERNET, 1, &r);
         },
         -1, kSim},
        {"Interface_setState", "INTERNET on, the registry 2 MiB, the LED's device name refused",
         registry_big_led_refused,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return Interface_setState(DORN_IF_INTERNET, 1, &r);
         },
         -1, kSim},
        {"Interface_setState", "INTERNET on, the lock held, the LED's device name refused", registry_locked_led_refused,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return Interface_setState(DORN_IF_INTERNET, 1, &r);
         },
         -1, kSim},
        {"Interface_setState", "INTERNET on, the registry a planted link", registry_link,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return Interface_setState(DORN_IF_INTERNET, 1, &r);
         },
         0, kBoth},
        {"Interface_setState", "INTERNET on, the lock held", registry_locked,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return Interface_setState(DORN_IF_INTERNET, 1, &r);
         },
         0, kBoth},
        {"DORN_InterfaceSetState", "VDSL1 fast blink, the registry a FIFO, delay_off refused",
         registry_fifo_blink_refused, [] { return DORN_InterfaceSetState(DORN_IF_VDSL1, 3, nullptr); }, -1, kSim},
        {"DORN_InterfaceSetState", "INTERNET on, the registry 2 MiB, the LED's device name refused",
         registry_big_led_refused,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return DORN_InterfaceSetState(DORN_IF_INTERNET, 1, &r);
         },
         -1, kSim},
        {"DORN_InterfaceSetState", "VDSL1 fast blink, the registry 2 MiB", registry_big,
         [] { return DORN_InterfaceSetState(DORN_IF_VDSL1, 3, nullptr); }, 0, kBoth},
        {"DORN_InterfaceSetState", "INTERNET on, the lock held", registry_locked,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return DORN_InterfaceSetState(DORN_IF_INTERNET, 1, &r);
         },
         0, kBoth},

        {"Varnok_module_init", "every module loads, the engine fails over to \"oflcmd init\", every rename fails",
         bringup, [] { return Varnok_module_init(); }, 0, kBoth},
        {"Varnok_module_init", "every module load fails", loads_fail, [] { return Varnok_module_init(); }, -5, kBoth},
        {"Varnok_module_uninit", "every module loaded, every removal fails", removals_fail,
         [] { return Varnok_module_uninit(); }, -16, kBoth},
        {"Varnok_load_common_modules", "every load fails", loads_fail, [] { return Varnok_load_common_modules(); }, -5,
         kBoth},
        {"Varnok_load_common_modules", "every module loads", nothing, [] { return Varnok_load_common_modules(); }, 0,
         kSim},
        {"Varnok_remove_common_modules", "every removal fails", removals_fail,
         [] { return Varnok_remove_common_modules(); }, -16, kBoth},
        {"Varnok_load_wan_modules", "every load fails", loads_fail, [] { return Varnok_load_wan_modules(); }, -5, kBoth},
        {"Varnok_remove_wan_modules", "every removal fails", removals_fail, [] { return Varnok_remove_wan_modules(); },
         -16, kBoth},
        {"Varnok_wanSWO", "a new mode", nothing,
         [] {
             int mode = 1;
             return Varnok_wanSWO(&mode);
         },
         0, kBoth},
        {"Varnok_module_load", "tc mode 4: insmod and tc_switch commands", nothing, [] { return Varnok_module_load(4); },
         0, kBoth},
        {"Varnok_module_unload", "tc mode 4", nothing, [] { return Varnok_module_unload(4); }, 0, kBoth},
        {"Varnok_SetInterface", "VDSL1 fast blink, delay_off refused", delay_off_refused,
         [] { return Varnok_SetInterface(DORN_IF_VDSL1, 3, nullptr); }, -1, kSim},
        {"Varnok_SetInterface", "INTERNET on, device name refused", device_name_refused,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return Varnok_SetInterface(DORN_IF_INTERNET, 1, &r);
         },
         -1, kSim},
        {"Varnok_SetInterface", "VDSL1 fast blink", nothing, [] { return Varnok_SetInterface(DORN_IF_VDSL1, 3, nullptr); },
         0, kBoth},
        {"Varnok_SetInterface", "INTERNET on", nothing,
         [] {
             LEDAttr_cfg_t r = netdev_record();
             return Varnok_SetInterface(DORN_IF_INTERNET, 1, &r);
         },
         0, kBoth},
        {"Varnok_PortIdGet", "a port the engine does not know", nothing, [] { return Varnok_PortIdGet("eth1"); },
         OFL_ERR_IOCTL, kBoth},
        {"Varnok_PortIdGet", "a known port", [](Gateway &g) { g.set("ofl.portid.eth1", "5"); },
         [] { return Varnok_PortIdGet("eth1"); }, 5, kSim},
        {"Varnok_SetBridgeAcclState", "an unknown state", nothing, [] { return Varnok_SetBridgeAcclState("sideways"); },
         -1, kBoth},
        {"Varnok_SetWanPhyGpio", "any value", nothing, [] { return Varnok_SetWanPhyGpio(0); }, 0, kBoth},
    };
    return all;
}

// The exported functions (src/exports.list, beside this file's directory)
// that have no path above; "cannot read ..." when the list is not found.
inline std::vector<std::string> uncovered_exports() {
    std::string here = __FILE__;
    here = here.substr(0, here.rfind('/'));
    const std::string list = here + "/../src/exports.list";
    std::ifstream in(list);
    if (!in) return {"cannot read " + list};
    std::set<std::string> covered;
    for (const Case &c : cases()) covered.insert(c.fn);
    std::vector<std::string> missing;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (covered.count(line) == 0 && data_exports().count(line) == 0) missing.push_back(line);
    }
    return missing;
}

// ---------------------------------------------------------------- one path in a child

struct Outcome {
    int status = 0;           // the call's
    int signal = 0;           // the child died of it
    int failed_step = 0;      // a set-up step of the child failed (its code)
    long total = 0;           // stack used, thread start-up included
    long from_entry = 0;      // from the thread function's entry on
    long startup = 0;         // the thread's start-up: TLS, descriptor, start frames
    double seconds = 0;       // wall time of the child
};

// The stack pointer now.
inline uintptr_t stack_pointer() {
#if defined(__x86_64__)
    uintptr_t sp;
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
#elif defined(__mips__)
    uintptr_t sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    return sp;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

struct ThreadCall {
    int (*call)();
    int status = 0;
    uintptr_t entry = 0;
    // Non-zero: the stack more than this many bytes below the entry is made
    // inaccessible, so the first access past it faults where it happens.
    size_t trap = 0;
    uintptr_t stack_low = 0;
};

inline void *thread_body(void *arg) {
    auto *t = static_cast<ThreadCall *>(arg);
    t->entry = stack_pointer();
    if (t->trap != 0 && t->stack_low != 0) {
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t limit = (t->entry - t->trap) & ~(page - 1);
        if (limit > t->stack_low) (void)mprotect(reinterpret_cast<void *>(t->stack_low), limit - t->stack_low, PROT_NONE);
    }
    int (*volatile call)() = t->call;
    t->status = call();
    return nullptr;
}

// The call on a thread whose 256 KiB stack is a mapping painted with a
// pattern, a guard page below it: the deepest word that lost the pattern is
// the deepest use.
inline void painted(int (*call)(), Outcome &o, size_t trap = 0) {
    constexpr size_t kStack = 256 * 1024;
    constexpr uint32_t kPaint = 0x5ca1ab1eu;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, kStack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED || mprotect(map, page, PROT_NONE) != 0) {
        o.failed_step = 10;
        return;
    }
    char *lo = static_cast<char *>(map) + page;
    char *hi = lo + kStack;
    for (auto *p = reinterpret_cast<uint32_t *>(lo); p < reinterpret_cast<uint32_t *>(hi); ++p) *p = kPaint;
    size_t size = kStack;
    pthread_t thread;
    if (trap != 0) {
        // The trap falls on a page boundary: the stack's top is lowered until
        // the entry lies `trap` bytes (up to 63 more) above one (the C library
        // aligns the top and the TLS by the size given, so a size is tried first).
        bool placed = false;
        for (int tries = 0; tries < 16 && !placed; ++tries) {
            pthread_attr_t probe;
            pthread_attr_init(&probe);
            ThreadCall p{[] { return 0; }};
            if (pthread_attr_setstack(&probe, lo, size) != 0 || pthread_create(&thread, &probe, thread_body, &p) != 0) {
                o.failed_step = 11;
                return;
            }
            pthread_join(thread, nullptr);
            const size_t off = (p.entry - trap) % page;
            placed = off < 64;  // the entry moves in steps of the TLS's alignment
            if (!placed) size -= off < 16 ? 16 : off;
        }
        if (!placed) {
            o.failed_step = 12;
            return;
        }
        for (auto *q = reinterpret_cast<uint32_t *>(lo); q < reinterpret_cast<uint32_t *>(hi); ++q) *q = kPaint;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ThreadCall t{call};
    t.trap = trap;
    t.stack_low = reinterpret_cast<uintptr_t>(lo);
    if (pthread_attr_setstack(&attr, lo, size) != 0 || pthread_create(&thread, &attr, thread_body, &t) != 0) {
        o.failed_step = 11;
        return;
    }
    pthread_join(thread, nullptr);
    if (trap != 0) (void)mprotect(lo, kStack, PROT_READ | PROT_WRITE);
    const auto *p = reinterpret_cast<const uint32_t *>(lo);
    while (p < reinterpret_cast<const uint32_t *>(hi) && *p == kPaint) ++p;
    const auto deepest = reinterpret_cast<uintptr_t>(p);
    o.status = t.status;
    const uintptr_t top = reinterpret_cast<uintptr_t>(lo) + size;
    o.total = static_cast<long>(top - deepest);
    o.from_entry = static_cast<long>(t.entry - deepest);
    o.startup = static_cast<long>(top - t.entry);
    (void)munmap(map, kStack + page);
}

// Runs every case of `list` in a child of its own, at most `jobs` at a time;
// `child` does the work in the child (set-up, the call on its thread) and
// fills the outcome. Outcomes in the order of `list`.
template <typename Child>
std::vector<Outcome> run_children(const std::vector<const Case *> &list, unsigned jobs, Child child) {
    struct Running {
        pid_t pid;
        int fd;
        size_t index;
        struct timespec start;
    };
    std::vector<Outcome> out(list.size());
    std::vector<Running> running;
    size_t next = 0;
    const auto now = [] {
        struct timespec t {};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    };
    while (next < list.size() || !running.empty()) {
        while (next < list.size() && running.size() < jobs) {
            int fds[2];
            if (pipe(fds) != 0) {
                out[next++].failed_step = 99;
                continue;
            }
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                ::close(fds[0]);
                Outcome o;
                child(*list[next], o);
                (void)!::write(fds[1], &o, sizeof o);
                _exit(0);
            }
            ::close(fds[1]);
            if (pid < 0) {
                ::close(fds[0]);
                out[next++].failed_step = 98;
                continue;
            }
            running.push_back({pid, fds[0], next++, now()});
        }
        // Wait for the first to finish.
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < running.size(); ++i) {
            if (running[i].pid != done) continue;
            Outcome &o = out[running[i].index];
            Outcome got;
            if (::read(running[i].fd, &got, sizeof got) == static_cast<ssize_t>(sizeof got)) o = got;
            if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
            else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) o.failed_step = 97;
            const struct timespec end = now();
            o.seconds = static_cast<double>(end.tv_sec - running[i].start.tv_sec) +
                        static_cast<double>(end.tv_nsec - running[i].start.tv_nsec) / 1e9;
            ::close(running[i].fd);
            running.erase(running.begin() + static_cast<long>(i));
            break;
        }
    }
    return out;
}

// Points standard output and error at /dev/null: the console lines and the
// shell's complaints are not the measurement's.
inline void quiet() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    (void)::dup2(null, 1);
    (void)::dup2(null, 2);
    ::close(null);
}

#ifndef STACK_BENCH_REAL_ONLY
// The gateway in a simulator's sandbox (sim.h), for the bench and the test.
class SimGateway : public Gateway {
public:
    explicit SimGateway(sim::Sandbox &sb) : sb_(sb) {}
    std::string host(const std::string &gw) const override { return sb_.host(gw); }
    void set(const std::string &key, const std::string &value) override { sb_.set(key, value); }
    bool simulated() const override { return true; }

private:
    sim::Sandbox &sb_;
};
#endif

}  // namespace stackbench
