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
    // A virtual destructor, so that a gateway held through this base class can be destroyed
    // through it.
    virtual ~Gateway() = default;
    // Where gateway path `gw` lives on this machine.
    virtual std::string host(const std::string &gw) const = 0;
    // A simulator setting (sim.h); the real gateway has none.
    virtual void set(const std::string &key, const std::string &value) = 0;
    // Setups ask this where a setting has no counterpart on the real gateway: bringup and
    // no_interface_list then arrange files that lead the call down a comparable way.
    virtual bool simulated() const = 0;

    // Treats the last part of the path as a directory too, while write() makes only the
    // directories above its file.
    void mkdirs(const std::string &gw) const { make_dirs(host(gw)); }
    // Puts the content at the host path, truncating in place what stands there. The open follows a
    // symbolic link, so a test that wants a link replaced by a file has to call remove() first.
    // Empty content skips the loop and leaves an empty file, which is how the debug marker and the
    // counter node are made.
    bool write(const std::string &gw, const std::string &content) const {
        const std::string h = host(gw);
        make_dirs(h.substr(0, h.rfind('/')));
        const int fd = ::open(h.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = true;
        // One write may take fewer bytes than asked, so the loop goes on from `done`. A return of
        // 0 or -1 stops it with ok false, and the file then keeps a partial content.
        for (size_t done = 0; ok && done < content.size();) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
        // The close stands first in the condition so that the descriptor is released even after a
        // failed write. An error reported only at close also makes the result false.
        return ::close(fd) == 0 && ok;
    }
    // The result is dropped because a file that is already absent is the wanted state. A symbolic
    // link is itself removed, not the file it points to.
    void remove(const std::string &gw) const { (void)::unlink(host(gw).c_str()); }
    // A neighbour's symbolic link where the file should be.
    bool link(const std::string &gw, const std::string &target) const {
        // symlink() refuses a name that exists, so the old entry has to go first. The target is
        // stored as given, without host(), and the parent directory must exist already, since
        // unlike write() nothing here creates it.
        remove(gw);
        return ::symlink(target.c_str(), host(gw).c_str()) == 0;
    }
    bool fifo(const std::string &gw) const {
        // mkfifo() also fails on an existing name. The mode is cut down by the process's umask,
        // and the parent directory must exist.
        remove(gw);
        return ::mkfifo(host(gw).c_str(), 0666) == 0;
    }
    // A file of `bytes` bytes of registry-like lines.
    bool big(const std::string &gw, size_t bytes) const {
        // Each line is 10 bytes, so the size is rounded up to a multiple of 10: for 2 MiB, 2097152
        // bytes asked, 209716 lines make 2097160 bytes.
        std::string text;
        text.reserve(bytes);
        while (text.size() < bytes) text += "PADDING=0\n";
        return write(gw, text);
    }
    // Another updater holds the lock "<gw>.lock" for as long as this process lives.
    bool hold_lock(const std::string &gw) const {
        // An flock() lock belongs to the open file description, not to the process, so a second
        // open of the same file conflicts with this one even inside one process. That lets a setup
        // play the other updater without starting one. LOCK_NB gives false instead of waiting. The
        // directory must exist, so config_locked writes the configuration before it comes here.
        const int fd = ::open(host(gw + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // fd stays open
    }
    // The same for the registry, whose lock lives in the run directory: the
    // one lock file there once an update that changes nothing has made it.
    bool hold_run_lock() const {
        (void)dorn_setIfData(facts::kRegistry, facts::kIfNames[0], 0);
        // The update above relies on registry() having written the first name with the value 0:
        // setting it to 0 again changes nothing in the registry but leaves the lock file to be
        // found here.
        const std::string dir = host(facts::kRunDir);
        DIR *d = ::opendir(dir.c_str());
        // Stays -1 when the directory cannot be read or holds no file that opens, and the function
        // then returns false without trying the lock.
        int fd = -1;
        // The null test of `d` comes before readdir() in the condition, so a failed opendir() just
        // skips the loop. The walk ends at the first name without a leading dot that opens.
        for (const dirent *e; d != nullptr && fd < 0 && (e = ::readdir(d)) != nullptr;)
            if (e->d_name[0] != '.') fd = ::open((dir + "/" + e->d_name).c_str(), O_RDWR | O_CLOEXEC);
        if (d != nullptr) ::closedir(d);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // fd stays open
    }

private:
    // Makes the path and the directories above it, from the top down. For "/a/b/c" the slashes at
    // 2 and 4 give mkdir "/a" and "/a/b", and the search that finds no further slash gives
    // "/a/b/c" itself. Results are dropped because most parts usually exist already; a real
    // failure shows up when the file is opened.
    static void make_dirs(const std::string &h) {
        for (size_t at = 1; at != std::string::npos && at < h.size(); ++at) {
            // Starting at 1 and stepping past the slash just handled keeps the leading slash from
            // yielding an empty name.
            at = h.find('/', at);
            (void)::mkdir(h.substr(0, at).c_str(), 0755);
            // Without this exit the loop's ++at would wrap npos round to 0 and the walk would
            // begin again without end.
            if (at == std::string::npos) break;
        }
    }
};

// ---------------------------------------------------------------- the paths

enum Where : unsigned { kSim = 1, kReal = 2, kBoth = kSim | kReal };

// One row of the table in cases(): the way it takes last, since it is the long column.
struct Case {
    // A label, not what is run: uncovered_exports() counts a function as covered by this text, so
    // it must be spelled as in the export list and agree with what `call` really calls.
    const char *fn;  // the exported function
    // A plain function pointer, so a setup takes nothing but the gateway. One that needs a further
    // argument, such as the request in refuse(), gets a small named function of its own.
    void (*setup)(Gateway &);
    // Captureless lambdas convert to this type. A call that returns text or fills a buffer is
    // turned into an int first, by value_of() or link_enable().
    int (*call)();
    int expect;        // its status on the simulated gateway
    // Bits of Where, to be tested with &: kBoth is 3, so it matches kSim as well as kReal. Rows
    // whose outcome hangs on a simulator setting are marked kSim, unless the real gateway reaches
    // a like way by other means.
    unsigned where;
    const char *path;  // the way through it
};

// The exported objects: nothing to run.
inline const std::set<std::string> &data_exports() {
    // uncovered_exports() skips these names, so a new exported object has to be added here or it
    // is reported as a function without a path. The set is built on the first call and shared by
    // later ones.
    static const std::set<std::string> names = {"unsystem_dornLogLevel", "unsystem_dornLogType", "caLedPath",
                                                "caIfName", "platform_t", "ePortStatus", "PACKED",
                                                "dump_lease_info"};
    return names;
}

namespace setups {

inline std::string ioctl_key(uint32_t request) {
    // "ioctl.result." is 13 characters and the number with its 0x another 10, so a key takes 24
    // bytes with its terminator. The zero padding gives a request the same spelling whatever its
    // size: 0x40 becomes "ioctl.result.0x00000040".
    char key[40];
    std::snprintf(key, sizeof key, "ioctl.result.0x%08x", request);
    return key;
}

template <typename Fn>
void each_module(Fn fn) {
    // The order shows in all_loaded(), which writes its lines in it. The counter modules come last
    // because the check_loaded_modules row looks for one of them on the last line, to force the
    // longest walk.
    for (const char *m : facts::kWanDrivers) fn(m);
    for (const char *m : facts::kWanPair) fn(m);
    for (const char *m : facts::kCommonModules) fn(m);
    for (const char *m : facts::kCommonExtraModules) fn(m);
    for (const char *m : facts::kCounterModules) fn(m);
}

// Rows without preparation name this function, so that no setup pointer in the table is null.
inline void nothing(Gateway &) {}
// The initialisation timing is on: its lines bypass the threshold.
inline void timing(Gateway &g) { g.write(facts::kDebugMarker, ""); }
inline void cpuinfo(Gateway &g, const char *soc) {
    // The system type stands on the first line and 40 processors of two lines follow, 81 lines in
    // all, so that a reader which finds no known name has a long walk before it gives up.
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
    // The 100 foreign modules come first so that a search has to pass them before it meets a known
    // name. With the names from each_module() the check_loaded_modules row counts 117 lines, so
    // its text changes when a module is added to the facts.
    std::string text;
    // The fields follow the layout of /proc/modules: name, size, use count, the modules that
    // depend on it ("-" for none), state and address.
    for (int i = 0; i < 100; ++i) text += "foreign_" + std::to_string(i) + " 16384 0 - Live 0x00000000\n";
    each_module([&](const char *m) { text += std::string(m) + " 16384 0 - Live 0x00000000\n"; });
    g.write(facts::kProcModules, text);
}
inline void loads_fail(Gateway &g) {
    // The failure is set under both spellings, with and without ".ko", because a caller may name
    // the module either way: counter_modules() passes the suffix, the facts lists do not need it.
    // The rows that use this setup expect the same -5 back as the call's status.
    each_module([&](const char *m) {
        g.set(std::string("vekt.insmod.") + m, "-5");
        g.set(std::string("vekt.insmod.") + m + ".ko", "-5");
    });
}
inline void removals_fail(Gateway &g) {
    // The modules have to be listed as loaded first, so that there is something to remove and the
    // failing removals are reached. The rows expect the -16 set below as their status.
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
    // The marker has to be in place before the call, since the timing lines it turns on are part
    // of what makes this way deep.
    timing(g);
    if (!g.simulated()) {
        all_loaded(g);
        // The directory is named after the kernel release, so this has to match the release under
        // which the module files lie.
        for (const char *m : facts::kCommonExtraModules) g.remove(std::string(facts::kModuleDir) + "5.4.0/" + m + ".ko");
    }
    // Set without asking simulated(): the real gateway has no settings, and there the offload
    // device itself refuses the request.
    g.set(ioctl_key(OFL_CMD_GET_MAX_ENTRIES), "-1");
    g.set("cmd.status.ip link", "1");
}
inline void bringup_loads_fail(Gateway &g) {
    timing(g);
    loads_fail(g);
}
inline void no_interface_list(Gateway &g) {
    // The same arrangement as in bringup(): with the modules reading as loaded, the real run gets
    // past the loading step, where it would otherwise stop before it came to the interface list.
    if (!g.simulated()) {
        all_loaded(g);
        for (const char *m : facts::kCommonExtraModules) g.remove(std::string(facts::kModuleDir) + "5.4.0/" + m + ".ko");
    }
    g.set("vekt.iflist.result", "-5");
    // One line of three fields and one that does not have that form. The file is written on both
    // gateways, while the setting above reaches only the simulated one; the row expects its -5.
    g.write("/opt/osmira/etc/vekt_ports", "eth0_4 ETH true\nthis line is wrong\n");
}
inline void refuse(Gateway &g, uint32_t request) { g.set(ioctl_key(request), "-1"); }
inline void no_engine(Gateway &g) { g.remove(DORN_OFL_DEVICE); }
// An ordinary empty file at the device's path is enough here: the rows that use it to make a node
// creation fail need the name taken, not a working device.
inline void counter_node(Gateway &g) { g.write(DORN_KVO_DEVICE, ""); }
inline void counters_refused(Gateway &g) {
    // The node must be there before the refusal can matter. Without one the same calls end
    // earlier, with the status 2 of the "no device node" rows.
    counter_node(g);
    refuse(g, KVO_CMD_GET_COUNTERS);
}

inline void config(Gateway &g) {
    // These seven values are the ones config_record() holds, in the same order. An update with
    // that record therefore finds nothing different, and call_SysUpdate_changed() differs in
    // qosEnable alone. Change both places together.
    g.write(facts::kConfigFile,
            "primarywan=1\nsecondarywan=2\nsecActivewan=1\nqosEnable=0\nipv6Ena=1\nwanlteEna=0\nwanphy=3\n");
}
// The link needs the configuration directory to exist, since link() does not create it.
inline void config_link(Gateway &g) { g.link(facts::kConfigFile, "/etc/passwd"); }
inline void config_big(Gateway &g) { g.big(facts::kConfigFile, 2u << 20); }
inline void config_fifo(Gateway &g) { g.fifo(facts::kConfigFile); }
inline void config_locked(Gateway &g) {
    // Writes the file first for two reasons: the write creates the directory the lock file goes
    // into, and an updater that got past the lock would find a good configuration, so the failure
    // can be laid to the lock.
    config(g);
    g.hold_lock(facts::kConfigFile);
}
// The fault is keyed by the gateway path, not by host(): the setting speaks of the file under the
// name the library uses.
inline void config_rename_fails(Gateway &g) { g.set(std::string("fault.rename.") + facts::kConfigFile, "EIO"); }

inline void registry(Gateway &g) {
    // One line for each known name, all 0. Two things lean on that: hold_run_lock() makes an
    // update to 0 that changes nothing, and the dorn_setIfData rows set INTERNET to 1, which is a
    // real change.
    std::string text;
    for (const char *name : facts::kIfNames) text += std::string(name) + "=0\n";
    g.write(facts::kRegistry, text);
}
inline void registry_link(Gateway &g) { g.link(facts::kRegistry, "/etc/passwd"); }
inline void registry_big(Gateway &g) { g.big(facts::kRegistry, 2u << 20); }
inline void registry_fifo(Gateway &g) { g.fifo(facts::kRegistry); }
inline void registry_locked(Gateway &g) {
    // Has to come before the lock: hold_run_lock() itself calls dorn_setIfData(), which needs the
    // registry in place to find its value unchanged.
    registry(g);
    g.hold_run_lock();
}
// A lock file the neighbour (uid 65534) made, mode 0666; a registry of theirs.
inline void registry_neighbour_lock(Gateway &g) {
    registry(g);
    // This lock file lies beside the registry, unlike the one hold_run_lock() takes in the run
    // directory. The row expects 0, so a neighbour's file under this name must not stop the
    // update.
    const std::string lock = g.host(std::string(facts::kRegistry) + ".lock");
    // The mode given to open() is cut by the umask, often to 0644, which is why the mode is set
    // again below on the open descriptor. Giving the file to another user takes privilege; when it
    // is refused the setup goes on with the file still ours.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        (void)!::fchown(fd, 65534, 65534);
        (void)::fchmod(fd, 0666);
        ::close(fd);
    }
}
inline void registry_neighbours(Gateway &g) {
    // The file has to exist before its owner and mode can be changed. As with the neighbour's
    // lock, a refused change of owner is passed over.
    registry(g);
    (void)!::chown(g.host(facts::kRegistry).c_str(), 65534, 65534);
    (void)::chmod(g.host(facts::kRegistry).c_str(), 0666);
}
inline void registry_rename_fails(Gateway &g) {
    // With INTERNET at 0 in the file, the row's change to 1 gives the update something to write,
    // so it gets as far as the rename that is made to fail.
    registry(g);
    g.set(std::string("fault.rename.") + facts::kRegistry, "EIO");
}

// Joins class directory, LED name and attribute, with a slash only before the attribute, so
// kLedClass has to end in one. `led` indexes kLedNames without a check and must be one of the
// DORN_LED_ constants.
inline std::string led_file(unsigned led, const char *attr) {
    return std::string(facts::kLedClass) + facts::kLedNames[led] + "/" + attr;
}
inline void fault_write(Gateway &g, unsigned led, const char *attr) {
    g.set("fault.write." + led_file(led, attr), "EIO");
}
// The list names four triggers and leaves out "timer", so the trigger LED_TriggerTimer needs is
// not registered.
inline void no_timer_trigger(Gateway &g) { g.set("led.triggers", "netdev nand-disk heartbeat default-on"); }
// Tied to the broadband LED because call_LED_TriggerTimer() drives that one; the VDSL1 fast-blink
// rows meet the same refusal. A refusal set on another LED would leave these rows succeeding.
inline void delay_off_refused(Gateway &g) { fault_write(g, DORN_LED_BROADBAND_LED, "delay_off"); }
// The internet LED is the one the netdev calls and the INTERNET interface rows write to, so the
// fault must sit there.
inline void device_name_refused(Gateway &g) { fault_write(g, DORN_LED_INTERNET_LED, "device_name"); }
inline void mainline_device_name_refused(Gateway &g) {
    // Chooses the trigger form that the row calls mainline, with link, rx and tx, before the same
    // device name is refused.
    g.set("led.netdev.mode", "0");
    device_name_refused(g);
}
inline void brightness_refused(Gateway &g) { fault_write(g, DORN_LED_INTERNET_LED, "brightness"); }

// Both halves of an interface change fail here, so one call goes through the error handling of
// each. The -1 comes from the LED: with registry_link() alone the Interface_setState row expects
// 0, a registry failure not being passed on as its status.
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
// The row that uses this blinks VDSL1, so the refusal is on delay_off and not on the device name
// that the INTERNET rows write.
inline void registry_fifo_blink_refused(Gateway &g) {
    registry_fifo(g);
    delay_off_refused(g);
}

// Two steps of a path together.
inline void feskor_config_link(Gateway &g) {
    feskor(g);
    config_link(g);
}
inline void feskor_config(Gateway &g) {
    feskor(g);
    config(g);
}
inline void no_proc_modules(Gateway &g) { g.remove(facts::kProcModules); }
// Refusing the last request of the start lets the ones before it go through, so the call has done
// its full run, timing lines included, when the error is logged.
inline void timing_refuse_add_vlan_range(Gateway &g) {
    timing(g);
    refuse(g, OFL_CMD_ADD_VLAN_RANGE);
}
// These small functions exist because a table row cannot pass the request number; the request must
// be the one the row's call sends, or the call is not refused.
inline void refuse_exit(Gateway &g) { refuse(g, OFL_CMD_EXIT); }
inline void refuse_enable(Gateway &g) { refuse(g, OFL_CMD_ENABLE); }
inline void refuse_add_wan_if(Gateway &g) { refuse(g, OFL_CMD_ADD_WAN_IF); }
inline void refuse_del_lan_if(Gateway &g) { refuse(g, OFL_CMD_DEL_LAN_IF); }
// The number is the row's expected status as well: the port id comes back as the call's return
// value. The same holds for portid_eth1() and its 5.
inline void portid_eth0_1(Gateway &g) { g.set("ofl.portid.eth0_1", "3"); }
inline void refuse_del_wan_if(Gateway &g) { refuse(g, OFL_CMD_DEL_WAN_IF); }
inline void config_then_rename_fails(Gateway &g) {
    // The existing file matters: the call changes qosEnable from 0 to 1, so there is a new content
    // to put in place and the failing rename is reached.
    config(g);
    config_rename_fails(g);
}
inline void portid_eth1(Gateway &g) { g.set("ofl.portid.eth1", "5"); }

}  // namespace setups

namespace calls {

inline LEDAttr_cfg_t timer_record() {
    // The record starts zeroed and only the member for its own trigger is filled. Equal on and off
    // times give an even blink.
    LEDAttr_cfg_t r{};
    r.timer.nBrightness = 200;
    r.timer.nDelayOn = 125;
    r.timer.nDelayOff = 125;
    return r;
}
inline LEDAttr_cfg_t netdev_record() {
    LEDAttr_cfg_t r{};
    // The mode is a set of bits, so the three events are joined with |. The mainline row walks
    // these same three.
    r.netdev.unMode = LED_NETDEV_LINK | LED_NETDEV_RX | LED_NETDEV_TX;
    r.netdev.nBrightness = 100;
    r.netdev.nInterval = 100;
    // Five bytes are the four characters and the terminator. A longer name needs a larger count,
    // or the copy loses its end.
    std::memcpy(r.netdev.caDeviceName, "eth1", 5);
    return r;
}
inline LEDAttr_cfg_t generic_record() {
    LEDAttr_cfg_t r{};
    r.generic.nBrightness = 128;
    return r;
}
inline ModuleList_cfg_t counter_modules() {
    // Static because the record returned below holds a pointer to this array; a local one would be
    // gone before the caller used it. The count 2 in the record has to follow the array. The names
    // carry ".ko", the spelling that loads_fail() and removals_fail() also cover.
    static const char *names[] = {"kvostat_noIRQ.ko", "kvoevent_collect.ko"};
    return ModuleList_cfg_t{names, 2, "debug=1"};
}
// The values are given by position, so a change to the order of the fields in OFLInit_cfg_t
// silently changes their meaning. Both the dorn_sys_ofl_init and the OFLInit rows start from this
// record.
inline OFLInit_cfg_t start_record() { return OFLInit_cfg_t{10, -1, -1, -1, -1, -1, 0, 1}; }
inline OFLIntf_cfg_t wan_interface() {
    OFLIntf_cfg_t c{};
    std::memcpy(c.caIntfName, "eth1", 5);
    // Nine bytes: eight characters and the terminator.
    std::memcpy(c.caIntfName2, "eth1.100", 9);
    // Makes this a WAN interface, so adding and deleting it send the WAN requests that
    // refuse_add_wan_if() and refuse_del_wan_if() refuse.
    c.bWan = 1;
    return c;
}
inline OFLIntf_cfg_t lan_interface() {
    // bWan stays 0 from the zeroed record, which sends the detach down the LAN request, the one
    // refuse_del_lan_if() refuses.
    OFLIntf_cfg_t c{};
    std::memcpy(c.caIntfName, "eth0_1", 7);
    return c;
}
// The same values as the file written by config(), in the same order.
inline SysCfg_t config_record() { return SysCfg_t{1, 2, 1, 0, 1, 0, 3}; }
// A value as the status of a call that returns text.
inline int value_of(const char *v) { return v == nullptr ? -1 : std::atoi(v); }
// dorn_updateLinkEnable's answer: 1 "true", 0 "false", -1 anything else.
inline int link_enable() {
    // Starts as a text that is neither answer, so a call that leaves the buffer alone yields -1
    // and cannot pass for "false".
    char buf[16] = "unset";
    dorn_updateLinkEnable(buf);
    return std::strcmp(buf, "true") == 0 ? 1 : std::strcmp(buf, "false") == 0 ? 0 : -1;
}

// The calls of the table that need a record of their own.
inline int call_dorn_sys_generic_load() {
    ModuleList_cfg_t l = counter_modules();
    return dorn_sys_generic_load(&l);
}
inline int call_dorn_sys_generic_unload() {
    ModuleList_cfg_t l = counter_modules();
    return dorn_sys_generic_unload(&l);
}
inline int call_dorn_sys_mknod() {
    // The same path counter_node() fills, so creating the node meets an existing name and the row
    // expects -1.
    Mknod_cfg_t n{DORN_KVO_DEVICE, KVO_MAJOR, KVO_MINOR, 0};
    return dorn_sys_mknod(&n);
}
inline int call_dorn_sys_SWO() {
    int mode = 2;
    return dorn_sys_SWO(&mode);
}
inline int call_dorn_sys_ofl_init() {
    OFLInit_cfg_t c = start_record();
    return dorn_sys_ofl_init(&c);
}
inline int call_dorn_sys_ofl_enable() {
    OFLEnable_t e{1, 1, 0};
    return dorn_sys_ofl_enable(&e);
}
inline int call_dorn_sys_set() {
    SysCfg_t c = config_record();
    return dorn_sys_set(&c);
}
inline int call_dorn_sys_get() {
    SysCfg_t c{};
    return dorn_sys_get(&c);
}
inline int call_dorn_sys_if_attach() {
    OFLIntf_cfg_t c = wan_interface();
    return dorn_sys_if_attach(&c);
}
inline int call_dorn_sys_if_detach() {
    // The LAN record here and the WAN record in call_OFLIntfDel() bring both delete requests into
    // the table.
    OFLIntf_cfg_t c = lan_interface();
    return dorn_sys_if_detach(&c);
}
inline int call_LED_GetInfo() {
    // This buffer lies on the thread's own stack below its entry, so its 256 bytes count in the
    // measured depth, as do the records the other wrappers build.
    char path[256];
    return LED_GetInfo(DORN_LED_INTERNET_LED, path);
}
inline int call_LED_TriggerTimer() {
    const LEDAttr_cfg_t r = timer_record();
    return LED_TriggerTimer(DORN_LED_BROADBAND_LED, &r);
}
inline int call_LED_TriggerNetDev() {
    const LEDAttr_cfg_t r = netdev_record();
    return LED_TriggerNetDev(DORN_LED_INTERNET_LED, &r);
}
inline int call_LED_TriggerGeneric() {
    const LEDAttr_cfg_t r = generic_record();
    return LED_TriggerGeneric(DORN_LED_INTERNET_LED, "heartbeat", &r);
}
inline int call_LED_TriggerGeneric_unregistered() {
    const LEDAttr_cfg_t r = generic_record();
    return LED_TriggerGeneric(DORN_LED_INTERNET_LED, "no-such-trigger", &r);
}
inline int call_DORN_LEDSetAttribute() {
    const LEDAttr_cfg_t r = netdev_record();
    return DORN_LEDSetAttribute(DORN_LED_INTERNET_LED, LED_TRIGGER_NETDEV, &r);
}
inline int call_DORN_LEDSetAttribute_unknown_type() {
    const LEDAttr_cfg_t r = generic_record();
    // 9 stands for a trigger type that is not known; the record is valid, so the -1 is owed to the
    // type.
    return DORN_LEDSetAttribute(DORN_LED_INTERNET_LED, 9, &r);
}
inline int call_OFL_IOCTL() {
    OFLEnable_t e{1, 1, 0};
    return OFL_IOCTL(OFL_CMD_ENABLE, &e);
}
inline int call_OFLInit() {
    OFLInit_cfg_t c = start_record();
    return OFLInit(&c);
}
inline int call_OFLIntfAdd() {
    OFLIntf_cfg_t c = wan_interface();
    return OFLIntfAdd(&c);
}
inline int call_OFLIntfDel() {
    OFLIntf_cfg_t c = wan_interface();
    return OFLIntfDel(&c);
}
inline int call_OFLEnHook() {
    OFLEnable_t e{1, 0, 4};
    return OFLEnHook(&e);
}
inline int call_SysSet() {
    SysCfg_t c = config_record();
    return SysSet(&c);
}
inline int call_SysUpdate() {
    // The record equals what config() writes. That is enough for the rows using it, which fail at
    // the link or at the lock before a difference could matter.
    SysCfg_t c = config_record();
    return SysUpdate(&c, SYSCFG_FIELD_QOSENABLE);
}
inline int call_SysUpdate_changed() {
    SysCfg_t c = config_record();
    // Makes the one named field differ from the file's 0, so that the update has to write and
    // rename.
    c.qosEnable = 1;
    return SysUpdate(&c, SYSCFG_FIELD_QOSENABLE);
}
inline int call_SysGet() {
    SysCfg_t c{};
    return SysGet(&c);
}
inline int call_dorn_processorstat_get() {
    ProcessorStats_t s{};
    // Not to be confused with the 2 the row expects when there is no device node: stats_counter
    // selects 3 and expects 2 as well.
    s.nSelect = 2;
    return dorn_processorstat_get(&s);
}
inline int call_stats_counter() {
    ProcessorStats_t s{};
    s.nSelect = 3;
    return stats_counter(&s);
}
inline int call_Interface_setState() {
    LEDAttr_cfg_t r = netdev_record();
    return Interface_setState(DORN_IF_INTERNET, 1, &r);
}
inline int call_DORN_InterfaceSetState() {
    LEDAttr_cfg_t r = netdev_record();
    return DORN_InterfaceSetState(DORN_IF_INTERNET, 1, &r);
}
inline int call_Varnok_wanSWO() {
    int mode = 1;
    return Varnok_wanSWO(&mode);
}
inline int call_Varnok_SetInterface() {
    LEDAttr_cfg_t r = netdev_record();
    return Varnok_SetInterface(DORN_IF_INTERNET, 1, &r);
}

}  // namespace calls

// Every exported function, each on the ways that go deepest at the default
// log settings (where only CRITICAL and ERROR lines are composed and sent):
// failures that log, the longest walks, the timing lines of the debug marker.
inline const std::vector<Case> &cases() {
    using namespace setups;
    using namespace calls;
    namespace f = dorn::facts;
    // Rows are filled by position, so the columns must keep the order of Case's fields. A function
    // has a row for each way through it, and the failing ways matter as much as the good ones,
    // since ERROR lines are composed and sent there. A new export needs at least one row here or
    // uncovered_exports() reports it.
    static const std::vector<Case> all = {
        // clang-format off
        // export                          setup                         call                                            status               where  path
        {"dorn_syslogset",               nothing,                      [] { return dorn_syslogset(7, DORN_LOGTYPE_SYSLOG | DORN_LOGTYPE_CONSOLE); }, 0,                   kBoth, "level 7 to the system log and the console"},

        {"dorn_sys_init",                bringup,                      [] { return dorn_sys_init(); },                 0,                   kBoth, "timing on, every module loads, the engine fails over to \"oflcmd init\", every rename fails"},
        {"dorn_sys_init",                bringup_loads_fail,           [] { return dorn_sys_init(); },                 -5,                  kBoth, "timing on, every module load fails"},
        {"dorn_sys_init",                no_interface_list,            [] { return dorn_sys_init(); },                 -5,                  kBoth, "no interface list"},
        {"dorn_sys_uninit",              removals_fail,                [] { return dorn_sys_uninit(); },               -16,                 kBoth, "every module loaded, every removal fails"},
        {"dorn_sys_uninit",              all_loaded,                   [] { return dorn_sys_uninit(); },               0,                   kSim,  "every module loaded and removed"},

        {"get_hw_platform",              unknown_platform,             [] { return get_hw_platform(); },               PLATFORM_UNKNOWN,    kBoth, "unknown platform, every line read"},
        {"get_hw_platform",              no_cpuinfo,                   [] { return get_hw_platform(); },               PLATFORM_NO_CPUINFO, kSim,  "no /proc/cpuinfo"},
        {"dorn_CfgBridgeAccel",          tansek,                       [] { return dorn_CfgBridgeAccel(nullptr); },    -1,                  kBoth, "TANSEK without its platform library"},
        {"dorn_CfgBridgeAccel",          no_cpuinfo,                   [] { return dorn_CfgBridgeAccel(nullptr); },    0,                   kSim,  "no /proc/cpuinfo"},
        {"dorn_updateLinkEnable",        feskor,                       [] { return link_enable(); },                   0,                   kBoth, "FESKOR, no configuration file"},
        {"dorn_updateLinkEnable",        feskor_config_link,           [] { return link_enable(); },                   0,                   kBoth, "FESKOR, the configuration a planted link"},
        {"dorn_updateLinkEnable",        feskor_config,                [] { return link_enable(); },                   1,                   kBoth, "FESKOR, the configuration read"},
        {"dorn_set_brCfg",               feskor,                       [] { return dorn_set_brCfg(1, 2, 3, 4); },      -1,                  kBoth, "FESKOR without its platform library"},
        {"dorn_set_brCfg",               no_cpuinfo,                   [] { return dorn_set_brCfg(1, 2, 3, 4); },      0,                   kSim,  "no /proc/cpuinfo"},

        {"check_loaded_modules",         all_loaded,                   [] { return check_loaded_modules("kvoevent_collect.ko"); }, 0,                   kBoth, "found on the last of 117 lines"},
        {"check_loaded_modules",         no_proc_modules,              [] { return check_loaded_modules("l2nat"); },   -1,                  kSim,  "no /proc/modules"},
        {"is_module_exists",             nothing,                      [] { return is_module_exists("no_such_module"); }, -1,                  kBoth, "not there"},
        {"is_module_exists",             nothing,                      [] { return is_module_exists("l2nat"); },       0,                   kBoth, "found"},
        {"dorn_sys_generic_load",        loads_fail,                   call_dorn_sys_generic_load,                     -5,                  kBoth, "the first load fails"},
        {"dorn_sys_generic_unload",      removals_fail,                call_dorn_sys_generic_unload,                   -16,                 kBoth, "loaded, the removal fails"},
        {"dorn_sys_mknod",               counter_node,                 call_dorn_sys_mknod,                            -1,                  kBoth, "the node exists already"},

        {"dorn_sys_SWO",                 nothing,                      call_dorn_sys_SWO,                              0,                   kBoth, "a new mode"},
        {"dorn_sys_load",                nothing,                      [] { return dorn_sys_load(3); },                0,                   kBoth, "tc mode 3: insmod and tc_switch commands"},
        {"dorn_sys_unload",              nothing,                      [] { return dorn_sys_unload(3); },              0,                   kBoth, "tc mode 3"},
        {"dorn_sys_ofl_init",            timing_refuse_add_vlan_range, call_dorn_sys_ofl_init,                         OFL_ERR_IOCTL,       kBoth, "timing on, the last request refused"},
        {"dorn_sys_ofl_init",            timing,                       call_dorn_sys_ofl_init,                         0,                   kSim,  "timing on, the engine starts"},
        {"dorn_sys_ofl_uninit",          refuse_exit,                  [] { return dorn_sys_ofl_uninit(); },           OFL_ERR_IOCTL,       kBoth, "the request refused"},
        {"dorn_sys_ofl_enable",          refuse_enable,                call_dorn_sys_ofl_enable,                       OFL_ERR_IOCTL,       kBoth, "the request refused"},
        {"dorn_sys_set",                 config_link,                  call_dorn_sys_set,                              SYSCFG_ERR_OPEN,     kBoth, "the configuration a planted link"},
        {"dorn_sys_set",                 config_locked,                call_dorn_sys_set,                              SYSCFG_ERR_OPEN,     kBoth, "the lock held by another updater"},
        {"dorn_sys_get",                 config_big,                   call_dorn_sys_get,                              -1,                  kBoth, "the configuration 2 MiB"},
        {"dorn_sys_get",                 config,                       call_dorn_sys_get,                              0,                   kBoth, "the configuration read"},
        {"dorn_sys_if_attach",           refuse_add_wan_if,            call_dorn_sys_if_attach,                        OFL_ERR_IOCTL,       kBoth, "WAN interface, the request refused"},
        {"dorn_sys_if_detach",           refuse_del_lan_if,            call_dorn_sys_if_detach,                        OFL_ERR_IOCTL,       kBoth, "LAN interface, the request refused"},
        {"dorn_get_portid",              nothing,                      [] { return dorn_get_portid("eth0_1"); },       OFL_ERR_IOCTL,       kBoth, "a port the engine does not know"},
        {"dorn_get_portid",              portid_eth0_1,                [] { return dorn_get_portid("eth0_1"); },       3,                   kSim,  "a known port"},
        {"dorn_sys_setBridgeAccelState", nothing,                      [] { return dorn_sys_setBridgeAccelState("sideways"); }, -1,                  kBoth, "an unknown state"},
        {"dorn_sys_setBridgeAccelState", nothing,                      [] { return dorn_sys_setBridgeAccelState("enable"); }, 0,                   kSim,  "enable"},
        {"dorn_sys_setWanPhyGpio",       nothing,                      [] { return dorn_sys_setWanPhyGpio(1); },       0,                   kBoth, "any value"},

        {"LED_SetAttribute",             nothing,                      [] { return LED_SetAttribute("/sys/class/leds/internet_led/no_such_attribute", "1"); }, -1,                  kSim,  "an attribute that does not exist"},
        {"LED_SetAttribute",             nothing,                      [] { return LED_SetAttribute("/sys/class/leds/internet_led/trigger", "no-such-trigger"); }, -1,                  kSim,  "a value the LED class refuses"},
        {"LED_SetAttribute",             nothing,                      [] { return LED_SetAttribute("/sys/class/leds/internet_led/brightness", "255"); }, 0,                   kBoth, "a value taken"},
        {"LED_GetInfo",                  nothing,                      call_LED_GetInfo,                               0,                   kBoth, "a known LED"},
        {"LED_TriggerTimer",             delay_off_refused,            call_LED_TriggerTimer,                          -1,                  kSim,  "delay_off refused"},
        {"LED_TriggerTimer",             nothing,                      call_LED_TriggerTimer,                          0,                   kBoth, "blinks"},
        {"LED_TriggerTimer",             no_timer_trigger,             call_LED_TriggerTimer,                          -1,                  kSim,  "the timer trigger not registered"},
        {"LED_TriggerNetDev",            device_name_refused,          call_LED_TriggerNetDev,                         -1,                  kSim,  "device name refused"},
        {"LED_TriggerNetDev",            mainline_device_name_refused, call_LED_TriggerNetDev,                         -1,                  kSim,  "mainline trigger (link, rx, tx), device name refused"},
        {"LED_TriggerNetDev",            nothing,                      call_LED_TriggerNetDev,                         0,                   kBoth, "follows a device"},
        {"LED_TriggerGeneric",           brightness_refused,           call_LED_TriggerGeneric,                        -1,                  kSim,  "brightness refused"},
        {"LED_TriggerGeneric",           nothing,                      call_LED_TriggerGeneric_unregistered,           -1,                  kSim,  "a trigger not registered"},
        {"LED_TriggerGeneric",           nothing,                      call_LED_TriggerGeneric,                        0,                   kBoth, "heartbeat"},
        {"DORN_LEDSetAttribute",         device_name_refused,          call_DORN_LEDSetAttribute,                      -1,                  kSim,  "netdev, device name refused"},
        {"DORN_LEDSetAttribute",         nothing,                      call_DORN_LEDSetAttribute,                      0,                   kBoth, "netdev"},
        {"DORN_LEDSetAttribute",         nothing,                      call_DORN_LEDSetAttribute_unknown_type,         -1,                  kBoth, "an unknown trigger type"},

        {"OFL_IOCTL",                    no_engine,                    call_OFL_IOCTL,                                 OFL_ERR_OPEN,        kBoth, "no device"},
        {"OFL_IOCTL",                    refuse_enable,                call_OFL_IOCTL,                                 OFL_ERR_IOCTL,       kBoth, "the request refused"},
        {"OFLInit",                      timing_refuse_add_vlan_range, call_OFLInit,                                   OFL_ERR_IOCTL,       kBoth, "timing on, the last request refused"},
        {"OFLInit",                      timing,                       call_OFLInit,                                   0,                   kSim,  "timing on, the engine starts"},
        {"OFLUnInit",                    refuse_exit,                  [] { return OFLUnInit(); },                     OFL_ERR_IOCTL,       kBoth, "the request refused"},
        {"OFLIntfAdd",                   refuse_add_wan_if,            call_OFLIntfAdd,                                OFL_ERR_IOCTL,       kBoth, "WAN interface, the request refused"},
        {"OFLIntfAdd",                   nothing,                      call_OFLIntfAdd,                                0,                   kSim,  "WAN interface attached"},
        {"OFLIntfDel",                   refuse_del_wan_if,            call_OFLIntfDel,                                OFL_ERR_IOCTL,       kBoth, "WAN interface, the request refused"},
        {"OFLEnHook",                    refuse_enable,                call_OFLEnHook,                                 OFL_ERR_IOCTL,       kBoth, "the request refused"},

        {"SysSet",                       config_link,                  call_SysSet,                                    SYSCFG_ERR_OPEN,     kBoth, "the configuration a planted link"},
        {"SysSet",                       config_fifo,                  call_SysSet,                                    SYSCFG_ERR_OPEN,     kBoth, "the configuration a FIFO"},
        {"SysSet",                       config_locked,                call_SysSet,                                    SYSCFG_ERR_OPEN,     kBoth, "the lock held by another updater"},
        {"SysSet",                       config_rename_fails,          call_SysSet,                                    SYSCFG_ERR_OPEN,     kSim,  "the rename fails (EIO)"},
        {"SysSet",                       nothing,                      call_SysSet,                                    0,                   kBoth, "written"},
        {"SysUpdate",                    config_link,                  call_SysUpdate,                                 -1,                  kBoth, "the configuration a planted link"},
        {"SysUpdate",                    config_locked,                call_SysUpdate,                                 SYSCFG_ERR_OPEN,     kBoth, "the lock held by another updater"},
        {"SysUpdate",                    config_then_rename_fails,     call_SysUpdate_changed,                         SYSCFG_ERR_OPEN,     kSim,  "the rename fails (EIO)"},
        {"SysUpdate",                    config,                       call_SysUpdate_changed,                         0,                   kBoth, "one field changed"},
        {"SysGet",                       config_link,                  call_SysGet,                                    -1,                  kBoth, "the configuration a planted link"},
        {"SysGet",                       config_big,                   call_SysGet,                                    -1,                  kBoth, "the configuration 2 MiB"},
        {"SysGet",                       nothing,                      call_SysGet,                                    -1,                  kBoth, "no configuration file"},
        {"SysGet",                       config,                       call_SysGet,                                    0,                   kBoth, "the configuration read"},

        {"dorn_processorstat_init",      counter_node,                 [] { return dorn_processorstat_init(); },       -1,                  kBoth, "the node exists already"},
        {"dorn_processorstat_init",      loads_fail,                   [] { return dorn_processorstat_init(); },       -5,                  kSim,  "a module load fails"},
        {"dorn_processorstat_uninit",    removals_fail,                [] { return dorn_processorstat_uninit(); },     -16,                 kBoth, "loaded, the removal fails"},
        {"dorn_processorstat_uninit",    nothing,                      [] { return dorn_processorstat_uninit(); },     -1,                  kBoth, "nothing loaded"},
        {"dorn_processorstat_get",       nothing,                      call_dorn_processorstat_get,                    2,                   kBoth, "no device node"},
        {"dorn_processorstat_get",       counters_refused,             call_dorn_processorstat_get,                    -1,                  kBoth, "the request refused"},
        {"dorn_processorstat_get",       counter_node,                 call_dorn_processorstat_get,                    0,                   kSim,  "counters read"},
        {"Processor_init",               counter_node,                 [] { return Processor_init(); },                -1,                  kBoth, "the node exists already"},
        {"Processor_init",               loads_fail,                   [] { return Processor_init(); },                -5,                  kSim,  "a module load fails"},
        {"Processor_uninit",             removals_fail,                [] { return Processor_uninit(); },              -16,                 kBoth, "loaded, the removal fails"},
        {"stats_counter",                nothing,                      call_stats_counter,                             2,                   kBoth, "no device node"},
        {"stats_counter",                counters_refused,             call_stats_counter,                             -1,                  kBoth, "the request refused"},

        {"dorn_getIfData",               registry_link,                [] { return value_of(dorn_getIfData(f::kRegistry, "SHDAP")); }, -1,                  kBoth, "the registry a planted link"},
        {"dorn_getIfData",               registry_big,                 [] { return value_of(dorn_getIfData(f::kRegistry, "SHDAP")); }, -1,                  kBoth, "the registry 2 MiB"},
        {"dorn_getIfData",               nothing,                      [] { return value_of(dorn_getIfData(f::kRegistry, "SHDAP")); }, -1,                  kBoth, "no registry"},
        {"dorn_getIfData",               registry,                     [] { return value_of(dorn_getIfData(f::kRegistry, "SHDAP")); }, 0,                   kBoth, "the key on the last line"},
        // /tmp is writable by all: what a neighbour put there is replaced.
        {"dorn_setIfData",               registry_link,                [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0,                   kBoth, "the registry a planted link"},
        {"dorn_setIfData",               registry_big,                 [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0,                   kBoth, "the registry 2 MiB"},
        {"dorn_setIfData",               registry_fifo,                [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0,                   kBoth, "the registry a FIFO"},
        {"dorn_setIfData",               registry_neighbour_lock,      [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0,                   kBoth, "the lock file the neighbour's, 0666"},
        {"dorn_setIfData",               registry_neighbours,          [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0,                   kBoth, "the registry the neighbour's, 0666"},
        {"dorn_setIfData",               registry_locked,              [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, -1,                  kBoth, "the lock held by another updater"},
        {"dorn_setIfData",               registry_rename_fails,        [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, -1,                  kSim,  "the rename fails (EIO)"},
        {"dorn_setIfData",               registry,                     [] { return dorn_setIfData(f::kRegistry, "INTERNET", 1); }, 0,                   kBoth, "a line of 22 replaced"},
        {"Interface_setState",           registry_link_led_refused,    call_Interface_setState,                        -1,                  kSim,  "INTERNET on, the registry a planted link, the LED's device name refused"},
        {"Interface_setState",           registry_big_led_refused,     call_Interface_setState,                        -1,                  kSim,  "INTERNET on, the registry 2 MiB, the LED's device name refused"},
        {"Interface_setState",           registry_locked_led_refused,  call_Interface_setState,                        -1,                  kSim,  "INTERNET on, the lock held, the LED's device name refused"},
        {"Interface_setState",           registry_link,                call_Interface_setState,                        0,                   kBoth, "INTERNET on, the registry a planted link"},
        {"Interface_setState",           registry_locked,              call_Interface_setState,                        0,                   kBoth, "INTERNET on, the lock held"},
        {"DORN_InterfaceSetState",       registry_fifo_blink_refused,  [] { return DORN_InterfaceSetState(DORN_IF_VDSL1, 3, nullptr); }, -1,                  kSim,  "VDSL1 fast blink, the registry a FIFO, delay_off refused"},
        {"DORN_InterfaceSetState",       registry_big_led_refused,     call_DORN_InterfaceSetState,                    -1,                  kSim,  "INTERNET on, the registry 2 MiB, the LED's device name refused"},
        {"DORN_InterfaceSetState",       registry_big,                 [] { return DORN_InterfaceSetState(DORN_IF_VDSL1, 3, nullptr); }, 0,                   kBoth, "VDSL1 fast blink, the registry 2 MiB"},
        {"DORN_InterfaceSetState",       registry_locked,              call_DORN_InterfaceSetState,                    0,                   kBoth, "INTERNET on, the lock held"},

        {"Varnok_module_init",           bringup,                      [] { return Varnok_module_init(); },            0,                   kBoth, "every module loads, the engine fails over to \"oflcmd init\", every rename fails"},
        {"Varnok_module_init",           loads_fail,                   [] { return Varnok_module_init(); },            -5,                  kBoth, "every module load fails"},
        {"Varnok_module_uninit",         removals_fail,                [] { return Varnok_module_uninit(); },          -16,                 kBoth, "every module loaded, every removal fails"},
        {"Varnok_load_common_modules",   loads_fail,                   [] { return Varnok_load_common_modules(); },    -5,                  kBoth, "every load fails"},
        {"Varnok_load_common_modules",   nothing,                      [] { return Varnok_load_common_modules(); },    0,                   kSim,  "every module loads"},
        {"Varnok_remove_common_modules", removals_fail,                [] { return Varnok_remove_common_modules(); },  -16,                 kBoth, "every removal fails"},
        {"Varnok_load_wan_modules",      loads_fail,                   [] { return Varnok_load_wan_modules(); },       -5,                  kBoth, "every load fails"},
        {"Varnok_remove_wan_modules",    removals_fail,                [] { return Varnok_remove_wan_modules(); },     -16,                 kBoth, "every removal fails"},
        {"Varnok_wanSWO",                nothing,                      call_Varnok_wanSWO,                             0,                   kBoth, "a new mode"},
        {"Varnok_module_load",           nothing,                      [] { return Varnok_module_load(4); },           0,                   kBoth, "tc mode 4: insmod and tc_switch commands"},
        {"Varnok_module_unload",         nothing,                      [] { return Varnok_module_unload(4); },         0,                   kBoth, "tc mode 4"},
        {"Varnok_SetInterface",          delay_off_refused,            [] { return Varnok_SetInterface(DORN_IF_VDSL1, 3, nullptr); }, -1,                  kSim,  "VDSL1 fast blink, delay_off refused"},
        {"Varnok_SetInterface",          device_name_refused,          call_Varnok_SetInterface,                       -1,                  kSim,  "INTERNET on, device name refused"},
        {"Varnok_SetInterface",          nothing,                      [] { return Varnok_SetInterface(DORN_IF_VDSL1, 3, nullptr); }, 0,                   kBoth, "VDSL1 fast blink"},
        {"Varnok_SetInterface",          nothing,                      call_Varnok_SetInterface,                       0,                   kBoth, "INTERNET on"},
        {"Varnok_PortIdGet",             nothing,                      [] { return Varnok_PortIdGet("eth1"); },        OFL_ERR_IOCTL,       kBoth, "a port the engine does not know"},
        {"Varnok_PortIdGet",             portid_eth1,                  [] { return Varnok_PortIdGet("eth1"); },        5,                   kSim,  "a known port"},
        {"Varnok_SetBridgeAcclState",    nothing,                      [] { return Varnok_SetBridgeAcclState("sideways"); }, -1,                  kBoth, "an unknown state"},
        {"Varnok_SetWanPhyGpio",         nothing,                      [] { return Varnok_SetWanPhyGpio(0); },         0,                   kBoth, "any value"},
        // clang-format on
    };
    // The table is static, so the references and the Case pointers taken from it, such as those in
    // the list given to run_children(), stay valid until the program ends.
    return all;
}

// The exported functions (src/exports.list, beside this file's directory)
// that have no path above; "cannot read ..." when the list is not found.
inline std::vector<std::string> uncovered_exports() {
    // The list is found from the path the compiler was given for this header:
    // "bench/stack_bench.h" leads to "bench/../src/exports.list". If that path is relative, the
    // program has to run from the directory it was built in.
    std::string here = __FILE__;
    here = here.substr(0, here.rfind('/'));
    const std::string list = here + "/../src/exports.list";
    std::ifstream in(list);
    // The message takes the place of a missing name, so the result is not empty and an unreadable
    // list cannot pass for full coverage.
    if (!in) return {"cannot read " + list};
    std::set<std::string> covered;
    // A function with several rows enters the set once.
    for (const Case &c : cases()) covered.insert(c.fn);
    std::vector<std::string> missing;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines that begin with # are skipped. Other lines are compared whole, so
        // a trailing space would make a different name.
        if (line.empty() || line[0] == '#') continue;
        if (covered.count(line) == 0 && data_exports().count(line) == 0) missing.push_back(line);
    }
    return missing;
}

// ---------------------------------------------------------------- one path in a child

struct Outcome {
    // The whole struct goes through a pipe as raw bytes from child to parent, so its members must
    // stay plain numbers: a string or a pointer would mean nothing on the other side.
    int status = 0;           // the call's
    int signal = 0;           // the child died of it
    // Codes set here: 10 the stack mapping or its guard page, 11 the thread, 12 the trap could not
    // be placed, 97 the child ended with a bad exit status, 98 fork, 99 pipe. A code of the
    // child's own work should keep clear of these.
    int failed_step = 0;      // a set-up step of the child failed (its code)
    // The sum of from_entry and startup, all three being taken from the same top, entry and
    // deepest word.
    long total = 0;           // stack used, thread start-up included
    long from_entry = 0;      // from the thread function's entry on
    long startup = 0;         // the thread's start-up: TLS, descriptor, start frames
    // Filled in by the parent, from just after the fork until the child has been waited for, so it
    // includes the set-up and not just the call.
    double seconds = 0;       // wall time of the child
};

// The stack pointer now.
inline uintptr_t stack_pointer() {
#if defined(__x86_64__)
    uintptr_t sp;
    // Reads the register itself. Inlined into thread_body() it gives that function's own stack
    // pointer, which is the entry the depth is counted from.
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
#elif defined(__mips__)
    uintptr_t sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    return sp;
#else
    // Elsewhere the frame address stands in for the stack pointer; it can differ from it by part
    // of a frame, and the split between startup and from_entry shifts by as much.
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

struct ThreadCall {
    // The one member without a default, and the first, so ThreadCall{call} is enough for a run
    // without a trap. The thread writes status and entry, and the creator reads them after
    // pthread_join(), which is why no lock is needed.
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
    // Taken before anything else is called, so that what runs from here on lies below the recorded
    // point.
    t->entry = stack_pointer();
    if (t->trap != 0 && t->stack_low != 0) {
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        // Rounds down to a page, since protection works on whole pages. With 4096-byte pages, an
        // entry ending in 0x2010 and a trap of 8192 give 0x0010, rounded to 0x0000: the call then
        // has 16 bytes more than the trap asks. painted() places the entry so that this surplus
        // stays below 64.
        const uintptr_t limit = (t->entry - t->trap) & ~(page - 1);
        // The comparison keeps the length from wrapping when the trap reaches below the stack;
        // nothing is protected then and the guard page remains the limit.
        if (limit > t->stack_low) (void)mprotect(reinterpret_cast<void *>(t->stack_low), limit - t->stack_low, PROT_NONE);
    }
    // The volatile pointer forces a real call. If the compiler inlined the function, its locals
    // would join this frame, above the recorded entry, and would be missing from the measurement.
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
    // The guard page is part of the mapping because the thread library sets none up on a stack the
    // caller supplies.
    void *map = mmap(nullptr, kStack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED || mprotect(map, page, PROT_NONE) != 0) {
        o.failed_step = 10;
        return;
    }
    // The usable stack begins one page above the mapping, past the guard, and grows down from `hi`
    // towards it.
    char *lo = static_cast<char *>(map) + page;
    char *hi = lo + kStack;
    for (auto *p = reinterpret_cast<uint32_t *>(lo); p < reinterpret_cast<uint32_t *>(hi); ++p) *p = kPaint;
    // Only the size changes below: the bottom stays at `lo`, so a smaller size lowers the top.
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
            // The probe runs a function that does nothing, with trap at 0, just to learn where the
            // entry falls for this size. The real thread is then created with the same bottom and
            // size so that its entry falls in the same place.
            ThreadCall p{[] { return 0; }};
            if (pthread_attr_setstack(&probe, lo, size) != 0 || pthread_create(&thread, &probe, thread_body, &p) != 0) {
                o.failed_step = 11;
                return;
            }
            pthread_join(thread, nullptr);
            // How far the wanted limit lies above a page boundary. With a trap of 8192 and
            // 4096-byte pages, an entry 1040 bytes into its page gives 1040; the top is lowered by
            // that much and the next probe should land near the boundary.
            const size_t off = (p.entry - trap) % page;
            placed = off < 64;  // the entry moves in steps of the TLS's alignment
            if (!placed) size -= off < 16 ? 16 : off;
        }
        // After 16 probes without a fit the path is reported as a failed step, not run with a trap
        // at the wrong depth.
        if (!placed) {
            o.failed_step = 12;
            return;
        }
        // The probe threads have written to the same stack, and their traces could be taken for
        // the depth of the call, so it is painted afresh.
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
    // The stack and `t` may be read only once the thread has ended. If the call runs into the trap
    // or the guard page, the resulting signal ends the whole process by default, and
    // run_children() reports it.
    pthread_join(thread, nullptr);
    // The pages below the trap are still closed to reading, and the scan starts at the very
    // bottom, so without this it would fault itself. The guard page below `lo` stays closed.
    if (trap != 0) (void)mprotect(lo, kStack, PROT_READ | PROT_WRITE);
    // The scan goes upwards from the bottom and stops at the first changed word, so the result is
    // exact to four bytes. It sees writes: space that was reserved but left untouched below the
    // last written word is not counted.
    const auto *p = reinterpret_cast<const uint32_t *>(lo);
    while (p < reinterpret_cast<const uint32_t *>(hi) && *p == kPaint) ++p;
    const auto deepest = reinterpret_cast<uintptr_t>(p);
    o.status = t.status;
    // Uses `size`, not `hi`, since placing a trap may have lowered the top.
    const uintptr_t top = reinterpret_cast<uintptr_t>(lo) + size;
    // For a top at lo+262144, an entry at lo+259000 and a deepest word at lo+254000, this gives a
    // total of 8144, of which 5000 lie below the entry and 3144 are start-up.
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
        // A child under way: its process, the read end of its pipe, its place in `list` and `out`,
        // and when it began.
        pid_t pid;
        int fd;
        size_t index;
        struct timespec start;
    };
    // Sized at the start so that results can be stored by index, in whatever order the children
    // finish.
    std::vector<Outcome> out(list.size());
    std::vector<Running> running;
    size_t next = 0;
    const auto now = [] {
        struct timespec t {};
        // The monotonic clock, so that a change of the system time does not spoil a duration.
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    };
    // Fills the free places, then waits for one child and frees its place, until nothing is left
    // to start or to wait for.
    while (next < list.size() || !running.empty()) {
        // `jobs` has to be at least 1, otherwise no child is started.
        while (next < list.size() && running.size() < jobs) {
            int fds[2];
            // A failed pipe costs this case alone: its outcome gets a code and the loop moves on
            // to the next.
            if (pipe(fds) != 0) {
                out[next++].failed_step = 99;
                continue;
            }
            // Output still buffered would be copied into the child by the fork and could then
            // appear twice.
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                ::close(fds[0]);
                Outcome o;
                // The set-up happens in the child as well, so the locks it takes and the changes
                // it makes to its process end with it and do not reach the next case.
                child(*list[next], o);
                (void)!::write(fds[1], &o, sizeof o);
                // _exit() leaves out the exit handlers and the flushing of buffers inherited from
                // the parent.
                _exit(0);
            }
            ::close(fds[1]);
            // The parent has already closed its write end, so on a failed fork only the read end
            // is left to close.
            if (pid < 0) {
                ::close(fds[0]);
                out[next++].failed_step = 98;
                continue;
            }
            // The members are evaluated from left to right, so the index is the old value of
            // `next`, and the clock is read after the fork.
            running.push_back({pid, fds[0], next++, now()});
        }
        // Wait for the first to finish.
        int status = 0;
        // Waits for whichever child ends first. That takes in other children of the process too:
        // one not in `running` matches nothing below, and its status is lost to whoever started
        // it.
        const pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            // An interrupted wait is simply repeated; another error means that there is nothing
            // left to wait for, and the loop ends.
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < running.size(); ++i) {
            if (running[i].pid != done) continue;
            Outcome &o = out[running[i].index];
            Outcome got;
            // Reading after the child's end cannot hold it up, because the small record fits in
            // the pipe's buffer. A child that died before writing leaves nothing to read, so the
            // outcome keeps its defaults and the wait status tells what happened.
            if (::read(running[i].fd, &got, sizeof got) == static_cast<ssize_t>(sizeof got)) o = got;
            // A stack that ran into the trap or the guard page shows up here, typically as
            // SIGSEGV.
            if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
            else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) o.failed_step = 97;
            const struct timespec end = now();
            // Set after the record was copied, since the copy would overwrite it with the child's
            // 0. The nanoseconds may be negative: from 10.9 s to 12.1 s is 2 s and -0.8 s, which
            // gives 1.2.
            o.seconds = static_cast<double>(end.tv_sec - running[i].start.tv_sec) +
                        static_cast<double>(end.tv_nsec - running[i].start.tv_nsec) / 1e9;
            ::close(running[i].fd);
            // Erasing moves the later entries down, so the index is stale afterwards and the loop
            // has to be left at once.
            running.erase(running.begin() + static_cast<long>(i));
            break;
        }
    }
    return out;
}

// Points standard output and error at /dev/null: the console lines and the
// shell's complaints are not the measurement's.
inline void quiet() {
    // The descriptor itself closes on exec, but the copies made by dup2() do not, so commands
    // started later write to /dev/null as well. Nothing restores the old output, which makes this
    // a step for a child process. If /dev/null cannot be opened, the output stays as it was.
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
    // Keeps a reference and owns nothing: the sandbox has to outlive this object.
    explicit SimGateway(sim::Sandbox &sb) : sb_(sb) {}
    std::string host(const std::string &gw) const override { return sb_.host(gw); }
    void set(const std::string &key, const std::string &value) override { sb_.set(key, value); }
    bool simulated() const override { return true; }

private:
    sim::Sandbox &sb_;
};
#endif

}  // namespace stackbench
