// The live trace: while DORNSIM_TRACE names a descriptor (dornsim passes
// its standard error or its --trace file), every event is written there at
// the moment it happens, as readable lines or as one JSON object a line.
// The program's own standard output is flushed first, so its console lines
// and the trace reach a shared terminal or file in the order they happened.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gateway_facts.h"
#include "../sim_facts.h"
#include "../interpose/shim.h"

namespace shim {

namespace {

using sim::facts::FieldType;
using sim::facts::RecordField;
using sim::facts::Request;

// "FD:DEV:INO:FORMAT", or two of them joined by ',' (a live trace and the
// JSON one a page is made from); a descriptor counts only while it is still
// the file dornsim handed over (a program may close it and reuse the number).
struct Target {
    int fd;
    bool json;
};
constexpr int kMaxTargets = 2;

int trace_targets(Target *out) {
    const char *v = getenv("DORNSIM_TRACE");
    if (v == nullptr) return 0;
    int count = 0;
    while (*v != '\0' && count < kMaxTargets) {
        char *end = nullptr;
        const long n = strtol(v, &end, 10);
        if (end == v || *end != ':' || n < 0 || n > 65535) return count;
        const unsigned long long dev = strtoull(end + 1, &end, 10);
        if (*end != ':') return count;
        const unsigned long long ino = strtoull(end + 1, &end, 10);
        const bool json = *end == ':' && strncmp(end + 1, "json", 4) == 0 && (end[5] == '\0' || end[5] == ',');
        const char *next = strchr(end, ',');
        // 64-bit inode numbers also reach a 32-bit program (under qemu) whole.
        struct stat64 st;
        if (fstat64(static_cast<int>(n), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
            out[count++] = Target{static_cast<int>(n), json};
        if (next == nullptr) break;
        v = next + 1;
    }
    return count;
}

// ---------------------------------------------------------------- readable lines

void printable(Buf &b, const char *s, size_t n) {
    sim::text::printable(s, n, [&b](const char *p, size_t m) { b.add(p, m); });
}

// " FAILED (ENAME: text)" after an effect that failed.
void failure_mark(Buf &b, const Event &e) {
    const char *name = e.failed();
    if (name == nullptr) return;
    const int err = sim::text::parse_errno(name);
    b.addf("  FAILED (%s: %s)", name, err != 0 ? strerror(err) : "?");
}

void result_text(Buf &b, const char *num) {
    const long v = strtol(num, nullptr, 10);
    if (v == 0) b.add("ok");
    else if (v < 0) b.addf("failed %ld (%s)", v, strerror(static_cast<int>(-v)));
    else b.addf("failed %ld", v);
}

// Record fields read in the byte order of the program that sent them.
template <typename T>
T at(const unsigned char *d, size_t off) {
    T v;
    memcpy(&v, d + off, sizeof v);
    return v;
}

void field_value(Buf &b, const RecordField &f, const unsigned char *d, size_t n, bool json) {
    switch (f.type) {
    case FieldType::kHex32: b.addf(json ? "\"0x%08x\"" : "0x%08x", at<uint32_t>(d, f.offset)); break;
    case FieldType::kInt32: b.addf("%d", static_cast<int>(at<int32_t>(d, f.offset))); break;
    case FieldType::kU8: b.addf("%u", static_cast<unsigned>(d[f.offset])); break;
    case FieldType::kU32: b.addf("%u", static_cast<unsigned>(at<uint32_t>(d, f.offset))); break;
    case FieldType::kName16: {
        b.addc('"');
        const char *s = reinterpret_cast<const char *>(d + f.offset);
        b.add(s, strnlen(s, 16));
        b.addc('"');
        break;
    }
    case FieldType::kAllZero: {
        bool zero = true;
        for (size_t i = 0; i < n; ++i) zero = zero && d[i] == 0;
        if (json) b.add(zero ? "true" : "false");
        else b.addf("%zu-byte buffer, %s", n, zero ? "all zero" : "NOT zero");
        break;
    }
    }
}

void decode_lines(Buf &b, const Request &req, const unsigned char *d, size_t n) {
    if (n < req.record_size) return;
    for (size_t i = 0; i < req.field_count; ++i) {
        const RecordField &f = req.fields[i];
        const bool first = i == 0 || req.fields[i - 1].line != f.line;
        b.add(first ? (i == 0 ? "            " : "\n            ") : " ");
        if (f.type != FieldType::kAllZero) b.addf("%s=", f.name);
        field_value(b, f, d, n, false);
    }
    if (req.field_count > 0) b.addc('\n');
}

// One event as readable lines; false for the events the trace leaves out.
bool text_line(Buf &b, const Event &e, const unsigned char *d, size_t n) {
    switch (e.kind()) {
    case Kind::kInsmod:
    case Kind::kRmmod:
        b.addf("  module  %s %-22s ", e.kind() == Kind::kInsmod ? "load  " : "remove", e.field(0));
        result_text(b, e.field(2));
        break;
    case Kind::kIoctl: {
        const uint32_t number = static_cast<uint32_t>(strtoul(e.field(1), nullptr, 16));
        const Request *req = sim::facts::find_request(number);
        b.addf("  ioctl   %s %s -> %s", e.field(0), req ? req->name : e.field(1), e.field(2));
        failure_mark(b, e);
        if (number == OFL_CMD_INIT && e.failed() != nullptr) b.add(": the offload engine did not start");
        b.addc('\n');
        if (req != nullptr) decode_lines(b, *req, d, n);
        return true;
    }
    case Kind::kCommand:
        b.addf("  command %s  [%s, exit %s]", e.field(0), e.field(1), e.field(2));
        if (starts_with(e.field(0), "oflcmd init"))
            b.add(strcmp(e.field(2), "0") == 0 ? ": the offload engine started" : ": the offload engine did not start");
        break;
    case Kind::kWrite: {
        const char *path = e.field(0);
        if (starts_with(path, dorn::facts::kLedClass)) {
            const char *led = path + strlen(dorn::facts::kLedClass);
            const char *slash = strchr(led, '/');
            b.add("  led     ");
            b.add(led, slash ? static_cast<size_t>(slash - led) : strlen(led));
            b.addf(" %s = \"", slash ? slash + 1 : "");
        } else {
            b.addf("  write   %s \"", path);
        }
        printable(b, reinterpret_cast<const char *>(d), n);
        b.addc('"');
        break;
    }
    case Kind::kRename: b.addf("  rename  %s -> %s", e.field(0), e.field(1)); break;
    case Kind::kFsync: b.addf("  fsync   %s", e.field(0)); break;
    case Kind::kClose: b.addf("  close   %s", e.field(0)); break;
    case Kind::kFault: return false;  // the failed effect says it
    case Kind::kSleep: return false;  // a run of pauses is one line (trace)
    case Kind::kUnlink: b.addf("  unlink  %s", e.field(0)); break;
    case Kind::kMknod: {
        const unsigned long dev = strtoul(e.field(2), nullptr, 16);
        b.addf("  mknod   %s mode %s dev %lu:%lu -> %s", e.field(0), e.field(1), (dev >> 8) & 0xfff, dev & 0xff,
               e.field(3));
        break;
    }
    case Kind::kSyslog: {
        const char *text = e.field(1);
        size_t len = strlen(text);
        while (len > 0 && text[len - 1] == '\n') --len;
        b.addf("  syslog  <%s> ", e.field(0));
        printable(b, text, len);
        break;
    }
    case Kind::kKelda: b.addf("  kelda   %s %s:%s:%s", e.field(0), e.field(1), e.field(2), e.field(3)); break;
    case Kind::kIflist: b.addf("  vekt    interface list -> %s", e.field(0)); break;
    case Kind::kOpen:
        // Only the opens that were refused are worth a line.
        if (e.failed() == nullptr) return false;
        b.addf("  open    %s", e.field(0));
        break;
    case Kind::kIffree: return false;
    }
    failure_mark(b, e);
    b.addc('\n');
    return true;
}

// ---------------------------------------------------------------- JSON

void json_string(Buf &b, const char *s, size_t n) {
    sim::text::json(s, n, [&b](const char *p, size_t m) { b.add(p, m); });
}

void json_line(Buf &b, const Event &e, const unsigned char *d, size_t n) {
    b.add("{\"kind\":");
    json_string(b, e.name(), strlen(e.name()));
    b.addf(",\"pid\":%ld", static_cast<long>(getpid()));
    for (int i = 0; i < e.count(); ++i) {
        const char *name = sim::events::field_name(e.kind(), i);
        if (name == nullptr) break;
        const bool number = name[0] == '#';
        b.add(",\"");
        b.add(number ? name + 1 : name);
        b.add("\":");
        if (number) b.addf("%ld", strtol(e.field(i), nullptr, 10));
        else json_string(b, e.field(i), strlen(e.field(i)));
    }
    if (e.kind() == Kind::kIoctl) {
        const Request *req = sim::facts::find_request(static_cast<uint32_t>(strtoul(e.field(1), nullptr, 16)));
        if (req != nullptr) {
            b.add(",\"name\":");
            json_string(b, req->name, strlen(req->name));
            if (n >= req->record_size && req->field_count > 0) {
                b.add(",\"record\":{");
                for (size_t i = 0; i < req->field_count; ++i) {
                    b.addf("%s\"%s\":", i ? "," : "", req->fields[i].name);
                    field_value(b, req->fields[i], d, n, true);
                }
                b.addc('}');
            }
        }
    }
    if (n > 0 || e.kind() == Kind::kWrite || e.kind() == Kind::kIoctl) {
        if (e.kind() == Kind::kWrite) {
            b.add(",\"data\":");
            json_string(b, reinterpret_cast<const char *>(d), n);
        } else {
            b.add(",\"bytes\":\"");
            for (size_t i = 0; i < n; ++i) b.addf("%02x", d[i]);
            b.addc('"');
        }
    }
    b.add("}\n");
}

// A run of pauses with nothing else between them (a lock waited for in
// short polls) is one line: held back until something else happens or the
// program ends, then written with its total time.
struct Pauses {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    long long us = 0;
    long count = 0;
};
Pauses g_pauses;

void pause_line(Buf &b, bool json, long long us, long count) {
    if (json) {
        b.addf("{\"kind\":\"sleep\",\"pid\":%ld,\"microseconds\":%lld", static_cast<long>(getpid()), us);
        if (count > 1) b.addf(",\"pauses\":%ld", count);
        b.add("}\n");
    } else {
        b.addf("  pause   %.3f s", static_cast<double>(us) / 1e6);
        if (count > 1) b.addf(" (%ld pauses)", count);
        b.addc('\n');
    }
}

// The pauses held back; none are held afterwards.
long take_pauses(long long *us) {
    pthread_mutex_lock(&g_pauses.lock);
    *us = g_pauses.us;
    const long count = g_pauses.count;
    g_pauses.us = 0;
    g_pauses.count = 0;
    pthread_mutex_unlock(&g_pauses.lock);
    return count;
}

void put(int fd, const Buf &b) {
    if (b.size() == 0) return;
    // What the program printed before this line goes first.
    (void)fflush(stdout);
    (void)write_whole(fd, b.c_str(), b.size());
}

// The last pauses of a program that ends while waiting.
__attribute__((destructor)) void pauses_at_exit() {
    Target t[kMaxTargets];
    const int targets = trace_targets(t);
    if (targets == 0) return;
    long long us = 0;
    const long count = take_pauses(&us);
    if (count == 0) return;
    for (int i = 0; i < targets; ++i) {
        Buf b;
        pause_line(b, t[i].json, us, count);
        put(t[i].fd, b);
    }
}

}  // namespace

void trace(const Event &e, const void *data, size_t n) {
    Target t[kMaxTargets];
    const int targets = trace_targets(t);
    if (targets == 0) return;
    if (e.kind() == Kind::kSleep) {
        pthread_mutex_lock(&g_pauses.lock);
        g_pauses.us += strtoll(e.field(0), nullptr, 10);
        ++g_pauses.count;
        pthread_mutex_unlock(&g_pauses.lock);
        return;
    }
    const unsigned char *d = static_cast<const unsigned char *>(data);
    long long us = 0;
    const long count = take_pauses(&us);
    for (int i = 0; i < targets; ++i) {
        Buf b;
        if (count > 0) pause_line(b, t[i].json, us, count);
        if (t[i].json)
            json_line(b, e, d, n);
        else if (!text_line(b, e, d, n) && b.size() == 0)
            continue;
        put(t[i].fd, b);
    }
}

}  // namespace shim
