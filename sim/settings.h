// The settings of a simulated gateway, described once: <root>/.sim/settings
// holds key=value lines (a key may contain blanks, never "="), re-read by the
// shim whenever the file changes. Tests set them with sim::Sandbox::set, a
// dornsim scenario with "set KEY=VALUE", which dornsim checks against this
// table before the gateway is touched.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim::settings {

// What may follow a key that ends in '.'.
enum class Suffix : uint8_t {
    kNone,     // the key stands alone
    kIfName,   // an interface name, 1..15 characters
    kRequest,  // a driver request: its number as 0x%08x or its name (OFL_CMD_INIT)
    kModule,   // a module name, bare or ending in .ko, as the library passes it
    kText,     // any text (a command's beginning)
    kPath,     // a gateway path
};

enum class Value : uint8_t {
    kInt,     // a whole number (decimal, or 0x hex), may be negative
    kInts,    // 1..max_count whole numbers separated by blanks
    kErrno,   // an errno: its name (ENOSPC) or its number
    kSwitch,  // 0 or 1
    kWords,   // blank-separated words
    kIfList,  // "NAME TYPE FLAG" entries separated by ";"
    kClock,   // blank-separated SEC.USEC values
};

struct Key {
    const char *key;  // the whole key, or its prefix up to and with the '.'
    Suffix suffix;
    Value value;
    uint8_t max_count;  // kInts only
    const char *help;
};

inline constexpr Key kKeys[] = {
    {"ofl.max", Suffix::kNone, Value::kInts, 4,
     "the offload driver's maxima: LAN WAN MCAST BR; default 4096 2048 512 1024"},
    {"ofl.portid.", Suffix::kIfName, Value::kInt, 0,
     "the port id answered for the interface; unknown interfaces fail (-1, ENODEV)"},
    {"ioctl.result.", Suffix::kRequest, Value::kInt, 0,
     "the request's return value: negative fails it with EINVAL, positive is passed back"},
    {"kvo.counters", Suffix::kNone, Value::kInts, 18,
     "the counter record's 18 numbers; default: the counter at record offset o is 0x1000 + o"},
    {"cmd.status.", Suffix::kText, Value::kInt, 0,
     "the exit status of commands that start with the text (longest wins); default 0"},
    {"vekt.insmod.", Suffix::kModule, Value::kInt, 0, "the result of vekt_insmod for the module"},
    {"vekt.rmmod.", Suffix::kModule, Value::kInt, 0, "the result of vekt_rmmod for the module"},
    {"vekt.iflist", Suffix::kNone, Value::kIfList, 0, "the interface list: \"NAME TYPE FLAG\" entries separated by \";\""},
    {"vekt.iflist.result", Suffix::kNone, Value::kInt, 0, "the result of vekt_getInterfaceList (non-zero: no list)"},
    {"ioctl.errno.", Suffix::kRequest, Value::kErrno, 0,
     "the errno of the request when its scripted result is negative; default EINVAL"},
    {"fault.open.", Suffix::kPath, Value::kErrno, 0, "the errno of opening the path (open*, creat, fopen)"},
    {"fault.open-read.", Suffix::kPath, Value::kErrno, 0,
     "the errno of opening the path for reading only (before fault.open)"},
    {"fault.open-write.", Suffix::kPath, Value::kErrno, 0,
     "the errno of opening the path for writing or creating it (before fault.open)"},
    {"fault.write.", Suffix::kPath, Value::kErrno, 0,
     "the errno of write() to the path; fwrite/fputs/fprintf on a stream of it report nothing written"},
    {"short.write.", Suffix::kPath, Value::kInt, 0,
     "the most bytes one write() to the path stores and reports (a short write); the rest is the caller's"},
    {"fault.fsync.", Suffix::kPath, Value::kErrno, 0, "the errno of fsync() of the path"},
    {"fault.close.", Suffix::kPath, Value::kErrno, 0, "the errno close()/fclose() of the path report (it is closed)"},
    {"fault.rename.", Suffix::kPath, Value::kErrno, 0, "the errno of a rename onto the path"},
    {"fault.unlink.", Suffix::kPath, Value::kErrno, 0, "the errno of unlink()/remove() of the path (it stays)"},
    {"fault.mknod.", Suffix::kPath, Value::kErrno, 0, "the errno of making a node at the path"},
    {"led.triggers", Suffix::kNone, Value::kWords, 0,
     "the registered LED triggers; default \"timer netdev nand-disk heartbeat default-on\""},
    {"led.netdev.mode", Suffix::kNone, Value::kSwitch, 0,
     "0: the mainline netdev trigger (link, rx, tx files instead of mode); default 1"},
    {"sleep.real", Suffix::kNone, Value::kSwitch, 0, "1: sleeps really sleep; default 0: they return at once"},
    {"clock", Suffix::kNone, Value::kClock, 0,
     "SEC.USEC values handed out one per gettimeofday call (all processes); then the real clock"},
};

}  // namespace sim::settings
