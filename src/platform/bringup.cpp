// Platform bring-up: module sets, offload engine start, Ethernet port names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api.h"
#include "log.h"
#include "command.h"
#include "vekt.h"

namespace {

constexpr int kPorts = 5;
// Default interface names of the Ethernet ports, in port order.
const char *const caEthPortName[kPorts] = {"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1"};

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
    DORN_LOG_AS(op, dorn::kInfo, "Executing [%s] \n", cmd);
    const char *const argv[] = {"ip", "link", "set", "name", name, dev, nullptr};
    const int status = dorn::spawn_wait(argv);
    if (status == dorn::kStatusUnknown)
        DORN_LOG_AS(op, dorn::kInfo, "Command [%s] ran; its exit status cannot be known (SIGCHLD is ignored)\n", cmd);
    else if (status != 0)
        DORN_LOG_AS(op, dorn::kErr, "Command [%s] failed with status %d\n", cmd, status);
}

// Gives the port of list position k the k-th listed name. A default name that
// a later position still needs is parked under "_temp" first.
void rename_ports(const char *op, VektIfList list) {
    char parked[kPorts][kIfNameMax + sizeof kTemp] = {};
    const char *const head = reinterpret_cast<const char *>(list) + VEKT_IF_LINK_OFFSET;
    int k = 0;
    for (const char *link = next_link(head); link != nullptr && link != head; link = next_link(link)) {
        ++k;
        const char *entry = link - VEKT_IF_LINK_OFFSET;
        if (strcmp(entry + VEKT_IF_TYPE_OFFSET, "ETH") != 0 || strcmp(entry + VEKT_IF_FLAG_OFFSET, "true") != 0) continue;
        if (k > kPorts) {
            DORN_LOG_AS(op, dorn::kDebug, "Ethernet entry at position %d has no default name, skipped\n", k);
            continue;
        }
        const char *name = entry + VEKT_IF_NAME_OFFSET;
        if (!valid_ifname(name)) {
            DORN_LOG_AS(op, dorn::kErr, "Interface name [%.32s] at position %d is not valid, skipped\n", name, k);
            continue;
        }
        const int p = k - 1;
        // The port's name now: a port parked for a later position (its name is
        // listed twice) is no longer under its default name.
        const char *current = parked[p][0] != '\0' ? parked[p] : caEthPortName[p];
        if (strcmp(name, current) == 0) continue;
        for (int j = p + 1; j < kPorts; ++j) {
            if (strcmp(name, caEthPortName[j]) != 0) continue;
            (void)snprintf(parked[j], sizeof parked[j], "%s%s", caEthPortName[j], kTemp);
            rename_link(op, parked[j], caEthPortName[j]);
            break;
        }
        rename_link(op, name, current);
    }
}

}  // namespace

int Varnok_module_init(void) {
    int rc = Varnok_load_wan_modules();
    if (rc != 0) return rc;
    rc = Varnok_load_common_modules();
    if (rc != 0) return rc;

    OFLInit_cfg_t start {10, -1, -1, -1, -1, -1, 0, 1};
    if (OFLInit(&start) != 0) {
        DORN_LOG(dorn::kDebug, "DORN OFL init failed!! Initializing through cmd\n");
        if (system("oflcmd init") != 0) DORN_LOG(dorn::kDebug, "OFL Initialization failed!!!\n");
    }

    VektIfList list = nullptr;
    rc = vekt_getInterfaceList(&list, 0, 0);
    if (rc == 0 && list == nullptr) rc = -1;
    if (rc != 0) {
        DORN_LOG(dorn::kErr, "Failed to get interface list.\n");
        (void)vekt_deleteInterfaceList(&list);
        return rc;
    }
    rename_ports(__func__, list);
    (void)vekt_deleteInterfaceList(&list);
    return 0;
}

int Varnok_module_uninit(void) {
    const int rc = Varnok_remove_common_modules();
    if (rc != 0) return rc;
    return Varnok_remove_wan_modules();
}
