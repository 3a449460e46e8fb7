// The simulated gateway, test face.
//
// The shim (libdornsim_shim.so, linked into every test program or preloaded
// by the dornsim runner) interposes the C library for libsysdorn: absolute
// paths under the gateway prefixes are redirected into a sandbox directory,
// the two character devices are answered by fake drivers, commands are
// recorded and emulated instead of run, the system log is captured, sleeps
// are recorded, the clock can be scripted, and libvekt/libkelda are replaced
// by recording fakes. Faults can be injected per path or per request.
//
// The shim is active while the environment variable DORNSIM_ROOT names a
// sandbox directory; otherwise every call passes straight through.
//
// Everything the shim sees is appended, one event a line, to
// <root>/.sim/events (so events from child processes are kept too; the
// format: events.h), and its settings are read from <root>/.sim/settings
// (settings.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Redirected paths: an absolute path starting with one of the prefixes of
// sim::facts::kPrefixes (sim_facts.h) is looked up at <root><path>.

// One recorded event: its kind and fields as events.h lists them. A command
// is never run: it is emulated on the sandbox unless cmd.status matches:
// "ip link set name NEW OLD" renames /sys/class/net/OLD (1 if OLD is missing
// or NEW exists); "oflcmd ..." 0; "insmod /lib/modules/*/X.ko" adds X to
// /proc/modules (1 if no such file or loaded); "rmmod X"; "echo WORDS > PATH"
// (or >>) writes the words and a newline when PATH's directory exists (else
// 1); "sh -c SCRIPT" as SCRIPT; anything else 0. system() returns the wait
// status (status << 8), system(NULL) 1; a spawn gets a fake pid that
// waitpid/wait4 answer with that status.
struct Event {
    std::string kind;
    std::vector<std::string> fields;
    std::string data;  // raw bytes (write data, ioctl record)
};

struct Ioctl {
    std::string device;
    uint32_t request;
    int result;
    std::string bytes;  // record as sent by the library
};

struct SyslogLine {
    int priority;
    std::string text;
};

// A fresh sandbox per instance, populated with the default scenario:
//   /proc/modules empty; /proc/cpuinfo first line "system type : VARNOK SoC";
//   /lib/modules/5.4.0/ holding <name>.ko for every module of the platform's
//   module sets (ofl_api ... osm_dpath_datapath, ofl_api_tmplbuf, l2nat),
//   xdsl_tc.ko, kvostat_noIRQ.ko and kvoevent_collect.ko;
//   /dev/qel_ofl present, /dev/kvoevent absent (made by mknod);
//   /sys/class/leds/<name>/ for all 32 LEDs as the LED class has them: trigger
//   ("[none]", then every other name of dorn::facts::kTriggerNames),
//   brightness ("0\n") and max_brightness ("255\n"); see "The LED class" below;
//   /sys/class/net/eth0_1 ... eth0_4, eth1 as directories, each with its
//   ifindex file (2 to 6, in that order);
//   /proc/driver/osm_xdsl/ directory; /opt/osmira/etc/ and /opt/osmira/config/
//   directories, no debug marker, no configuration file;
//   the vekt interface list "eth0_4 eth0_1 eth0_2 eth0_3 eth1", all ETH/true.
// Sets DORNSIM_ROOT for the process while it lives; restores it afterwards.
// Only the process that made it removes the directory (a forked child that
// exits normally leaves it to its parent). Aborts the program at once when
// the shim does not redirect, so nothing can reach a real gateway path.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &root() const { return root_; }
    // Host path of a gateway path ("/proc/modules" -> "<root>/proc/modules").
    std::string host(std::string_view gateway_path) const;

    // Files of the simulated gateway, by gateway path (parents are created).
    void write(std::string_view path, std::string_view content);
    std::string read(std::string_view path) const;  // "" when missing
    bool exists(std::string_view path) const;
    void remove(std::string_view path);             // file or whole directory
    void mkdir(std::string_view path);

    // Settings (settings.h). set() replaces a key; unset() drops it.
    void set(std::string_view key, std::string_view value);
    void unset(std::string_view key);

    // What happened, in order, since the sandbox was made or last cleared.
    std::vector<Event> events() const;
    std::vector<Event> events(std::string_view kind) const;
    std::vector<Ioctl> ioctls() const;
    std::vector<std::string> commands() const;  // texts only
    std::vector<SyslogLine> syslog() const;
    std::vector<long> sleeps() const;           // microseconds
    // The text of every write() to one gateway path that stored it, in order.
    std::vector<std::string> writes(std::string_view path) const;
    void clear_events();

    // Names in the sandbox /proc/modules, in order.
    std::vector<std::string> loaded_modules() const;
    // Names of the entries in the sandbox /sys/class/net, sorted.
    std::vector<std::string> net_devices() const;

private:
    std::string root_;
    std::string old_env_;
    bool had_env_ = false;
    int owner_pid_ = 0;
};

// Captures everything written to standard output (fd 1) while it lives.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    // Flushes stdout and returns what was written so far.
    std::string text();

private:
    int saved_fd_ = -1;
    std::string file_;
};

// Settings (keys of <root>/.sim/settings), all optional: settings.h lists them.

// The LED class: a write() to /sys/class/leds/<name>/ATTR is the kernel's
// store of ATTR. Its files read as the kernel's ("500\n"; trigger as the list
// with the selected one in brackets). Opening a file that is not there with
// O_CREAT fails with EACCES (nothing is made), max_brightness is read-only,
// O_TRUNC is ignored. A trigger's own files exist only while it is selected:
// timer delay_on/delay_off (500/500 at the start; both 0 is 500/500),
// heartbeat invert, netdev device_name (under 16 bytes), mode or
// link/rx/tx, interval (5..10000 ms, else ignored; read back in 4 ms steps,
// HZ 250). Writing a name that is not registered fails with EINVAL, "none" or
// brightness 0 takes the trigger (and its files) away; a brightness is capped
// at max_brightness; a value that is not a plain number fails with EINVAL.
// While an LED blinks its brightness reads as its on-brightness. Streams
// write plain bytes.

}  // namespace sim
