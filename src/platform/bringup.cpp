// Platform bring-up: module sets, offload engine start, Ethernet port names.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "../common/engine.h"
#include "backend.h"
#include "command.h"
#include "gateway_facts.h"
#include "log.h"
#include "vekt.h"

namespace dorn::backend {
namespace {

// The Ethernet ports, each known by its default name (facts::kPorts), in port order.
constexpr int kPortCount = static_cast<int>(facts::count(facts::kPorts));

constexpr const char kTemp[] = "_temp";
constexpr size_t kIfNameMax = 15;  // IFNAMSIZ less the terminator

const char *next_link(const char *link) {
    const void *next = nullptr;
    memcpy(&next, link, sizeof next);
    return static_cast<const char *>(next);
}

// What the kernel would refuse as an interface name. Such a name comes from
// outside the library and is never handed to ip.
bool valid_ifname(const char *name) {
    const size_t len = strnlen(name, kIfNameMax + 1);
    if (len == 0 || len > kIfNameMax || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c <= ' ' || c == 0x7f || c == '/' || c == ':') return false;
    }
    return true;
}

// Renames network device `dev` to `name`: ip runs directly, without a shell.
// A failure is logged (a port left under its parked name would otherwise go
// unnoticed) and the pass goes on.
void rename_link(const char *op, const char *name, const char *dev) {
    char cmd[64];  // both names are interface names
    (void)snprintf(cmd, sizeof cmd, "ip link set name %s %s", name, dev);
    DORN_LOG_AS(op, kInfo, "Executing [%s] \n", cmd);
    const char *const argv[] = {"ip", "link", "set", "name", name, dev, nullptr};
    const int status = spawn_wait(argv);
    if (status == kStatusUnknown)
        DORN_LOG_AS(op, kInfo, "Command [%s] ran; its exit status cannot be known (SIGCHLD is ignored)\n", cmd);
    else if (status != 0)
        DORN_LOG_AS(op, kErr, "Command [%s] failed with status %d\n", cmd, status);
}

using PortName = char[kIfNameMax + sizeof kTemp];

// The name port p is parked under while its name is still needed: its default name and "_temp".
void park_name(PortName &out, int p) { (void)snprintf(out, sizeof out, "%s%s", facts::kPorts[p], kTemp); }

// Asks the ports' ifindexes, which no rename changes: in sysfs, or, where
// /sys/class/net cannot be read (a daemon's namespace without sysfs), of the
// kernel itself with SIOCGIFINDEX over one socket.
class IndexReader {
public:
    IndexReader() {
        const int dir = open(facts::kNetClass, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)close(dir);
            return;
        }
        sysfs_error_ = errno;
        sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock_ < 0) kernel_error_ = errno;
    }
    ~IndexReader() {
        if (sock_ >= 0) (void)close(sock_);
    }
    IndexReader(const IndexReader &) = delete;
    IndexReader &operator=(const IndexReader &) = delete;

    // The device's ifindex; 0 when there is no such device, -1 when it cannot be asked.
    // `dev` is an interface name or a parked one: it fits.
    long of(const char *dev) {
        if (sysfs_error_ == 0) return from_sysfs(dev);
        if (sock_ < 0) return -1;
        struct ifreq req {};
        const size_t len = strnlen(dev, sizeof req.ifr_name);
        if (len == sizeof req.ifr_name) return 0;  // no device has a name that long
        memcpy(req.ifr_name, dev, len);
        if (ioctl(sock_, SIOCGIFINDEX, &req) == 0) return req.ifr_ifindex > 0 ? req.ifr_ifindex : 0;
        if (errno == ENODEV) return 0;
        kernel_error_ = errno;
        return -1;
    }
    int sysfs_error() const { return sysfs_error_; }
    int kernel_error() const { return kernel_error_; }

private:
    static long from_sysfs(const char *dev) {
        char path[sizeof facts::kNetClass + kIfNameMax + sizeof kTemp + 8];
        (void)snprintf(path, sizeof path, "%s%.*s/ifindex", facts::kNetClass,
                       static_cast<int>(kIfNameMax + sizeof kTemp - 1), dev);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char text[24];
        const ssize_t n = read(fd, text, sizeof text - 1);
        (void)close(fd);
        if (n <= 0) return 0;
        text[n] = '\0';
        const long v = strtol(text, nullptr, 10);
        return v > 0 ? v : 0;
    }

    int sysfs_error_ = 0;
    int kernel_error_ = 0;
    int sock_ = -1;
};

// The name each port has now. The driver makes the ports in port order, so
// their ifindexes ascend in it: among the devices that carry a default name,
// its parked name or a name the list gives a port, the p-th lowest ifindex
// is port p, whatever an earlier pass named it. Unless exactly one device
// per port is found that way, each port is taken to carry its default name.
void current_names(const char *op, const char *const (&listed)[kPortCount], PortName (&cur)[kPortCount]) {
    struct Found {
        long index;
        const char *name;
    } found[3 * kPortCount];
    int n = 0;
    IndexReader indexes;
    bool unknown = false;
    const auto consider = [&](const char *name) {
        if (name == nullptr || unknown) return;
        for (int i = 0; i < n; ++i)
            if (strcmp(found[i].name, name) == 0) return;
        const long index = indexes.of(name);
        if (index < 0) unknown = true;
        if (index > 0) found[n++] = {index, name};
    };
    PortName parked[kPortCount];
    for (int p = 0; p < kPortCount; ++p) {
        park_name(parked[p], p);
        consider(facts::kPorts[p]);
        consider(parked[p]);
        consider(listed[p]);
    }
    if (unknown) {
        DORN_LOG_AS(op, kErr,
                    "No port index to be had (%s: %s; SIOCGIFINDEX: %s): the ports are taken to carry their default "
                    "names\n",
                    facts::kNetClass, strerror(indexes.sysfs_error()), strerror(indexes.kernel_error()));
        n = 0;
    }
    for (int i = 1; i < n; ++i)  // a handful: insertion sort by ifindex
        for (int j = i; j > 0 && found[j].index < found[j - 1].index; --j) std::swap(found[j], found[j - 1]);
    for (int i = 1; i < n; ++i)
        if (found[i].index == found[i - 1].index) n = -1;  // not one device per name: trust nothing
    for (int p = 0; p < kPortCount; ++p)
        (void)snprintf(cur[p], sizeof cur[p], "%s", n == kPortCount ? found[p].name : facts::kPorts[p]);
}

// Gives the port of list position k the k-th listed name. A name that a later
// port still carries is moved aside first, under that port's default name
// and "_temp". The ports are known by their ifindex order, so a repeated
// pass with the same list runs nothing, and a changed list moves only what
// changed; on the first pass every port carries its default name.
void rename_ports(const char *op, VektIfList list) {
    const char *listed[kPortCount] = {};
    const char *const head = reinterpret_cast<const char *>(list) + VEKT_IF_LINK_OFFSET;
    int k = 0;
    for (const char *link = next_link(head); link != nullptr && link != head; link = next_link(link)) {
        ++k;
        const char *entry = link - VEKT_IF_LINK_OFFSET;
        if (strcmp(entry + VEKT_IF_TYPE_OFFSET, "ETH") != 0 || strcmp(entry + VEKT_IF_FLAG_OFFSET, "true") != 0) continue;
        if (k > kPortCount) {
            DORN_LOG_AS(op, kDebug, "Ethernet entry at position %d has no default name, skipped\n", k);
            continue;
        }
        const char *name = entry + VEKT_IF_NAME_OFFSET;
        if (!valid_ifname(name)) {
            DORN_LOG_AS(op, kErr, "Interface name [%.32s] at position %d is not valid, skipped\n", name, k);
            continue;
        }
        listed[k - 1] = name;
    }
    PortName cur[kPortCount];
    current_names(op, listed, cur);
    for (int p = 0; p < kPortCount; ++p) {
        const char *name = listed[p];
        if (name == nullptr || strcmp(name, cur[p]) == 0) continue;
        for (int j = p + 1; j < kPortCount; ++j) {
            if (strcmp(name, cur[j]) != 0) continue;
            PortName aside;
            park_name(aside, j);
            rename_link(op, aside, cur[j]);
            memcpy(cur[j], aside, sizeof aside);
            break;
        }
        rename_link(op, name, cur[p]);
        (void)snprintf(cur[p], sizeof cur[p], "%s", name);
    }
}

}  // namespace

int init() {
    constexpr const char *op = "Varnok_module_init";
    int rc = load_wan_modules();
    if (rc != 0) return rc;
    rc = load_common_modules();
    if (rc != 0) return rc;

    const OFLInit_cfg_t start {10, -1, -1, -1, -1, -1, 0, 1};
    if (engine::start(&start) != 0) {
        DORN_LOG_AS(op, kDebug, "DORN OFL init failed!! Initializing through cmd\n");
        if (system("oflcmd init") != 0) DORN_LOG_AS(op, kDebug, "OFL Initialization failed!!!\n");
    }

    VektIfList list = nullptr;
    rc = vekt_getInterfaceList(&list, 0, 0);
    if (rc == 0 && list == nullptr) rc = -1;
    if (rc != 0) {
        DORN_LOG_AS(op, kErr, "Failed to get interface list.\n");
        (void)vekt_deleteInterfaceList(&list);
        return rc;
    }
    rename_ports(op, list);
    (void)vekt_deleteInterfaceList(&list);
    return 0;
}

int uninit() {
    const int rc = remove_common_modules();
    if (rc != 0) return rc;
    return remove_wan_modules();
}

}  // namespace dorn::backend

int Varnok_module_init(void) { return dorn::backend::init(); }

int Varnok_module_uninit(void) { return dorn::backend::uninit(); }
