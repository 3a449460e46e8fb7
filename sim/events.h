// The simulator's event log, described once. The shim writes it, the
// fixture and dornsim read it, the live trace and the JSON trace name its
// fields from this table.
//
// <root>/.sim/events holds one event a line, appended with one write() so
// that the lines of several processes interleave whole: the kind, the pid,
// the fields, and last the data in hex (the bytes written, an ioctl's
// record), separated by tabs; "\t", "\n", "\r" and "\\" are escaped inside
// fields (text.h).
//
// An effect that failed carries its failure after its own fields: the kinds
// without a result of their own (open, write, rename, unlink, fsync, close)
// get "#result" (-1) and "errno"; mknod and ioctl get "errno" after their
// result. The errno is a name ("EXDEV"); a success carries neither.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim::events {

enum class Kind : uint8_t {
    kOpen, kWrite, kRename, kUnlink, kMknod, kIoctl, kCommand, kSyslog,
    kSleep, kInsmod, kRmmod, kIflist, kIffree, kKelda, kFsync, kClose, kFault,
};

constexpr int kMaxFields = 5;

// A field name starting with '#' is a number in the JSON trace.
struct KindInfo {
    Kind kind;
    const char *name;
    const char *fields[kMaxFields];
    bool has_result;  // a result of its own: a failure adds "errno" only
};

// What each kind records:
//   open     a redirected open/fopen that succeeded, or that a fault or the
//            LED class refused; flags in hex (for fopen, the flags its mode
//            stands for). An open the file system refused is not recorded.
//   write    write() on a redirected file, or fwrite/fputs/fprintf on a
//            stream fopen'ed on one; data: the bytes written (for a failed
//            write, the bytes it tried)
//   rename   a redirected rename;  unlink: a redirected unlink/remove
//   mknod    mode and dev in hex; the node is an empty file in the sandbox
//   ioctl    device "qel_ofl" or "kvoevent", request in hex, result; data:
//            the record as the library passed it (size from the request)
//   command  text (the system() text, or argv joined by blanks), how
//            ("system" or "spawn"), the exit status; never run, emulated
//   syslog   priority and the expanded text (trailing newline kept)
//   sleep    microseconds
//   insmod, rmmod, iflist, iffree   the libvekt fakes ("null" or "list")
//   kelda    "init" or "done", file, function, line
//   fsync, close   a sync or close of a redirected file that failed (only then)
//   fault    a fault setting that fired: its key ("fault.write./tmp/x")
inline constexpr KindInfo kKinds[] = {
    {Kind::kOpen, "open", {"path", "flags"}, false},
    {Kind::kWrite, "write", {"path"}, false},
    {Kind::kRename, "rename", {"from", "to"}, false},
    {Kind::kUnlink, "unlink", {"path"}, false},
    {Kind::kMknod, "mknod", {"path", "mode", "dev", "#result"}, true},
    {Kind::kIoctl, "ioctl", {"device", "request", "#result"}, true},
    {Kind::kCommand, "command", {"text", "how", "#status"}, true},
    {Kind::kSyslog, "syslog", {"#priority", "text"}, false},
    {Kind::kSleep, "sleep", {"#microseconds"}, false},
    {Kind::kInsmod, "insmod", {"name", "options", "#result"}, true},
    {Kind::kRmmod, "rmmod", {"name", "#flags", "#result"}, true},
    {Kind::kIflist, "iflist", {"#result"}, true},
    {Kind::kIffree, "iffree", {"handle"}, false},
    {Kind::kKelda, "kelda", {"what", "file", "function", "#line"}, false},
    {Kind::kFsync, "fsync", {"path"}, false},
    {Kind::kClose, "close", {"path"}, false},
    {Kind::kFault, "fault", {"key"}, false},
};

constexpr const KindInfo &info(Kind k) { return kKinds[static_cast<size_t>(k)]; }

constexpr int field_count(Kind k) {
    int n = 0;
    while (n < kMaxFields && info(k).fields[n] != nullptr) ++n;
    return n;
}

// The name of field i of kind k, failure fields included; null past them.
constexpr const char *field_name(Kind k, int i) {
    const int own = field_count(k);
    if (i < own) return info(k).fields[i];
    if (info(k).has_result) return i == own ? "errno" : nullptr;
    return i == own ? "#result" : i == own + 1 ? "errno" : nullptr;
}

constexpr bool table_in_order() {
    for (size_t i = 0; i < sizeof kKinds / sizeof *kKinds; ++i)
        if (static_cast<size_t>(kKinds[i].kind) != i) return false;
    return true;
}
static_assert(table_in_order(), "kKinds is indexed by Kind");

}  // namespace sim::events
