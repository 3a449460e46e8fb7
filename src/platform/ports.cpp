// Port ids and bridge acceleration of the offload engine; the WAN PHY GPIO hook.
#include <cstring>

#include "../common/engine.h"
#include "backend.h"
#include "drivers.h"
#include "log.h"

namespace dorn::backend {

// Sends port id lookups and the bridge acceleration switch to the offload engine, each as a zeroed
// stack record handed to engine::request, whose non-zero result goes back to the caller. port_id
// returns the id and its error codes through the same int; a null name yields OFL_ERR_IOCTL before
// the engine is asked.
int port_id(const char *ifName) {
    constexpr const char *op = "Varnok_PortIdGet";
    if (ifName == nullptr) return OFL_ERR_IOCTL;
    OFLPortId_t rec;
    // The zeroes also end a short name: for "eth1" only 4 bytes are copied below.
    memset(&rec, 0, sizeof rec);
    // A name of 16 characters or more fills the field without a terminator.
    const size_t n = strnlen(ifName, sizeof rec.caIntfName);
    memcpy(rec.caIntfName, ifName, n);
    const int rc = engine::request(OFL_CMD_GET_PORTID, &rec);
    if (rc != 0) {
        DORN_LOG_AS(op, kDebug, "oflcmd get portid failed\n");
        return rc;
    }
    // One byte longer than the field, so that a name filling all of it can still be terminated for
    // the log.
    char name[sizeof rec.caIntfName + 1];
    memcpy(name, rec.caIntfName, n);
    name[n] = '\0';
    DORN_LOG_AS(op, kDebug, "Interface = %s; PortId=%d\n", name, static_cast<int>(rec.nPortId));
    return rec.nPortId;
}

int set_bridge_accel(const char *state) {
    constexpr const char *op = "Varnok_SetBridgeAcclState";
    if (state == nullptr) {
        DORN_LOG_AS(op, kErr, "Function called with NULL pointer!\n");
        return -1;
    }
    // Stays -1 for an unrecognized word, which never reaches the engine but still gets the closing
    // log line.
    int rc = -1;
    OFLBridgeAccel_t rec;
    memset(&rec, 0, sizeof rec);
    if (strcmp(state, "enable") == 0 || strcmp(state, "disable") == 0) {
        // The first letter is enough, since only the two exact words get this far.
        rec.nEnable = state[0] == 'e' ? 1 : 0;
        rc = engine::request(OFL_CMD_SET_BRIDGE_ACCEL, &rec);
    } else {
        DORN_LOG_AS(op, kErr, "Function called with unrecognized input value %s\n", state);
    }
    DORN_LOG_AS(op, kDebug, "Setting bridge to %s done with return value %d\n", state, rc);
    return rc;
}

int set_wan_phy_gpio(uint8_t value) {
    (void)value;  // no WAN PHY GPIO on this platform
    return 0;
}

}  // namespace dorn::backend

int Varnok_PortIdGet(const char *ifName) { return dorn::backend::port_id(ifName); }

int Varnok_SetBridgeAcclState(const char *state) { return dorn::backend::set_bridge_accel(state); }

int Varnok_SetWanPhyGpio(uint8_t value) { return dorn::backend::set_wan_phy_gpio(value); }
