// The two fake drivers: the offload engine (/dev/qel_ofl) and the event
// counters (/dev/kvoevent). Each request is recorded with a copy of its
// record as the library sent it, and answered from the settings. The
// engine's state (<root>/.sim/engine) follows its start and stop requests
// and "oflcmd init", so a kept gateway remembers whether it runs.
#include "gateway_facts.h"
#include "../sim_facts.h"
#include "../interpose/shim.h"

namespace shim {

namespace {

using sim::facts::Request;

// Fills the record of a read request; 0, or -1 with *err set.
int answer_max_entries(const Ctx &c, void *arg, int *err) {
    char v[128] = "4096 2048 512 1024";
    (void)setting(c, "ofl.max", v, sizeof v);
    long m[4] = {4096, 2048, 512, 1024};
    char *p = v;
    for (long &x : m) {
        char *end = nullptr;
        const long n = strtol(p, &end, 0);
        if (end == p) break;
        x = n;
        p = end;
    }
    if (arg == nullptr) return (*err = EFAULT), -1;
    OFLMaxEntries_t *r = static_cast<OFLMaxEntries_t *>(arg);
    r->nMaxLanEntries = static_cast<int32_t>(m[0]);
    r->nMaxWanEntries = static_cast<int32_t>(m[1]);
    r->nMaxMcastEntries = static_cast<int32_t>(m[2]);
    r->nMaxBrEntries = static_cast<int32_t>(m[3]);
    return 0;
}

int answer_port_id(const Ctx &c, void *arg, int *err) {
    if (arg == nullptr) return (*err = EFAULT), -1;
    OFLPortId_t *r = static_cast<OFLPortId_t *>(arg);
    char name[sizeof r->caIntfName + 1];
    memcpy(name, r->caIntfName, sizeof r->caIntfName);
    name[sizeof r->caIntfName] = '\0';
    long id = 0;
    if (!setting_long(c, "ofl.portid.", name, &id)) return (*err = ENODEV), -1;
    r->nPortId = static_cast<int32_t>(id);
    return 0;
}

int answer_counters(const Ctx &c, void *arg, int *err) {
    if (arg == nullptr) return (*err = EFAULT), -1;
    KVOCounters_t *r = static_cast<KVOCounters_t *>(arg);
    PathBuf text;  // the first 1023 bytes count
    char *v = text.data();
    const bool scripted = setting(c, "kvo.counters", v, 1024);
    char *p = v;
    for (size_t i = 0; i < 18; ++i) {
        uint64_t x = 0x1000u + 8u + 8u * i;
        if (scripted) {
            char *end = nullptr;
            const unsigned long long n = strtoull(p, &end, 0);
            if (end != p) x = n;
            p = end;
        }
        r->aullCounters[i] = x;
    }
    return 0;
}

// The driver's answer to a request it knows.
int answer(const Ctx &c, const Request &req, void *arg, int *err) {
    switch (req.number) {
    case OFL_CMD_GET_MAX_ENTRIES: return answer_max_entries(c, arg, err);
    case OFL_CMD_GET_PORTID: return answer_port_id(c, arg, err);
    case KVO_CMD_GET_COUNTERS: return answer_counters(c, arg, err);
    default:
        // The driver copies the record in; without one it faults, as a kernel would.
        if (arg == nullptr && req.record_size > 0) return (*err = EFAULT), -1;
        return 0;
    }
}

const char *device_of(FdKind kind) { return kind == kOfl ? sim::facts::kOflNode : sim::facts::kKvoNode; }

// The errno a scripted refusal carries: ioctl.errno.0xNUMBER, else EINVAL.
int scripted_errno(const Ctx &c, uint32_t number) {
    char key[16 + kNumText] = "ioctl.errno.0x", value[32];
    digits(key + strlen(key), number, 16, 8);
    const int e = setting(c, key, value, sizeof value) ? sim::text::parse_errno(value) : 0;
    return e != 0 ? e : EINVAL;
}

}  // namespace

void engine_state(const Ctx &c, const char *state, const char *by) {
    PathBuf path;
    if (!join(path.data(), kPath, c.root, "/.sim/engine")) return;
    // A start that fails leaves an engine that runs running.
    if (strcmp(state, "not started") == 0) {
        char *old = slurp(path.data(), nullptr);
        const bool running = old != nullptr && starts_with(old, "running");
        free(old);
        if (running) return;
    }
    Buf line;
    line.add(state);
    line.addc('\t');
    line.add(by);
    line.addc('\n');
    (void)put_file(path.data(), line.c_str(), line.size(), false);
}

namespace {

// Out of line: the event's buffers are not to sit under the driver's frames.
__attribute__((noinline)) void ioctl_event(const Ctx &c, FdKind kind, uint32_t number, int result, int err,
                                           const char *record, size_t n) {
    Event ev(c, Kind::kIoctl);
    ev.f(device_of(kind)).hex32(number).num(result);
    if (result < 0) ev.failure(err);
    ev.emit(record, n);
}

}  // namespace

int fake_ioctl(const Ctx &c, const FdInfo &info, unsigned long request, void *arg) {
    const uint32_t number = static_cast<uint32_t>(request);
    const Request *req = sim::facts::find_request(number);
    if (req != nullptr && strcmp(req->device, device_of(info.kind)) != 0) req = nullptr;
    // An unknown request's size field says nothing about the caller's buffer.
    const size_t size = arg && req ? req->record_size : 0;
    // The record as the library sent it, before the driver writes into it.
    char stack[256];
    char *copy = size <= sizeof stack ? stack : static_cast<char *>(malloc(size));
    const size_t copied = copy ? size : 0;
    if (copied > 0) memcpy(copy, arg, copied);
    int err = 0;
    long scripted = 0;
    char key[16 + kNumText] = "ioctl.result.0x";
    digits(key + strlen(key), number, 16, 8);
    // A request's result may be set by its number or by its name.
    const bool is_scripted =
        setting_long(c, key, &scripted) || (req != nullptr && setting_long(c, "ioctl.result.", req->name, &scripted));
    int result;
    if (is_scripted) {
        result = static_cast<int>(scripted);
        if (result < 0) {
            err = scripted_errno(c, number);
        } else if (req != nullptr && req->record_size > 0 && arg != nullptr) {
            int ignored = 0;
            (void)answer(c, *req, arg, &ignored);  // a scripted success still fills a read request's record
        }
    } else {
        result = req != nullptr ? answer(c, *req, arg, &err) : ((err = ENOTTY), -1);
    }
    if (result < 0) result = -1;
    ioctl_event(c, info.kind, number, result, err, copy, copied);
    if (copy != stack) free(copy);
    if (number == OFL_CMD_INIT) engine_state(c, result == 0 ? "running" : "not started", "OFL_CMD_INIT");
    if (number == OFL_CMD_EXIT && result == 0) engine_state(c, "stopped", "OFL_CMD_EXIT");
    return with_errno(result, result < 0 ? err : c.saved_errno);
}

int ioctl_fd(int (*real)(int, unsigned long, ...), int fd, unsigned long request, void *arg) {
    Ctx c;
    FdInfo info;
    if (c.on && fd_lookup(fd, &info) && info.kind != kFile) return fake_ioctl(c, info, request, arg);
    if (real == nullptr) return with_errno(-1, ENOSYS);
    errno = c.saved_errno;
    return real(fd, request, arg);
}

}  // namespace shim
